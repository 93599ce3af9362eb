/*
 * Puts the stored opening in front of whichever comes first, encode or finish, then leaves the
 * work to the inner codec if there is one; decode does not wait for the opening.
 */
#include "outbound/opening_codec.h"

namespace vortan {

OpeningCodec::OpeningCodec(std::string opening, std::unique_ptr<StreamCodec> protocol)
    : opening_(std::move(opening)), protocol_(std::move(protocol)) {}

void OpeningCodec::release_opening(std::string& out) {
    if (opening_.empty())
        return;
    out += opening_;
    // The swap empties opening_ and frees its buffer, and the empty string makes later calls do
    // nothing.
    std::string().swap(opening_);
}

void OpeningCodec::encode(std::string_view plain, std::string& out) {
    release_opening(out);
    // The inner codec is not asked to frame an empty write.
    if (plain.empty())
        return;
    if (protocol_)
        protocol_->encode(plain, out);
    else
        out += plain;
}

void OpeningCodec::finish(std::string& out) {
    release_opening(out);
    if (protocol_)
        protocol_->finish(out);
}

bool OpeningCodec::decode(std::string_view received, std::string& plain) {
    if (protocol_)
        return protocol_->decode(received, plain);
    plain += received;
    return true;
}

std::string OpeningCodec::error() const {
    return protocol_ ? protocol_->error() : std::string();
}

std::string OpeningCodec::end_of_stream_error(bool anything_received) const {
    return protocol_ ? protocol_->end_of_stream_error(anything_received) : std::string();
}

} // namespace vortan
