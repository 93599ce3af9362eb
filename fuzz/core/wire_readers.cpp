// The core's protocol readers without sockets. The first byte picks a reader:
// the SOCKS5 greeting, request, reply, address and UDP datagram readers, the
// authority parser and the Trojan UDP frame reader take the rest as it comes;
// the Shadowsocks and VMess chunk readers get the rest sealed by their writers,
// fed in pieces of fuzzed sizes, once intact (it must come back whole) and once
// with one fuzzed byte flipped (nothing unauthenticated may come out).
#include "wire/authority.h"
#include "wire/shadowsocks.h"
#include "wire/socks5.h"
#include "wire/trojan.h"
#include "wire/vmess.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace vortan;
using namespace vortan::wire;

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

template <typename Read> void requireWithin(const Read& read, std::string_view bytes) {
    if (read.status == socks5::Status::Complete)
        require(read.size <= bytes.size());
}

void readPlain(std::uint8_t which, std::string_view bytes) {
    switch (which % 7) {
    case 0:
        requireWithin(socks5::read_greeting(bytes), bytes);
        break;
    case 1:
        requireWithin(socks5::read_request(bytes), bytes);
        break;
    case 2:
        requireWithin(socks5::read_reply(bytes), bytes);
        break;
    case 3: {
        const socks5::AddressRead read = socks5::read_address(bytes);
        requireWithin(read, bytes);
        // What was read encodes to a form that reads back the same.
        if (read.status == socks5::Status::Complete) {
            const auto encoded = socks5::encode_address(read.destination);
            require(encoded.has_value());
            const socks5::AddressRead again = socks5::read_address(*encoded);
            require(again.status == socks5::Status::Complete && again.size == encoded->size());
            require(socks5::encode_address(again.destination) == encoded);
        }
        break;
    }
    case 4: {
        const socks5::DatagramRead read = socks5::read_udp_datagram(bytes);
        if (read.status == socks5::Status::Complete)
            require(read.header_size <= bytes.size());
        break;
    }
    case 5:
        if (const auto authority = parse_authority(bytes))
            require(!authority->host.empty());
        break;
    case 6: {
        const trojan::UdpFrameRead read = trojan::read_udp_frame(bytes);
        requireWithin(read, bytes);
        if (read.status == socks5::Status::Complete) {
            require(read.payload.data() >= bytes.data());
            require(read.payload.data() + read.payload.size() <= bytes.data() + read.size);
        }
        break;
    }
    }
}

// Feeds `sealed` to `reader` in pieces whose sizes follow `seed`; false once a
// read fails.
template <typename Reader>
bool feed(Reader& reader, std::string_view sealed, std::uint8_t seed, std::string& plain) {
    std::size_t at = 0;
    std::uint32_t state = seed * 2654435761u + 1;
    while (at < sealed.size()) {
        state = state * 1103515245u + 12345u;
        const std::size_t piece = 1 + (state >> 16) % 4096;
        const std::string_view part = sealed.substr(at, piece);
        at += part.size();
        if (!reader.read(part, plain))
            return false;
    }
    return true;
}

// Intact, the plain text comes back whole; with one byte flipped the reader
// fails (or, where sizes are masked but not sealed, may wait for more bytes
// after a flip that enlarged one), and what it handed out is a true prefix.
template <typename MakeReader>
void checkSealed(const std::string& sealed, const std::string& plain, std::uint8_t seed,
                 std::size_t flip, bool sizesSealed, MakeReader makeReader) {
    {
        auto reader = makeReader();
        std::string out;
        require(feed(reader, sealed, seed, out));
        require(out == plain);
        require(!reader.mid_chunk());
    }
    std::string tampered = sealed;
    tampered[flip % tampered.size()] ^= 0x5a;
    auto reader = makeReader();
    std::string out;
    if (feed(reader, tampered, seed, out))
        require(!sizesSealed && reader.mid_chunk());
    else
        require(!reader.error().empty());
    require(std::string_view(plain).substr(0, out.size()) == out);
}

void roundTripShadowsocks(std::uint8_t which, std::uint8_t seed, std::size_t flip,
                          const std::string& plain) {
    using namespace shadowsocks;
    const CipherKind kind = static_cast<CipherKind>(which % 3);
    const std::string key = password_key("fuzz", key_size(kind));
    ChunkWriter writer(kind, key);
    std::string sealed;
    writer.write(plain, sealed);
    checkSealed(sealed, plain, seed, flip, true, [&] { return ChunkReader(kind, key); });

    // A UDP packet: opens to what was sealed, and not at all once tampered.
    std::string packet = seal_packet(kind, key, plain);
    const auto opened = open_packet(kind, key, packet);
    require(opened && *opened == plain);
    packet[flip % packet.size()] ^= 0x5a;
    require(!open_packet(kind, key, packet));
}

void roundTripVmess(std::uint8_t which, std::uint8_t seed, std::size_t flip,
                    const std::string& plain) {
    using namespace vmess;
    // None has no tags to fail; only the authenticated kinds are checked.
    const Security security = which % 2 ? Security::Aes128Gcm : Security::Chacha20Poly1305;
    const std::string key(16, '\x11');
    const std::string iv(16, '\x22');
    ChunkWriter writer(security, key, iv);
    std::string sealed;
    writer.write(plain, sealed);
    writer.finish(sealed);
    checkSealed(sealed, plain, seed, flip, false, [&] { return ChunkReader(security, key, iv); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4)
        return 0;
    const std::uint8_t which = data[0];
    const std::uint8_t seed = data[1];
    const std::size_t flip = data[2] | (std::size_t(data[3]) << 8);
    const std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);
    switch (which >> 6) {
    case 0:
    case 1:
        readPlain(which, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
        break;
    case 2:
    case 3: {
        // Repeated to span several chunks of the largest size.
        std::string plain;
        for (int copy = 0; copy <= seed % 8; ++copy)
            plain.append(rest);
        if (plain.empty())
            break;
        if (which >> 6 == 2)
            roundTripShadowsocks(which, seed, flip, plain);
        else
            roundTripVmess(which, seed, flip, plain);
        break;
    }
    }
    return 0;
}
