// VMess with the AEAD header, as pure functions and readers over bytes.
// A request is [auth id][sealed header length][connection nonce][sealed header];
// the answer is [sealed length][sealed header] and then, both ways, chunks of
// [masked 2-byte size][sealed payload], an empty payload ending the stream.
#pragma once

#include "wire/destination.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortan::wire::vmess {

enum class Security : std::uint8_t { Aes128Gcm = 3, Chacha20Poly1305 = 4, None = 5 };
enum class Command : std::uint8_t { Tcp = 1, Udp = 2 };

// "auto", "aes-128-gcm", "chacha20-poly1305", "none" (case-insensitive); auto
// means AES-128-GCM, which every x86-64 and ARMv8 machine runs in hardware.
std::optional<Security> security_from_name(std::string_view name);

// The 16 bytes of a UUID in its 36-character form.
std::optional<std::string> parse_uuid(std::string_view text);

// The key the server finds the user by: MD5 of the UUID and a fixed text.
std::string command_key(std::string_view uuid);

// A destination's address as VMess and VLESS write it: [type][address], the
// types 1 (IPv4), 2 (name) and 3 (IPv6). Nothing for a name longer than 255 bytes.
std::optional<std::string> encode_address(const Destination& destination);

// The nested HMAC-SHA256 derivation the AEAD header uses.
std::string derive(std::string_view key, std::initializer_list<std::string_view> path);

// What the client chooses for one connection.
struct Request {
    Security security = Security::Aes128Gcm;
    Command command = Command::Tcp;
    Destination destination;
    std::string body_key; // 16 bytes
    std::string body_iv;  // 16 bytes
    std::uint8_t response_check = 0;
};

// Fresh random keys and check byte.
Request make_request(Security security, Command command, const Destination& destination);

// The sealed request header for `now` (seconds since the epoch); nothing when
// the host name is longer than 255 bytes.
std::optional<std::string> seal_request(std::string_view command_key, const Request& request,
                                        std::int64_t now);

// Seals any header bytes as seal_request seals its own: for tests of the
// server's reading with headers no client writes.
std::string seal_header(std::string_view command_key, std::string_view header, std::int64_t now);

// The server's side: reads a request header from the bytes received so far.
// Refused when anything fails to authenticate, the request's time is more than
// max_time_skew seconds from `now`, or the header is malformed or asks for what
// this side does not speak; a refused request gets no answer.
enum class RequestStatus { Incomplete, Complete, Refused };
struct RequestRead {
    RequestStatus status = RequestStatus::Incomplete;
    Request request;      // when Complete
    std::size_t size = 0; // the header's bytes, when Complete
    std::string reason;   // when Refused
};
RequestRead read_request(std::string_view command_key, std::string_view received, std::int64_t now);
inline constexpr std::int64_t max_time_skew = 120;

// The answer's keys: SHA-256 of the request's, cut to 16 bytes.
std::string response_key(std::string_view body_key);
std::string response_iv(std::string_view body_iv);

// The server's side, for tests and the service's demo nodes.
std::string seal_response_header(const Request& request);

// One direction's chunk sealing: an AEAD key, the count in the nonce, and the
// size mask drawn from SHAKE-128 of the IV.
class ChunkCipher;

class ChunkWriter {
public:
    ChunkWriter(Security security, std::string_view key, std::string_view iv);
    ~ChunkWriter();
    ChunkWriter(ChunkWriter&&) noexcept;

    void write(std::string_view plain, std::string& out);
    // One datagram as one chunk, as UDP over vmess frames it; false when it
    // does not fit in a chunk.
    bool write_packet(std::string_view plain, std::string& out);
    // The empty chunk that ends the stream.
    void finish(std::string& out);

private:
    void write_chunk(std::string_view plain, std::string& out);
    std::unique_ptr<ChunkCipher> cipher_;
};

class ChunkReader {
public:
    ChunkReader(Security security, std::string_view key, std::string_view iv);
    ~ChunkReader();

    // Takes all of `sealed`, appending the plain text of every complete chunk to
    // `plain`. False once a chunk fails (a tag that does not match, a size beyond
    // the limit) or anything follows the end; the reader stays failed. With
    // `chunk_ends`, the end in `plain` of each chunk read is added: a datagram each.
    bool read(std::string_view sealed, std::string& plain,
              std::vector<std::size_t>* chunk_ends = nullptr);
    // The end-of-stream chunk arrived.
    bool ended() const { return ended_; }
    // A partial chunk is held.
    bool mid_chunk() const { return pending_.size() > consumed_; }
    const std::string& error() const { return error_; }

private:
    bool fail(std::string why);

    std::unique_ptr<ChunkCipher> cipher_;
    std::string pending_;
    std::size_t consumed_ = 0;
    std::optional<std::size_t> chunk_size_;
    bool ended_ = false;
    std::string error_;
};

// The client's reader of the server's answer: its header, then the chunks.
class ResponseReader {
public:
    explicit ResponseReader(const Request& request);

    // As ChunkReader::read; a header that fails or does not answer this request
    // fails the reader too.
    bool read(std::string_view received, std::string& plain,
              std::vector<std::size_t>* chunk_ends = nullptr);
    bool ended() const { return chunks_.ended(); }
    bool mid_chunk() const { return !header_read_ ? !pending_.empty() : chunks_.mid_chunk(); }
    bool header_read() const { return header_read_; }
    const std::string& error() const { return error_.empty() ? chunks_.error() : error_; }

private:
    bool fail(std::string why);

    std::uint8_t response_check_;
    std::string key_;
    std::string iv_;
    std::string pending_; // until the header is read
    std::optional<std::size_t> header_size_;
    bool header_read_ = false;
    ChunkReader chunks_;
    std::string error_;
};

// The limit of one sealed chunk the reader accepts.
inline constexpr std::size_t max_sealed_chunk = 16 * 1024 + 64;
// What the writer puts in one chunk.
inline constexpr std::size_t max_chunk_payload = 8 * 1024;

} // namespace vortan::wire::vmess
