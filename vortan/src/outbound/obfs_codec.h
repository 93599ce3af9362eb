// The obfs plugin's layer under a Shadowsocks node: HTTP or TLS look-alike
// framing, with no round trip of its own before the first write.
#pragma once

#include "outbound/stream_codec.h"
#include "profile.h"
#include "wire/obfs.h"

#include <string>

namespace vortan {

class ObfsCodec : public StreamCodec {
public:
    // `mode` is ObfsHttp or ObfsTls.
    ObfsCodec(TransportKind mode, std::string host, std::string label);

    void encode(std::string_view plain, std::string& out) override;
    bool decode(std::string_view received, std::string& plain) override;
    std::string error() const override;
    std::string end_of_stream_error(bool anything_received) const override;

private:
    TransportKind mode_;
    std::string host_;
    std::string label_;
    int writes_ = 0;
    bool answered_ = false; // HTTP: the 101 header is behind us
    std::string header_;    // HTTP: the answer header so far
    wire::obfs::RecordReader records_;
};

} // namespace vortan
