/*
 * Passes a stream through unchanged except for stripping the server's answer header, which may
 * arrive split over several reads. Both decode paths go through take_header and share its
 * answered_ and header_ state, so one codec serves one connection and its bytes must be fed in
 * order. For datagrams, packets_ carries an unfinished one over to the next read.
 */
#include "outbound/vless_codec.h"

#include "wire/vless.h"

namespace vortan {

namespace vless = wire::vless;

VlessCodec::VlessCodec(std::string label) : label_(std::move(label)) {}

void VlessCodec::encode(std::string_view plain, std::string& out) {
    out.append(plain);
}

bool VlessCodec::take_header(std::string_view received, std::string& after) {
    if (answered_) {
        after.append(received);
        return true;
    }
    // A header that is still incomplete makes the call succeed with nothing appended; the next
    // read parses the longer buffer again.
    header_.append(received);
    auto read = vless::read_response(header_);
    if (read.status == vless::Status::Malformed)
        return false;
    if (read.status == vless::Status::Complete) {
        answered_ = true;
        // Payload can arrive in the same read as the end of the header, so whatever lies past
        // read.size is handed on.
        after.append(header_, read.size);
        header_.clear();
    }
    return true;
}

bool VlessCodec::decode(std::string_view received, std::string& plain) {
    return take_header(received, plain);
}

bool VlessCodec::encode_packet(std::string_view datagram, std::string& out) {
    auto framed = vless::encode_packet(datagram);
    if (!framed)
        return false;
    out += *framed;
    return true;
}

bool VlessCodec::decode_packets(std::string_view received, std::vector<std::string>& datagrams) {
    if (!take_header(received, packets_))
        return false;
    std::size_t consumed = 0;
    for (;;) {
        auto read = vless::read_packet(std::string_view(packets_).substr(consumed));
        if (read.status != vless::Status::Complete)
            break;
        datagrams.emplace_back(read.payload);
        consumed += read.size;
    }
    // Erased once after the loop, so the unfinished tail moves a single time however many
    // datagrams came.
    packets_.erase(0, consumed);
    return true;
}

std::string VlessCodec::error() const {
    return label_ + ": the server's answer is not VLESS; the connection is closed";
}

std::string VlessCodec::end_of_stream_error(bool) const {
    if (!answered_)
        return label_ + " closed the connection without answering (is the uuid wrong?)";
    if (!packets_.empty())
        return label_ + ": the server's stream ended inside a datagram";
    return {};
}

} // namespace vortan
