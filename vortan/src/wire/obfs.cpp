/*
 * Dresses a proxied byte stream as a WebSocket upgrade or a TLS session and strips the server's
 * matching disguise. On the HTTP side one request is encoded and one answer header measured, after
 * which no framing remains. On the TLS side encode_client_hello carries the first bytes,
 * encode_application_data the later ones, and one RecordReader must see all server bytes in order.
 * The TLS shapes are framing only: nothing here encrypts or authenticates.
 */
#include "wire/obfs.h"

#include <algorithm>
#include <initializer_list>

namespace vortan::wire::obfs {

namespace {

constexpr std::uint8_t handshake = 0x16;
constexpr std::uint8_t change_cipher_spec = 0x14;
constexpr std::uint8_t application_data = 0x17;
constexpr std::size_t largest_record = 16 * 1024;

// Writes the high byte first and drops anything above 16 bits, so lengths must stay below 65536.
void append_u16(std::string& out, std::size_t value) {
    out += static_cast<char>((value >> 8) & 0xff);
    out += static_cast<char>(value & 0xff);
}

void append_bytes(std::string& out, std::initializer_list<std::uint8_t> bytes) {
    for (auto byte : bytes)
        out += static_cast<char>(byte);
}

// What a common client of its day offered; servers only look at the ticket.
constexpr std::uint8_t cipher_suites[] = {
    0xcc, 0xa9, 0xcc, 0xa8, 0xcc, 0xaa, 0xc0, 0x30, 0xc0, 0x2c, 0xc0, 0x28, 0xc0, 0x24,
    0xc0, 0x14, 0xc0, 0x0a, 0x00, 0x9f, 0x00, 0x6b, 0x00, 0x39, 0xff, 0x85, 0x00, 0xc4,
    0x00, 0x88, 0x00, 0x81, 0x00, 0x9d, 0x00, 0x3d, 0x00, 0x35, 0x00, 0xc0, 0x00, 0x84,
    0xc0, 0x2f, 0xc0, 0x2b, 0xc0, 0x27, 0xc0, 0x23, 0xc0, 0x13, 0xc0, 0x09, 0x00, 0x9e};

} // namespace

std::string encode_http_request(std::string_view host, std::string_view key,
                                std::string_view body) {
    std::string out = "GET / HTTP/1.1\r\nHost: ";
    out += host;
    out += "\r\nUser-Agent: curl/7.88.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: ";
    out += key;
    out += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out += body;
    return out;
}

// Keeps no state: the caller passes everything received so far each time. On Complete, bytes from
// `size` onwards already belong to the proxied stream.
HttpAnswerRead read_http_answer(std::string_view bytes) {
    HttpAnswerRead read;
    constexpr std::size_t largest_header = 16 * 1024;
    auto end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        // Without this limit a server that never ends its header would keep the caller buffering.
        if (bytes.size() >= largest_header)
            read.status = Status::Malformed;
        return read;
    }
    auto status_line = bytes.substr(0, bytes.find("\r\n"));
    // The size is tested here too, so a header that is too long gets the same verdict whether it
    // arrives whole or in pieces.
    if (end + 4 > largest_header || status_line.substr(0, 5) != "HTTP/" ||
        status_line.find(" 101") == std::string_view::npos) {
        read.status = Status::Malformed;
        return read;
    }
    read.status = Status::Complete;
    read.size = end + 4;
    return read;
}

// Each length precedes what it measures, so the message is built from the inside out: extensions,
// then the hello body, then the record around it.
std::string encode_client_hello(std::string_view host, std::string_view ticket,
                                const Randomness& randomness) {
    std::string extensions;
    append_u16(extensions, 0x0023); // session ticket
    append_u16(extensions, ticket.size());
    extensions += ticket;
    append_u16(extensions, 0x0000); // server name
    // Three nested lengths: the name, the list entry with its type byte and two-byte length (+3),
    // and the extension with the list's own length (+5). A host of 11 bytes gives 16, 14 and 11.
    append_u16(extensions, host.size() + 5);
    append_u16(extensions, host.size() + 3);
    extensions += '\0';
    append_u16(extensions, host.size());
    extensions += host;
    append_bytes(extensions, {0x00, 0x0b, 0x00, 0x04, 0x03, 0x00, 0x01, 0x02, // point formats
                              0x00, 0x0a, 0x00, 0x0a, 0x00, 0x08, 0x00, 0x1d, // groups
                              0x00, 0x17, 0x00, 0x19, 0x00, 0x18, 0x00, 0x0d, // signatures
                              0x00, 0x20, 0x00, 0x1e, 0x06, 0x01, 0x06, 0x02, 0x06, 0x03,
                              0x05, 0x01, 0x05, 0x02, 0x05, 0x03, 0x04, 0x01, 0x04, 0x02,
                              0x04, 0x03, 0x03, 0x01, 0x03, 0x02, 0x03, 0x03, 0x02, 0x01,
                              0x02, 0x02, 0x02, 0x03, 0x00, 0x16, 0x00, 0x00, // encrypt then MAC
                              0x00, 0x17, 0x00, 0x00}); // extended master secret
    std::string hello;
    append_bytes(hello, {0x03, 0x03});
    // The four time bytes and the 28 random ones together fill the 32-byte random field of the
    // hello.
    for (int shift = 24; shift >= 0; shift -= 8)
        hello += static_cast<char>((randomness.time >> shift) & 0xff);
    hello.append(reinterpret_cast<const char*>(randomness.random.data()), randomness.random.size());
    hello += static_cast<char>(randomness.session_id.size());
    hello.append(reinterpret_cast<const char*>(randomness.session_id.data()),
                 randomness.session_id.size());
    append_u16(hello, sizeof cipher_suites);
    hello.append(reinterpret_cast<const char*>(cipher_suites), sizeof cipher_suites);
    append_bytes(hello, {0x01, 0x00}); // no compression
    append_u16(hello, extensions.size());
    hello += extensions;

    std::string out;
    append_bytes(out, {handshake, 0x03, 0x01});
    // The record also counts the four-byte handshake header: a body of 500 bytes gives 504 here
    // and 500 below. The top byte of the 24-bit length is fixed at zero, so the body must fit in
    // 16 bits.
    append_u16(out, hello.size() + 4);
    append_bytes(out, {0x01, 0x00}); // ClientHello, 24-bit length
    append_u16(out, hello.size());
    out += hello;
    return out;
}

void encode_application_data(std::string_view payload, std::string& out) {
    // 40000 bytes become records of 16384, 16384 and 7232; an empty payload writes nothing.
    while (!payload.empty()) {
        auto piece = payload.substr(0, largest_record);
        append_bytes(out, {application_data, 0x03, 0x03});
        append_u16(out, piece.size());
        out += piece;
        payload.remove_prefix(piece.size());
    }
}

// With remaining_ at zero it collects a five-byte header, otherwise it consumes a record body.
// Both states survive between calls, so the input may be split anywhere.
bool RecordReader::read(std::string_view bytes, std::string& data) {
    if (failed_)
        return false;
    while (!bytes.empty()) {
        if (remaining_ == 0) {
            // Takes only what the header still lacks, leaving the body's bytes for the next pass.
            auto wanted = std::min<std::size_t>(5 - header_.size(), bytes.size());
            header_.append(bytes.substr(0, wanted));
            bytes.remove_prefix(wanted);
            if (header_.size() < 5)
                return true;
            type_ = static_cast<std::uint8_t>(header_[0]);
            remaining_ = static_cast<std::size_t>(static_cast<std::uint8_t>(header_[3])) << 8 |
                         static_cast<std::uint8_t>(header_[4]);
            bool known =
                type_ == handshake || type_ == change_cipher_spec || type_ == application_data;
            if (!known || header_[1] != 0x03) {
                failed_ = true;
                return false;
            }
            // Must be emptied for the next header to start afresh. A record of length zero leaves
            // remaining_ at zero, so the loop goes straight to that header.
            header_.clear();
            if (type_ == change_cipher_spec)
                cipher_changed_ = true;
            continue;
        }
        auto take = std::min(remaining_, bytes.size());
        // Bytes are handed out as they arrive, without waiting for the record's end.
        if (type_ == application_data || (type_ == handshake && cipher_changed_))
            data.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        remaining_ -= take;
    }
    return true;
}

} // namespace vortan::wire::obfs
