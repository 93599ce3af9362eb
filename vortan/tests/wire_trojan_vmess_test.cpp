// The Trojan and VMess wire formats without sockets: encoders by their layout,
// readers by tables of whole, truncated, oversized and tampered input.
#include "chunk_reader_cases.h"
#include "wire/trojan.h"
#include "wire/vmess.h"

#include <gtest/gtest.h>
#include <memory>
#include <openssl/evp.h>
#include <set>

namespace vortan::wire {
namespace {

namespace vmess = wire::vmess;

TEST(Trojan, RequestLayoutAndPasswordHash) {
    // SHA-224 of "abc", the standard's own example.
    EXPECT_EQ(trojan::password_hash("abc"),
              "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
    auto hash = trojan::password_hash("secret");
    auto request =
        trojan::encode_request(hash, trojan::Command::Connect, {"example.com", 443}).value();
    // After the hash come CRLF, command 1, address type 3, the name's length 0x0b, the name, port
    // 443 as 0x01 0xbb and CRLF. The literal is split before "example.com" because the hex escape
    // would otherwise swallow the "e" as another digit.
    EXPECT_EQ(request, hash + "\r\n\x01\x03\x0b" + "example.com\x01\xbb\r\n");
    auto udp = trojan::encode_request(hash, trojan::Command::UdpAssociate, {"10.0.0.1", 53});
    // The address contains zero bytes, so the length of 12 is given explicitly.
    EXPECT_EQ(udp.value(), hash + std::string("\r\n\x03\x01\x0a\x00\x00\x01\x00\x35\r\n", 12));
    // The name's length has one byte, so 256 characters are refused.
    EXPECT_FALSE(
        trojan::encode_request(hash, trojan::Command::Connect, {std::string(256, 'h'), 1}));
}

TEST(Trojan, UdpFramesByTable) {
    auto frame = trojan::encode_udp_frame({"10.0.0.1", 53}, "query").value();
    // The 16 bytes are 7 of address and port, 2 of payload length, 2 of CRLF and 5 of payload.
    EXPECT_EQ(frame, std::string("\x01\x0a\x00\x00\x01\x00\x35\x00\x05\r\nquery", 16));
    EXPECT_FALSE(trojan::encode_udp_frame({"h", 1}, std::string(trojan::max_udp_payload + 1, 'x')));

    // Builds a frame that claims `length` bytes but carries at most 10. A length beyond the limit
    // must be refused from the header alone, while a permitted one leaves the reader waiting for
    // the rest.
    auto with_length = [](std::size_t length) {
        return std::string("\x01\x7f\x00\x00\x01\x00\x07", 7) + static_cast<char>(length >> 8) +
               static_cast<char>(length & 0xff) + "\r\n" +
               std::string(std::min<std::size_t>(length, 10), 'p');
    };
    auto bad_crlf = frame;
    // Index 9 is the CR, right after 7 address bytes and 2 length bytes.
    bad_crlf[9] = '\n';
    auto bad_type = frame;
    bad_type[0] = 9;
    struct Case {
        std::string name;
        std::string input;
        trojan::Status status;
    };
    // The cuts fall in the address, just before the CRLF and one byte before the end. Each is
    // incomplete, because what has arrived so far is valid; a wrong CRLF or address type is
    // malformed whatever might follow.
    const std::vector<Case> cases = {
        {"whole", frame, trojan::Status::Complete},
        {"two frames", frame + frame, trojan::Status::Complete},
        {"empty", "", trojan::Status::Incomplete},
        {"cut in the address", frame.substr(0, 4), trojan::Status::Incomplete},
        {"cut before the CRLF", frame.substr(0, 9), trojan::Status::Incomplete},
        {"cut in the payload", frame.substr(0, frame.size() - 1), trojan::Status::Incomplete},
        {"no CRLF", bad_crlf, trojan::Status::Malformed},
        {"unknown address type", bad_type, trojan::Status::Malformed},
        {"oversized length", with_length(trojan::max_udp_payload + 1), trojan::Status::Malformed},
        {"largest length", with_length(trojan::max_udp_payload), trojan::Status::Incomplete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = trojan::read_udp_frame(c.input);
        EXPECT_EQ(read.status, c.status);
        // Both complete cases start with the same frame. For "two frames" the size must cover the
        // first one alone, so that the caller can go on reading from there.
        if (read.status == trojan::Status::Complete) {
            EXPECT_EQ(read.source, (Destination{"10.0.0.1", 53}));
            EXPECT_EQ(read.payload, "query");
            EXPECT_EQ(read.size, frame.size());
        }
    }
}

TEST(Vmess, UuidsAndCipherNames) {
    // Hex digits are accepted in either case, here mixed within one UUID.
    EXPECT_EQ(vmess::parse_uuid("B831381D-6324-4d53-ad4f-8cda48b30811").value(),
              std::string("\xb8\x31\x38\x1d\x63\x24\x4d\x53\xad\x4f\x8c\xda\x48\xb3\x08\x11", 16));
    // In order: empty, one digit short, one digit too many, a wrong separator and a letter that
    // isn't hexadecimal.
    for (const char* bad :
         {"", "b831381d-6324-4d53-ad4f-8cda48b3081", "b831381d-6324-4d53-ad4f-8cda48b308111",
          "b831381d+6324-4d53-ad4f-8cda48b30811", "g831381d-6324-4d53-ad4f-8cda48b30811"})
        EXPECT_FALSE(vmess::parse_uuid(bad)) << bad;
    // "auto" resolves to AES-128-GCM, and the name is matched regardless of case.
    EXPECT_EQ(vmess::security_from_name("AUTO"), vmess::Security::Aes128Gcm);
    EXPECT_EQ(vmess::security_from_name("chacha20-poly1305"), vmess::Security::Chacha20Poly1305);
    EXPECT_EQ(vmess::security_from_name("none"), vmess::Security::None);
    // Unsupported names give no value, so a caller can't slip into a weaker mode by mistake.
    EXPECT_FALSE(vmess::security_from_name("aes-128-cfb"));
    EXPECT_FALSE(vmess::security_from_name("zero"));
}

const vmess::Security all_securities[] = {vmess::Security::Aes128Gcm,
                                          vmess::Security::Chacha20Poly1305, vmess::Security::None};

// The product i * 13 alone would repeat every 256 bytes. The i / 255 term makes bytes 256 apart
// differ, so data moved by a whole block of 256 is noticed as well.
std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>(i * 13 + i / 255);
    return out;
}

TEST(Vmess, ChunksRoundTripInAnySlicing) {
    const std::string key(16, 'k');
    const std::string iv(16, 'i');
    // Three full payloads and 5 bytes. After the first write of 100 bytes the second still has to
    // split its input over several chunks.
    auto plain = pattern(3 * vmess::max_chunk_payload + 5);
    for (auto security : all_securities) {
        std::string sealed;
        vmess::ChunkWriter writer(security, key, iv);
        writer.write(plain.substr(0, 100), sealed);
        writer.write(plain.substr(100), sealed);
        // finish() writes the end of the stream; the reader's ended() below depends on it.
        writer.finish(sealed);
        for (std::size_t slice :
             {std::size_t{1}, std::size_t{7}, std::size_t{4096}, sealed.size()}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(security)) + " in slices of " +
                         std::to_string(slice));
            vmess::ChunkReader reader(security, key, iv);
            std::string out;
            for (std::size_t at = 0; at < sealed.size(); at += slice)
                ASSERT_TRUE(reader.read(std::string_view(sealed).substr(at, slice), out));
            // Comparing with == inside EXPECT_TRUE keeps a failure from printing the whole payload
            // twice.
            EXPECT_TRUE(out == plain);
            EXPECT_TRUE(reader.ended());
            EXPECT_FALSE(reader.mid_chunk());
        }
    }
}

// Each chunk's size is masked by the next two bytes of SHAKE-128 over the IV.
// Far more chunks than the first squeeze holds must still follow the one
// stream, checked against SHAKE-128 drawn here in a single call.
TEST(Vmess, SizeMasksFollowOneShakeStreamPastManyChunks) {
    const std::string key(16, 'k');
    const std::string iv = pattern(16);
    constexpr std::size_t chunks = 3000;
    // Two mask bytes for each chunk, 6000 in all. One SHAKE-128 block yields 168 bytes, enough for
    // 84 chunks, so the writer has to squeeze many times.
    std::string masks(2 * chunks, '\0');
    // The smart pointer frees the context even when an ASSERT below leaves the test early.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> shake(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
    ASSERT_EQ(EVP_DigestInit_ex(shake.get(), EVP_shake128(), nullptr), 1);
    ASSERT_EQ(EVP_DigestUpdate(shake.get(), iv.data(), iv.size()), 1);
    ASSERT_EQ(EVP_DigestFinalXOF(shake.get(), reinterpret_cast<unsigned char*>(masks.data()),
                                 masks.size()),
              1);

    // Security::None adds no tag, so the size on the wire is exactly the payload's, which lets the
    // loop below walk the stream without decrypting anything.
    vmess::ChunkWriter writer(vmess::Security::None, key, iv);
    std::string sealed;
    // Packet sizes cycle from 1 to 50, so a mask that is off by one chunk doesn't go unnoticed.
    // write_packet makes one chunk for each call.
    for (std::size_t n = 0; n < chunks; ++n)
        ASSERT_TRUE(writer.write_packet(std::string(1 + n % 50, 'x'), sealed));
    std::size_t at = 0;
    for (std::size_t n = 0; n < chunks; ++n) {
        // Checked before the two size bytes are read. A wrong size in an earlier chunk would
        // otherwise send the index past the end of the string.
        ASSERT_LE(at + 2, sealed.size()) << "chunk " << n;
        auto byte = [](const std::string& bytes, std::size_t i) {
            return static_cast<unsigned>(static_cast<unsigned char>(bytes[i]));
        };
        // Chunk n uses mask bytes 2n and 2n + 1, high byte first. For n = 50 those are bytes 100
        // and 101, and the unmasked size must be 1 again.
        unsigned size = (byte(sealed, at) ^ byte(masks, 2 * n)) << 8 |
                        (byte(sealed, at + 1) ^ byte(masks, 2 * n + 1));
        ASSERT_EQ(size, 1 + n % 50) << "chunk " << n;
        at += 2 + size;
    }
    // finish() was not called, so the last packet is also the end of the bytes.
    EXPECT_EQ(at, sealed.size());
}

TEST(Vmess, DatagramsKeepTheirBoundariesOneChunkEach) {
    const std::string key(16, 'k');
    const std::string iv(16, 'i');
    const std::vector<std::string> datagrams = {"a", pattern(1400), pattern(16 * 1024)};
    for (auto security : all_securities) {
        SCOPED_TRACE(static_cast<int>(security));
        std::string sealed;
        vmess::ChunkWriter writer(security, key, iv);
        for (const auto& datagram : datagrams)
            ASSERT_TRUE(writer.write_packet(datagram, sealed)) << datagram.size() << " bytes";
        // A refused packet must leave the output and the stream as they were. The datagrams
        // already written are read back below from the same string.
        std::string unchanged = sealed;
        // Nothing a chunk cannot carry: no empty datagram (it would end the
        // stream) and none beyond the size a reader accepts.
        EXPECT_FALSE(writer.write_packet("", sealed));
        EXPECT_FALSE(writer.write_packet(pattern(vmess::max_sealed_chunk + 1), sealed));
        EXPECT_EQ(sealed, unchanged);

        // Two reads, the second starting inside the last chunk.
        vmess::ChunkReader reader(security, key, iv);
        std::string plain;
        std::vector<std::size_t> ends;
        auto split = sealed.size() - 100;
        // `ends` collects the offset in `plain` where each datagram ends, and it keeps growing
        // across both reads. Here the offsets are 1, 1401 and 17785.
        ASSERT_TRUE(reader.read(std::string_view(sealed).substr(0, split), plain, &ends));
        ASSERT_TRUE(reader.read(std::string_view(sealed).substr(split), plain, &ends));
        std::vector<std::string> read;
        std::size_t start = 0;
        // Each datagram runs from the previous end to its own, which restores the boundaries that
        // the joined plaintext has lost.
        for (auto end : ends) {
            read.push_back(plain.substr(start, end - start));
            start = end;
        }
        EXPECT_TRUE(read == datagrams);
    }
}

// A stream of one chunk "hello" whose size field now says `size`.
std::string with_claimed_size(vmess::Security security, const std::string& key,
                              const std::string& iv, std::size_t size) {
    std::string sealed;
    vmess::ChunkWriter(security, key, iv).write("hello", sealed);
    // The size field counts what follows its own two bytes, payload and tag together: 5 + 16 = 21
    // for "hello".
    std::size_t real = sealed.size() - 2;
    auto masked = static_cast<std::size_t>(static_cast<std::uint8_t>(sealed[0]) << 8 |
                                           static_cast<std::uint8_t>(sealed[1]));
    // The field holds real ^ mask. XOR with real ^ size cancels the real value and leaves size ^
    // mask, so the mask needn't be known. To claim 15, the field is XORed with 21 ^ 15 = 26.
    masked ^= real ^ size;
    sealed[0] = static_cast<char>(masked >> 8);
    sealed[1] = static_cast<char>(masked & 0xff);
    return sealed;
}

TEST(Vmess, BadChunkStreamsFailWithoutHandingOutTheBadChunk) {
    const std::string key(16, 'k');
    const std::string iv(16, 'i');
    // Security::None is left out because it has no tag by which a changed payload could be
    // noticed.
    for (auto security : {vmess::Security::Aes128Gcm, vmess::Security::Chacha20Poly1305}) {
        SCOPED_TRACE(static_cast<int>(security));
        std::string two;
        vmess::ChunkWriter writer(security, key, iv);
        writer.write("hello", two);
        // The offset where the second chunk starts, used below to damage its size field.
        auto second = two.size();
        writer.write("world", two);
        std::string ended = two;
        writer.finish(ended);

        auto tampered_payload = two;
        tampered_payload.back() ^= 1;
        auto tampered_size = two;
        // The mask is an XOR, so flipping its low bit turns the real 21 into 20. The size is still
        // plausible, and the chunk fails only when its tag is checked over the wrong bytes.
        tampered_size[second + 1] ^= 1;
        // Sizes are judged before the payload arrives: one above max_sealed_chunk fails at once,
        // as does 15, which can't hold a 16-byte tag. The maximum itself is accepted and waits for
        // more. After the end chunk a single extra byte is an error, but "helloworld" has already
        // been handed out.
        const std::vector<ChunkReaderCase> cases = {
            {"cut in the size", two.substr(0, 1), false, "", true},
            {"cut in the payload", two.substr(0, two.size() - 1), false, "hello", true},
            {"tampered payload", tampered_payload, true, "hello", false},
            {"tampered size", tampered_size, true, "hello", false},
            {"oversized", with_claimed_size(security, key, iv, vmess::max_sealed_chunk + 1), true,
             "", false},
            {"shorter than its tag", with_claimed_size(security, key, iv, 15), true, "", false},
            {"largest size", with_claimed_size(security, key, iv, vmess::max_sealed_chunk), false,
             "", true},
            {"data after the end", ended + "x", true, "helloworld", false},
        };
        expect_chunk_reader_cases(cases, two,
                                  [&] { return vmess::ChunkReader(security, key, iv); });
        // The size masks come from the IV alone, so this reader still finds the chunk's right
        // length. The tag then rejects the payload, and nothing is handed out.
        vmess::ChunkReader other_key(security, std::string(16, 'K'), iv);
        std::string plain;
        EXPECT_FALSE(other_key.read(two, plain));
        EXPECT_TRUE(plain.empty());
    }
}

TEST(Vmess, AnswersAreReadOnlyForTheirRequest) {
    for (auto security : all_securities) {
        SCOPED_TRACE(static_cast<int>(security));
        auto request = vmess::make_request(security, vmess::Command::Tcp, {"example.com", 80});
        auto answer = vmess::seal_response_header(request);
        auto header_size = answer.size();
        // The answer's body is sealed with a key and IV derived from the request's, so the client
        // can compute them without receiving any key material.
        vmess::ChunkWriter writer(security, vmess::response_key(request.body_key),
                                  vmess::response_iv(request.body_iv));
        writer.write("answer", answer);
        writer.finish(answer);

        vmess::ResponseReader reader(request);
        std::string plain;
        // Single bytes make the reader cross from the header to the first chunk, and from one
        // chunk to the next, without ever having a whole piece in one call.
        for (char byte : answer)
            ASSERT_TRUE(reader.read(std::string_view(&byte, 1), plain));
        EXPECT_EQ(plain, "answer");
        EXPECT_TRUE(reader.ended());

        auto other_check = request;
        // The keys stay the same, so the header still opens; only the comparison of the check byte
        // can reject this answer.
        other_check.response_check ^= 1;
        auto tampered = answer;
        tampered[20] ^= 1;
        // The arguments are the same as before, but each request gets its own keys, so this one
        // can't open the answer to the other.
        auto other_keys = vmess::make_request(security, vmess::Command::Tcp, {"example.com", 80});
        struct Case {
            std::string name;
            vmess::Request request;
            std::string input;
            bool fails;
        };
        // The cut header is the one case that is no failure: the reader just waits. In the others
        // the body that follows the header must stay unread too, which the empty output below
        // confirms.
        const std::vector<Case> cases = {
            {"cut in the header", request, answer.substr(0, header_size - 1), false},
            {"another request's check byte", other_check, answer, true},
            {"tampered header", request, tampered, true},
            {"another request's keys", other_keys, answer, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            vmess::ResponseReader bad(c.request);
            std::string out;
            EXPECT_EQ(bad.read(c.input, out), !c.fails);
            EXPECT_TRUE(out.empty());
            EXPECT_EQ(bad.header_read(), false);
            // Waiting for the rest of a header counts as being inside a chunk, and a failed reader
            // no longer reports it.
            EXPECT_EQ(bad.mid_chunk(), !c.fails);
        }
    }
}

TEST(Vmess, RequestHeadersDifferEveryTimeAndRefuseLongNames) {
    auto key =
        vmess::command_key(vmess::parse_uuid("b831381d-6324-4d53-ad4f-8cda48b30811").value());
    auto request =
        vmess::make_request(vmess::Security::Aes128Gcm, vmess::Command::Tcp, {"example.com", 443});
    // Key, request and time are identical in both calls, so any difference between the two results
    // comes from fresh randomness.
    auto first = vmess::seal_request(key, request, 1700000000).value();
    auto second = vmess::seal_request(key, request, 1700000000).value();
    // auth id, sealed length, nonce, and a header of at least 41 bytes, all sealed.
    EXPECT_GE(first.size(), 16u + 18u + 8u + 41u + 16u);
    EXPECT_NE(first.substr(0, 16), second.substr(0, 16));
    EXPECT_EQ(first.find("example.com"), std::string::npos);
    // The host's length is sent in one byte. Sealing must refuse this name rather than cut it.
    request.destination.host = std::string(256, 'h');
    EXPECT_FALSE(vmess::seal_request(key, request, 1700000000));
}

std::string user_key(const char* uuid) {
    return vmess::command_key(vmess::parse_uuid(uuid).value());
}

// A fixed time passed to sealing and reading keeps the results independent of the machine's clock.
constexpr std::int64_t request_time = 1700000000;

// Reads `sealed` as a server receiving it one byte at a time: Incomplete until
// the last byte of the header, whatever follows it.
vmess::RequestRead read_bytewise(std::string_view key, const std::string& sealed,
                                 std::size_t header_size) {
    // Each call starts again from the first byte with a longer prefix, as the reader is a plain
    // function that keeps nothing between calls.
    for (std::size_t have = 0; have < header_size; ++have) {
        auto read =
            vmess::read_request(key, std::string_view(sealed).substr(0, have), request_time);
        if (read.status != vmess::RequestStatus::Incomplete) {
            ADD_FAILURE() << "status " << static_cast<int>(read.status) << " after " << have
                          << " bytes: " << read.reason;
            // Returning the unexpected result right away lets the caller's own check of the status
            // fail with its reason.
            return read;
        }
    }
    return vmess::read_request(key, sealed, request_time);
}

TEST(Vmess, ServerReadsEveryRequestTheClientSeals) {
    auto key = user_key("b831381d-6324-4d53-ad4f-8cda48b30811");
    // The three address types, with the shortest and the longest name that can be encoded.
    const std::vector<Destination> destinations = {{"198.51.100.7", 80},
                                                   {"2001:db8::1", 443},
                                                   {"example.com", 65535},
                                                   {"h", 1},
                                                   {std::string(255, 'n'), 8080}};
    for (auto security : all_securities) {
        for (auto command : {vmess::Command::Tcp, vmess::Command::Udp}) {
            for (const auto& destination : destinations) {
                SCOPED_TRACE(std::to_string(static_cast<int>(security)) + " " +
                             std::to_string(static_cast<int>(command)) + " " +
                             destination.text().substr(0, 40));
                auto request = vmess::make_request(security, command, destination);
                auto sealed = vmess::seal_request(key, request, request_time).value();
                auto size = sealed.size();
                // The first body chunk may arrive together with the header. Its bytes must not be
                // counted in read.size, which is where the body's reader takes over.
                auto followed = sealed + "first chunk";
                for (const auto& read : {vmess::read_request(key, followed, request_time),
                                         read_bytewise(key, followed, size)}) {
                    // The remaining fields mean something only for a complete read, so this one is
                    // an ASSERT.
                    ASSERT_EQ(read.status, vmess::RequestStatus::Complete) << read.reason;
                    EXPECT_EQ(read.size, size);
                    EXPECT_EQ(read.request.security, security);
                    EXPECT_EQ(read.request.command, command);
                    EXPECT_EQ(read.request.destination, destination);
                    EXPECT_EQ(read.request.body_key, request.body_key);
                    EXPECT_EQ(read.request.body_iv, request.body_iv);
                    EXPECT_EQ(read.request.response_check, request.response_check);
                }
            }
        }
    }
}

// Each request pads its header with 0 to 15 random bytes: enough requests
// bring every length, and each reads back.
TEST(Vmess, ServerReadsRequestsOfEveryPaddingLength) {
    auto key = user_key("b831381d-6324-4d53-ad4f-8cda48b30811");
    auto request =
        vmess::make_request(vmess::Security::Aes128Gcm, vmess::Command::Tcp, {"10.0.0.1", 53});
    std::set<std::size_t> sizes;
    // Stops as soon as 16 different sizes were seen. With equally likely lengths, 400 tries miss
    // one of them with a chance of about one in ten billion, so the limit hardly ever fails the
    // test by bad luck.
    for (int i = 0; i < 400 && sizes.size() < 16; ++i) {
        auto sealed = vmess::seal_request(key, request, request_time).value();
        auto read = vmess::read_request(key, sealed, request_time);
        ASSERT_EQ(read.status, vmess::RequestStatus::Complete)
            << sealed.size() << ": " << read.reason;
        EXPECT_EQ(read.request.destination, request.destination);
        // The request is the same each time, so the sealed size varies with the padding alone.
        sizes.insert(sealed.size());
    }
    EXPECT_EQ(sizes.size(), 16u);
}

TEST(Vmess, ServerRefusesOtherUsersTamperedAndMistimedRequests) {
    auto key = user_key("b831381d-6324-4d53-ad4f-8cda48b30811");
    auto request =
        vmess::make_request(vmess::Security::Aes128Gcm, vmess::Command::Tcp, {"example.com", 443});
    auto sealed = vmess::seal_request(key, request, request_time).value();
    // Besides the status, the reason has to contain the given words, which ties each refusal to
    // the check that is meant to catch it.
    auto expect_refused = [&](std::string_view used_key, const std::string& input, std::int64_t now,
                              const std::string& reason) {
        auto read = vmess::read_request(used_key, input, now);
        EXPECT_EQ(read.status, vmess::RequestStatus::Refused);
        EXPECT_NE(read.reason.find(reason), std::string::npos) << read.reason;
    };

    expect_refused(user_key("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"), sealed, request_time,
                   "not this user's");
    // The auth id alone tells a stranger: the server need not wait for more.
    expect_refused(user_key("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"), sealed.substr(0, 16),
                   request_time, "not this user's");

    struct Part {
        std::string name;
        std::size_t start, end;
        std::string reason;
    };
    // Ranges are half open. The sealed length takes 18 bytes, 2 of length and 16 of tag. A damaged
    // nonce shows up as a length failure, because the length is the first thing opened with it.
    const std::vector<Part> parts = {
        {"auth id", 0, 16, "not this user's"},
        {"sealed length", 16, 34, "length failed authentication"},
        {"connection nonce", 34, 42, "length failed authentication"},
        {"sealed header", 42, sealed.size(), "header failed authentication"},
    };
    for (const auto& part : parts) {
        for (auto at = part.start; at < part.end; ++at) {
            SCOPED_TRACE(part.name + " byte " + std::to_string(at));
            auto tampered = sealed;
            // One bit is flipped in a fresh copy for each position, so no byte of the request,
            // tags included, can change unnoticed.
            tampered[at] ^= 0x20;
            expect_refused(key, tampered, request_time, part.reason);
        }
    }

    struct Timing {
        std::int64_t offset;
        bool accepted;
    };
    // The window is 120 seconds either way with both ends included: 120 is accepted and 121 is
    // not. The last case lies about 32 years back, to test a very large difference.
    for (auto timing : {Timing{-121, false}, Timing{-120, true}, Timing{120, true},
                        Timing{121, false}, Timing{-1'000'000'000, false}}) {
        SCOPED_TRACE(timing.offset);
        // The time is sealed into the request, and the server's clock stays at request_time, so
        // the offset is exactly the difference the server sees.
        auto mistimed = vmess::seal_request(key, request, request_time + timing.offset).value();
        auto read = vmess::read_request(key, mistimed, request_time);
        if (timing.accepted)
            EXPECT_EQ(read.status, vmess::RequestStatus::Complete) << read.reason;
        else
            expect_refused(key, mistimed, request_time,
                           timing.offset < 0 ? "behind this server's clock"
                                             : "ahead of this server's clock");
    }

    // The cuts are nothing at all, one byte short of the auth id, one short of the nonce's end at
    // 42, and one short of the whole request. None of them may be refused yet.
    for (std::size_t cut : {std::size_t{0}, std::size_t{15}, std::size_t{41}, sealed.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(vmess::read_request(key, sealed.substr(0, cut), request_time).status,
                  vmess::RequestStatus::Incomplete);
    }
}

// The 32-bit FNV-1a hash: XOR the byte in, then multiply, with the product wrapping modulo 2^32.
// It is written out here so that the headers below don't depend on the code under test.
std::uint32_t fnv1a(std::string_view data) {
    std::uint32_t hash = 2166136261u;
    // Reading the bytes as unsigned matters: a signed char such as 0xbb would be extended with
    // ones and spoil the upper bits of the hash.
    for (unsigned char c : data) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

// A header as a client lays it out, before its checksum: [version][IV][key]
// [check][options][padding size << 4 | security][reserved][command][port][address].
std::string plain_header(std::uint8_t version, std::uint8_t options, std::uint8_t padding_security,
                         std::uint8_t command, const std::string& address) {
    std::string header(1, static_cast<char>(version));
    // The IV comes before the key, both 16 bytes. Different letters make a swap of the two
    // visible.
    header += std::string(16, 'i') + std::string(16, 'k');
    // The check byte is 0x5a and the port 0x01 0xbb, which is 443. With these the fixed part is 40
    // bytes, and the address starts with its type byte.
    header += {'\x5a', static_cast<char>(options), static_cast<char>(padding_security),
               '\0',   static_cast<char>(command), '\x01',
               '\xbb'};
    return header + address;
}

// Appends the hash of all the bytes given, high byte first. Padding has to be added before this
// call, since the checksum covers it.
std::string with_checksum(std::string header) {
    auto sum = fnv1a(header);
    for (int shift = 24; shift >= 0; shift -= 8)
        header += static_cast<char>((sum >> shift) & 0xff);
    return header;
}

TEST(Vmess, ServerRefusesMalformedHeadersThatAuthenticate) {
    auto key = user_key("b831381d-6324-4d53-ad4f-8cda48b30811");
    // Type 2, length 11 and the name make 13 bytes. The literal is split because "\x0b" would
    // otherwise take in the "e" that follows it.
    const std::string name("\x02\x0b"
                           "example.com",
                           13);
    const std::string ipv4("\x01\xc6\x33\x64\x07", 5);
    struct Case {
        std::string name;
        std::string header;
        std::string reason; // empty: read
    };
    // Except in "wrong checksum" and "empty", the checksum matches the bytes before it, so a
    // refusal comes from the field named. 0x23 means 2 bytes of padding and security 3: with "pp"
    // it is read, without them the lengths don't match. Options 0x15 are reported in decimal, as
    // 21. "too short" has a matching checksum too, but is refused for being far smaller than a
    // header.
    const std::vector<Case> cases = {
        {"a name", with_checksum(plain_header(1, 5, 0x03, 1, name)), ""},
        {"padding", with_checksum(plain_header(1, 5, 0x23, 1, ipv4) + "pp"), ""},
        {"version 2", with_checksum(plain_header(2, 5, 0x03, 1, name)), "version 2"},
        {"authenticated lengths", with_checksum(plain_header(1, 0x15, 0x03, 1, name)),
         "options 21"},
        {"no masking", with_checksum(plain_header(1, 1, 0x03, 1, name)), "options 1"},
        {"legacy security", with_checksum(plain_header(1, 5, 0x02, 1, name)), "security 2"},
        {"security 6", with_checksum(plain_header(1, 5, 0x06, 1, name)), "security 6"},
        {"mux command", with_checksum(plain_header(1, 5, 0x03, 3, name)), "command 3"},
        {"address type 4", with_checksum(plain_header(1, 5, 0x03, 1, "\x04" + ipv4.substr(1))),
         "address type 4"},
        {"empty name", with_checksum(plain_header(1, 5, 0x03, 1, std::string("\x02\0", 2))),
         "empty host"},
        {"padding missing", with_checksum(plain_header(1, 5, 0x23, 1, ipv4)), "do not match"},
        {"bytes beyond the padding", with_checksum(plain_header(1, 5, 0x03, 1, ipv4) + "x"),
         "do not match"},
        {"address cut", with_checksum(plain_header(1, 5, 0x03, 1, ipv4.substr(0, 3))),
         "do not match"},
        {"wrong checksum", plain_header(1, 5, 0x03, 1, name) + "sum!", "checksum"},
        {"too short", with_checksum("\x01"), "checksum"},
        {"empty", "", "checksum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // seal_header seals any bytes with valid tags, so the reader gets past authentication and
        // has to judge the contents themselves.
        auto sealed = vmess::seal_header(key, c.header, request_time);
        auto read = vmess::read_request(key, sealed, request_time);
        if (c.reason.empty()) {
            ASSERT_EQ(read.status, vmess::RequestStatus::Complete) << read.reason;
            EXPECT_EQ(read.size, sealed.size());
            // The three values come from plain_header, which shows that the fields were taken from
            // the right offsets for a name and for an IPv4 address with padding.
            EXPECT_EQ(read.request.response_check, 0x5a);
            EXPECT_EQ(read.request.destination.port, 443);
            EXPECT_EQ(read.request.body_key, std::string(16, 'k'));
        } else {
            EXPECT_EQ(read.status, vmess::RequestStatus::Refused);
            EXPECT_NE(read.reason.find(c.reason), std::string::npos) << read.reason;
        }
    }
    // The largest header is 40 fixed bytes, 2 for address type and name length, 255 of name, 15 of
    // padding and 4 of checksum, 316 in all. With 5 in place of 4 this is one byte more, and the
    // length alone is enough to refuse it.
    auto oversized = vmess::seal_header(key, std::string(40 + 2 + 255 + 15 + 5, 'x'), request_time);
    auto read = vmess::read_request(key, oversized, request_time);
    EXPECT_EQ(read.status, vmess::RequestStatus::Refused);
    EXPECT_NE(read.reason.find("more than a header holds"), std::string::npos) << read.reason;
}

} // namespace
} // namespace vortan::wire
