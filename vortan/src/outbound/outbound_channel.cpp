/*
 * Takes over an opened leg's parts; its pending bytes skip the codec and are the first ones read.
 */
#include "outbound/outbound_channel.h"

namespace vortan {

OutboundChannel::OutboundChannel(OutboundStream outbound)
    : stream_(std::move(outbound.socket)), tls_(std::move(outbound.tls)),
      codec_(std::move(outbound.codec)), plain_(std::move(outbound.pending)),
      write_turn_(stream_.get_executor()), read_turn_(stream_.get_executor()) {
    // Without a codec, reads go straight into the caller's buffers.
    if (codec_)
        received_.resize(64 * 1024);
}

} // namespace vortan
