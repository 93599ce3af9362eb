// The two obfuscations of Shadowsocks' obfs plugin as pure functions over
// bytes. HTTP: the first write rides as the body of a WebSocket-looking GET,
// the server answers 101 and both ways go plain. TLS: the first write rides in
// the session ticket of a ClientHello, the server answers with a ServerHello and
// a ChangeCipherSpec, its first bytes posing as the handshake's Finished, and
// everything after travels in application-data records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vortan::wire::obfs {

// `key` is the base64 form of 16 random bytes.
std::string encode_http_request(std::string_view host, std::string_view key, std::string_view body);

enum class Status { Incomplete, Complete, Malformed };

struct HttpAnswerRead {
    Status status = Status::Incomplete;
    std::size_t size = 0; // the header's bytes when complete
};
// Complete for a 101 answer; Malformed for any other or a header beyond 16 KiB.
HttpAnswerRead read_http_answer(std::string_view bytes);

struct Randomness {
    std::uint32_t time = 0;
    std::array<std::uint8_t, 28> random{};
    std::array<std::uint8_t, 32> session_id{};
};

// A ClientHello for `host` whose session ticket is `ticket`.
std::string encode_client_hello(std::string_view host, std::string_view ticket,
                                const Randomness& randomness);

// Appends `payload` as application-data records of at most 16 KiB each.
void encode_application_data(std::string_view payload, std::string& out);

// Reads the server's records as they arrive: the handshake before the
// ChangeCipherSpec is passed over, what follows it is handed out.
class RecordReader {
public:
    // Appends the application data in `bytes` to `data`; false once malformed.
    bool read(std::string_view bytes, std::string& data);
    bool mid_record() const { return !header_.empty() || remaining_ > 0; }

private:
    std::string header_; // a record header not yet complete
    std::uint8_t type_ = 0;
    std::size_t remaining_ = 0;
    bool cipher_changed_ = false;
    bool failed_ = false;
};

} // namespace vortan::wire::obfs
