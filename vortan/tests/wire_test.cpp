// The wire layer without sockets: authorities, SOCKS5 messages and the
// Shadowsocks AEAD formats and base64, by tables of inputs.
#include "chunk_reader_cases.h"
#include "wire/authority.h"
#include "wire/base64.h"
#include "wire/shadowsocks.h"
#include "wire/socks5.h"

#include <gtest/gtest.h>

namespace vortan::wire {
namespace {

// Taking ints lets callers list values above 127 without a narrowing error, and zero bytes are
// kept because nothing here depends on a terminator.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int value : values)
        out.push_back(static_cast<char>(value));
    return out;
}

TEST(Authority, TableOfTexts) {
    struct Case {
        std::string text;
        bool valid;
        std::string host;
        std::optional<std::uint16_t> port;
    };
    // A port is optional but may not be empty, signed or padded: "host:0000080" is refused
    // although its digits amount to 80. "fe80::1:80" shows why brackets are required, since the
    // last group could be a port or part of the address.
    const std::vector<Case> cases = {
        {"example.com:443", true, "example.com", 443},
        {"example.com", true, "example.com", std::nullopt},
        {"127.0.0.1:8080", true, "127.0.0.1", 8080},
        {"[::1]:9090", true, "::1", 9090},
        {"[::1]", true, "::1", std::nullopt},
        {"::1", false, "", std::nullopt}, // IPv6 literals need brackets
        {"fe80::1:80", false, "", std::nullopt},
        {"host:0", true, "host", 0},
        {"host:65535", true, "host", 65535},
        {"host:65536", false, "", std::nullopt},
        {"host:", false, "", std::nullopt},
        {":80", false, "", std::nullopt},
        {"host:8o", false, "", std::nullopt},
        {"host:+80", false, "", std::nullopt},
        {"host:0000080", false, "", std::nullopt},
        {"[::1]x", false, "", std::nullopt},
        {"[::1", false, "", std::nullopt},
        {"[]:80", false, "", std::nullopt},
        {"", false, "", std::nullopt},
        {"a b:80", false, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_authority(c.text);
        // This has to be an ASSERT, because the checks below dereference the parsed value.
        ASSERT_EQ(parsed.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(parsed->host, c.host);
            EXPECT_EQ(parsed->port, c.port);
        }
    }
}

TEST(Base64, StandardAndUrlFormsByTable) {
    struct Case {
        std::string bytes;
        std::string standard;
        std::string url;
    };
    // The bytes 0xfb 0xff split into the six-bit groups 62, 63 and 60. Values 62 and 63 are where
    // the two alphabets differ: "+/" against "-_". The URL form also drops the padding.
    const std::vector<Case> cases = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {bytes({0xfb, 0xff}), "+/8=", "-_8"},
        {std::string("\0\0\0", 3), "AAAA", "AAAA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64(c.bytes), c.standard) << c.standard;
        EXPECT_EQ(base64url(c.bytes), c.url) << c.standard;
    }
}

TEST(Destination, TextBracketsIpv6) {
    EXPECT_EQ((Destination{"::1", 53}.text()), "[::1]:53");
    EXPECT_EQ((Destination{"example.com", 80}.text()), "example.com:80");
}

namespace s5 = socks5;

TEST(Socks5, AddressesRoundTripAndTooLongNamesAreRefused) {
    // One destination for each address type: IPv4, IPv6 and a domain name, the last with the
    // highest port.
    for (const Destination& destination :
         std::vector<Destination>{{"10.1.2.3", 80}, {"2001:db8::7", 443}, {"example.com", 65535}}) {
        SCOPED_TRACE(destination.text());
        auto encoded = s5::encode_address(destination);
        ASSERT_TRUE(encoded);
        // Each proper prefix must ask for more bytes, since a stream can be cut anywhere,
        // including inside the port.
        for (std::size_t cut = 0; cut < encoded->size(); ++cut)
            EXPECT_EQ(s5::read_address(encoded->substr(0, cut)).status, s5::Status::Incomplete);
        // Trailing bytes are not an error; the size tells the caller where the message ends and
        // "tail" begins.
        auto read = s5::read_address(*encoded + "tail");
        ASSERT_EQ(read.status, s5::Status::Complete);
        EXPECT_EQ(read.destination, destination);
        EXPECT_EQ(read.size, encoded->size());
    }
    // A name's length travels in one byte, so 255 characters is the longest that fits, and 256 is
    // refused instead of being truncated.
    EXPECT_FALSE(s5::encode_address({std::string(256, 'a'), 80}));
    EXPECT_TRUE(s5::encode_address({std::string(255, 'a'), 80}));
    EXPECT_EQ(s5::encode_address({"10.1.2.3", 0x1234}), bytes({1, 10, 1, 2, 3, 0x12, 0x34}));
}

TEST(Socks5, ServerSideMessagesByTable) {
    // Each input is read twice, as both kinds of message start with version 5 and only the reader
    // called decides what the next bytes mean.
    struct Case {
        std::string name;
        std::string input;
        s5::Status greeting; // as a greeting
        s5::Status request;  // as a request
    };
    // As a greeting, 5, 1, 0 is one method and already complete, whatever follows. As a request
    // the same bytes are version, command and reserved byte, so the verdict waits for the address.
    // In the last case, 5, 3, 0, 2 lacks one of its three methods as a greeting, but as a request
    // it names address type 2, which is refused before any address arrives.
    const std::vector<Case> cases = {
        {"empty", "", s5::Status::Incomplete, s5::Status::Incomplete},
        {"version 4", bytes({4, 1, 0, 1, 127, 0, 0, 1, 0, 80}), s5::Status::Malformed,
         s5::Status::Malformed},
        {"connect to IPv4", bytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 80}), s5::Status::Complete,
         s5::Status::Complete},
        {"unknown address type", bytes({5, 1, 0, 9, 127, 0, 0, 1, 0, 80}), s5::Status::Complete,
         s5::Status::UnsupportedAddressType},
        {"empty domain", bytes({5, 1, 0, 3, 0, 0, 80}), s5::Status::Complete,
         s5::Status::Malformed},
        {"no methods", bytes({5, 0}), s5::Status::Malformed, s5::Status::Incomplete},
        {"three methods, two sent", bytes({5, 3, 0, 2}), s5::Status::Incomplete,
         s5::Status::UnsupportedAddressType},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s5::read_greeting(c.input).status, c.greeting);
        EXPECT_EQ(s5::read_request(c.input).status, c.request);
    }
    // Two methods are announced, 2 and 0, so the greeting is 4 bytes long and the 9 belongs to
    // whatever comes next. "No authentication" is found although it isn't listed first.
    auto greeting = s5::read_greeting(bytes({5, 2, 2, 0, 9}));
    EXPECT_TRUE(greeting.offers_no_authentication);
    EXPECT_EQ(greeting.size, 4u);
    EXPECT_FALSE(s5::read_greeting(bytes({5, 1, 2})).offers_no_authentication);

    // The client's encoder feeds the server's reader, so both sides are held to the same layout.
    auto request =
        s5::read_request(*s5::encode_request(s5::Command::UdpAssociate, {"h.example", 53}));
    ASSERT_EQ(request.status, s5::Status::Complete);
    EXPECT_EQ(request.command, s5::Command::UdpAssociate);
    EXPECT_EQ(request.destination, (Destination{"h.example", 53}));
}

TEST(Socks5, ClientSideMessagesByTable) {
    EXPECT_EQ(s5::encode_greeting(false), bytes({5, 1, 0}));
    EXPECT_EQ(s5::encode_greeting(true), bytes({5, 2, 0, 2}));
    EXPECT_EQ(s5::encode_login("u", "pw"), bytes({1, 1, 'u', 2, 'p', 'w'}));
    // The user name's length is a single byte, so 256 characters can't be encoded.
    EXPECT_FALSE(s5::encode_login(std::string(256, 'u'), ""));
    EXPECT_EQ(s5::encode_reply(s5::Reply::HostUnreachable, {"0.0.0.0", 0}),
              bytes({5, 4, 0, 1, 0, 0, 0, 0, 0, 0}));

    // The reply takes 10 bytes: 4 of fixed header, 4 of IPv4 address and 2 of port. The "x" must
    // stay outside that size.
    auto reply = s5::read_reply(s5::encode_reply(s5::Reply::Succeeded, {"127.0.0.1", 4000}) + "x");
    ASSERT_EQ(reply.status, s5::Status::Complete);
    EXPECT_EQ(reply.reply, s5::Reply::Succeeded);
    EXPECT_EQ(reply.bound, (Destination{"127.0.0.1", 4000}));
    EXPECT_EQ(reply.size, 10u);
    // An unknown address type makes a reply malformed, while in a request it has a status of its
    // own, UnsupportedAddressType.
    EXPECT_EQ(s5::read_reply(bytes({5, 0, 0, 9, 0})).status, s5::Status::Malformed);
    EXPECT_EQ(s5::read_reply(bytes({5, 0, 0, 1, 0})).status, s5::Status::Incomplete);
}

TEST(Socks5, UdpDatagramsByTable) {
    // The header is two reserved bytes, the fragment number and the address, 10 bytes in all for
    // IPv4.
    auto header = *s5::encode_udp_header({"8.8.4.4", 53});
    auto read = s5::read_udp_datagram(header + "query");
    ASSERT_EQ(read.status, s5::Status::Complete);
    EXPECT_EQ(read.fragment, 0);
    EXPECT_EQ(read.destination, (Destination{"8.8.4.4", 53}));
    EXPECT_EQ((header + "query").substr(read.header_size), "query");

    auto fragment = header;
    // Index 2 is the fragment number, after the two reserved bytes. The reader reports it in its
    // result.
    fragment[2] = 1;
    EXPECT_EQ(s5::read_udp_datagram(fragment).fragment, 1);
    // The second reserved byte is 1 here, and a nonzero reserved field is malformed.
    EXPECT_EQ(s5::read_udp_datagram(bytes({0, 1, 0, 1, 1, 2, 3, 4, 0, 53})).status,
              s5::Status::Malformed);
    // Six bytes stop after two of the four address bytes.
    EXPECT_EQ(s5::read_udp_datagram(header.substr(0, 6)).status, s5::Status::Incomplete);
}

namespace ss = shadowsocks;

const std::vector<ss::CipherKind> all_ciphers = {
    ss::CipherKind::Aes128Gcm, ss::CipherKind::Aes256Gcm, ss::CipherKind::Chacha20IetfPoly1305};

TEST(Shadowsocks, KeysFromPasswords) {
    // MD5("foobar"): the first 16 bytes of the key are the digest of the password.
    auto key = ss::password_key("foobar", 32);
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(key.substr(0, 16), bytes({0x38, 0x58, 0xf6, 0x22, 0x30, 0xac, 0x3c, 0x91, 0x5f, 0x30,
                                        0x0c, 0x66, 0x43, 0x12, 0xc6, 0x3f}));
    // A shorter key is a prefix of the longer one from the same password, so the digest checked
    // above covers 16-byte keys too.
    EXPECT_EQ(ss::password_key("foobar", 16), key.substr(0, 16));
    // The subkey depends on the salt, which is what gives sessions under one password different
    // keys.
    EXPECT_NE(ss::session_subkey(key, std::string(32, 'a')),
              ss::session_subkey(key, std::string(32, 'b')));
    // Names match regardless of case. A cipher the layer doesn't offer yields no value instead of
    // a default.
    EXPECT_EQ(ss::cipher_from_name("AES-256-GCM"), ss::CipherKind::Aes256Gcm);
    EXPECT_FALSE(ss::cipher_from_name("aes-256-cfb"));
}

TEST(Shadowsocks, ChunksRoundTripInAnySlicing) {
    std::string message;
    // Since 7 is odd, the pattern runs through all 256 byte values, including zero, before it
    // repeats.
    for (int i = 0; i < 40000; ++i)
        message.push_back(static_cast<char>(i * 7));
    for (auto kind : all_ciphers) {
        auto key = ss::password_key("secret", ss::key_size(kind));
        ss::ChunkWriter writer(kind, key);
        std::string sealed;
        // Two writes check that the writer carries its nonces on from call to call. The first
        // makes a chunk of 10 bytes; the other 39990 split into 16383 + 16383 + 7224.
        writer.write(message.substr(0, 10), sealed);
        writer.write(message.substr(10), sealed); // spans three chunks
        // One reader takes the whole stream in slices. Slices of 1 and 7 bytes cut the salt, the
        // sealed lengths, the payloads and the tags, so partial input has to be kept between
        // calls.
        for (std::size_t slice : {std::size_t{1}, std::size_t{7}, sealed.size()}) {
            SCOPED_TRACE("slice " + std::to_string(slice));
            ss::ChunkReader reader(kind, key);
            std::string plain;
            for (std::size_t at = 0; at < sealed.size(); at += slice)
                ASSERT_TRUE(reader.read(std::string_view(sealed).substr(at, slice), plain));
            EXPECT_EQ(plain, message);
            EXPECT_FALSE(reader.mid_chunk());
        }
    }
}

// A stream whose second chunk claims `length` bytes, sealed with the right key.
std::string stream_with_length(ss::CipherKind kind, const std::string& key, std::size_t length) {
    // The salt is fixed and as long as the key, so the cipher below can derive the same subkey as
    // the writer.
    std::string salt(ss::key_size(kind), 's');
    ss::ChunkWriter writer(kind, key, salt);
    std::string sealed;
    writer.write("first", sealed);
    ss::AeadCipher cipher(kind, ss::session_subkey(key, salt), true);
    std::string skipped;
    // Each chunk takes two seals, length and payload, and each seal moves the nonce on. Only the
    // number of seals matters here, so the output is thrown away; without them the forged chunk
    // would fail authentication before its length was ever looked at.
    cipher.seal("xx", skipped); // the nonces the first chunk used
    cipher.seal("first", skipped);
    const char claimed[2] = {static_cast<char>(length >> 8), static_cast<char>(length & 0xff)};
    cipher.seal(std::string_view(claimed, 2), sealed);
    // At most 64 bytes of payload are sealed. A reader that accepts a larger claimed length is
    // therefore left waiting inside the chunk.
    cipher.seal(std::string(std::min<std::size_t>(length, 64), 'p'), sealed);
    return sealed;
}

TEST(Shadowsocks, BadStreamsFailWithoutHandingOutTheBadChunk) {
    for (auto kind : all_ciphers) {
        auto key = ss::password_key("secret", ss::key_size(kind));
        std::string good;
        ss::ChunkWriter(kind, key).write("hello", good);
        auto second_chunk_start = good.size();
        // Reusing the salt at the head of `good` makes this writer repeat the same first chunk.
        // The ASSERT below confirms it, and with it that second_chunk_start is the right offset in
        // `two`.
        ss::ChunkWriter writer(kind, key, good.substr(0, ss::key_size(kind)));
        std::string two;
        writer.write("hello", two);
        writer.write("world", two);
        ASSERT_EQ(two.substr(0, second_chunk_start), good);

        auto tampered_payload = two;
        tampered_payload.back() ^= 1;
        auto tampered_length = two;
        // This hits the second chunk's sealed length, so the reader has to fail there without
        // using the altered number.
        tampered_length[second_chunk_start + 1] ^= 1;
        // A truncated stream is unfinished, not wrong, and a tampered one fails; either way the
        // chunks before the damage are still handed out. 0x3fff is the largest length allowed, so
        // it waits for its payload, while 0x4000 fails although it was sealed with the right key.
        const std::vector<ChunkReaderCase> cases = {
            {"truncated salt", two.substr(0, 5), false, "", true},
            {"truncated length", two.substr(0, ss::key_size(kind) + 3), false, "", true},
            {"truncated payload", two.substr(0, two.size() - 1), false, "hello", true},
            {"tampered payload", tampered_payload, true, "hello", false},
            {"tampered length", tampered_length, true, "hello", false},
            {"oversized length", stream_with_length(kind, key, 0x4000), true, "first", false},
            {"largest length", stream_with_length(kind, key, 0x3fff), false, "first", true},
        };
        expect_chunk_reader_cases(cases, good, [&] { return ss::ChunkReader(kind, key); });
        // With the wrong key the first sealed length already fails, so no plaintext comes out.
        ss::ChunkReader wrong(kind, ss::password_key("other", ss::key_size(kind)));
        std::string plain;
        EXPECT_FALSE(wrong.read(two, plain));
        EXPECT_TRUE(plain.empty());
    }
}

TEST(Shadowsocks, PacketsOpenOnlyWithTheirKeyAndIntact) {
    for (auto kind : all_ciphers) {
        auto key = ss::password_key("secret", ss::key_size(kind));
        auto packet = ss::seal_packet(kind, key, "datagram");
        EXPECT_EQ(ss::open_packet(kind, key, packet), "datagram");
        auto tampered = packet;
        // The middle byte falls in different parts: with a 16-byte salt it is byte 20 of 40, in
        // the ciphertext, and with a 32-byte salt byte 28 of 56, in the salt. Both must stop the
        // packet from opening.
        tampered[tampered.size() / 2] ^= 0x40;
        EXPECT_FALSE(ss::open_packet(kind, key, tampered));
        EXPECT_FALSE(ss::open_packet(kind, ss::password_key("other", ss::key_size(kind)), packet));
        // This is one byte short of a salt and a 16-byte tag, the least a packet can hold even
        // with no data.
        EXPECT_FALSE(ss::open_packet(kind, key, packet.substr(0, ss::key_size(kind) + 15)));
        EXPECT_NE(ss::seal_packet(kind, key, "datagram"), packet); // a fresh salt each time
    }
}

} // namespace
} // namespace vortan::wire
