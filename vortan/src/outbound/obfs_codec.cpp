/*
 * Frames a stream's bytes by the mode given at construction. Writing and reading keep separate
 * state: writes_ decides whether encode builds the first message or a later one, while decode
 * records whether the server has answered. end_of_stream_error then reads that second state to
 * tell a clean end from a missing or cut answer.
 */
#include "outbound/obfs_codec.h"

#include "wire/base64.h"

#include <chrono>
#include <openssl/rand.h>

namespace vortan {

namespace obfs = wire::obfs;

namespace {

template <std::size_t N> std::array<std::uint8_t, N> random_bytes() {
    std::array<std::uint8_t, N> bytes{};
    RAND_bytes(bytes.data(), static_cast<int>(N));
    return bytes;
}

} // namespace

ObfsCodec::ObfsCodec(TransportKind mode, std::string host, std::string label)
    : mode_(mode), host_(std::move(host)), label_(std::move(label)) {}

void ObfsCodec::encode(std::string_view plain, std::string& out) {
    // Only the first write carries a handshake, with plain inside it, and even an empty one uses
    // it up.
    const int write = writes_++;
    if (mode_ == TransportKind::ObfsHttp) {
        if (write > 0) {
            out.append(plain);
            return;
        }
        auto nonce = random_bytes<16>();
        auto key = wire::base64(
            std::string_view(reinterpret_cast<const char*>(nonce.data()), nonce.size()));
        out += obfs::encode_http_request(host_, key, plain);
        return;
    }
    if (write == 0) {
        obfs::Randomness randomness;
        randomness.time =
            static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
        randomness.random = random_bytes<28>();
        randomness.session_id = random_bytes<32>();
        out += obfs::encode_client_hello(host_, plain, randomness);
        return;
    }
    obfs::encode_application_data(plain, out);
}

bool ObfsCodec::decode(std::string_view received, std::string& plain) {
    if (mode_ == TransportKind::ObfsTls) {
        // Whatever arrives in TLS mode counts as an answer, so the end of the stream is then
        // judged by mid_record.
        answered_ = true;
        return records_.read(received, plain);
    }
    if (answered_) {
        plain.append(received);
        return true;
    }
    header_.append(received);
    // The answer may come in pieces, so the whole buffer is parsed again each time; an incomplete
    // one returns true with plain untouched.
    auto read = obfs::read_http_answer(header_);
    if (read.status == obfs::Status::Malformed)
        return false;
    if (read.status == obfs::Status::Complete) {
        answered_ = true;
        // This overload takes a start position, not a length: with a 150-byte header in a 180-byte
        // buffer, the last 30 bytes go to plain.
        plain.append(header_, read.size);
        header_.clear();
    }
    return true;
}

std::string ObfsCodec::error() const {
    return label_ + ": the server's answer is not the obfs plugin's (is the plugin mode right?)";
}

std::string ObfsCodec::end_of_stream_error(bool anything_received) const {
    if (!anything_received || !answered_)
        return label_ + " closed the connection without an obfs answer (is the plugin mode "
                        "right?)";
    if (records_.mid_record())
        return label_ + ": the server's stream ended inside a record";
    return {};
}

} // namespace vortan
