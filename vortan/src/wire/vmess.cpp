/*
 * Implements both ends of VMess with AEAD headers, and the masked chunks that carry the body. A
 * client builds a Request with make_request, sends it through seal_request and gives the same
 * Request to a ResponseReader; a server opens it with read_request and answers with
 * seal_response_header. The request header is sealed under keys derived from the user's command
 * key, the response under keys hashed from the random body key and IV which that header carries.
 * ChunkWriter and ChunkReader each own a ChunkCipher whose counter and mask position advance with
 * the chunks, so a direction needs its own object and its chunks in order.
 */
#include "wire/vmess.h"

#include "ascii_case.h"
#include "wire/aead_cipher.h"
#include "wire/fetched_algorithms.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <boost/crc.hpp>
#include <openssl/evp.h>
#include <stdexcept>
#include <vector>

namespace vortan::wire::vmess {

namespace {

[[noreturn]] void crypto_failure(const char* what) {
    throw std::runtime_error(std::string("OpenSSL failed to ") + what);
}

const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// Returns the raw digest, as long as the algorithm makes it: 16 bytes for MD5, 32 for SHA-256.
std::string digest(const EVP_MD* md, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!EVP_Digest(data.data(), data.size(), out, &size, md, nullptr))
        crypto_failure("hash");
    return std::string(reinterpret_cast<char*>(out), size);
}

// SHA-256 on one context kept for a whole derivation: a key takes up to
// sixteen hashes, a connection five keys.
class Sha256 {
public:
    Sha256() : context_(EVP_MD_CTX_new()) {
        if (!context_)
            crypto_failure("set up SHA-256");
    }
    ~Sha256() { EVP_MD_CTX_free(context_); }
    // A copy would hold the same context and free it a second time.
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Hashes both parts as one message without joining them in memory. The init call drops what an
    // earlier hash left in the context, so one object serves many hashes, one after the other.
    std::string operator()(std::string_view first, std::string_view second = {}) {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (EVP_DigestInit_ex2(context_, fetched::sha256(), nullptr) != 1 ||
            EVP_DigestUpdate(context_, first.data(), first.size()) != 1 ||
            EVP_DigestUpdate(context_, second.data(), second.size()) != 1 ||
            EVP_DigestFinal_ex(context_, out, &size) != 1)
            crypto_failure("hash");
        return std::string(reinterpret_cast<char*>(out), size);
    }

private:
    EVP_MD_CTX* context_;
};

// H_0 is SHA-256; H_i is HMAC with H_{i-1} as its hash and keys[i-1] as its key.
// `prefix` goes before `message`: it saves copying the message behind each pad.
std::string nested_hash(Sha256& sha256, const std::vector<std::string_view>& keys,
                        std::size_t level, std::string_view prefix, std::string_view message) {
    if (level == 0)
        return sha256(prefix, message);
    constexpr std::size_t block = 64;
    auto key = keys[level - 1];
    // HMAC's rule for long keys: one above the 64-byte block is replaced by its hash, here taken
    // with the level below. A shorter key is used as it is, and both are then filled up with
    // zeros.
    std::string padded =
        key.size() > block ? nested_hash(sha256, keys, level - 1, {}, key) : std::string(key);
    padded.resize(block, '\0');
    std::string inner(block, '\0');
    std::string outer(block, '\0');
    for (std::size_t i = 0; i < block; ++i) {
        inner[i] = static_cast<char>(padded[i] ^ 0x36);
        outer[i] = static_cast<char>(padded[i] ^ 0x5c);
    }
    // The prefix holds the pads of the levels above, so this level's pad goes in front of them and
    // the message stays last.
    inner += prefix;
    // Each level calls the one below twice, so the work doubles per key: four keys of at most 64
    // bytes cost 2^4 = 16 runs of SHA-256.
    auto inner_hash = nested_hash(sha256, keys, level - 1, inner, message);
    return nested_hash(sha256, keys, level - 1, outer, inner_hash);
}

// One AEAD key; the nonce is given per call.
class AeadKey {
public:
    // Loads the key alone; the nonce is null and the direction -1, which leaves it open, so seal
    // and open can reuse the prepared key. OpenSSL gets a pointer without a length: the key has to
    // hold 32 bytes for ChaCha20-Poly1305 and 16 for AES-128-GCM. Security::None would select AES
    // here, so callers sort it out beforehand.
    AeadKey(Security security, std::string_view key) : context_(EVP_CIPHER_CTX_new()) {
        const EVP_CIPHER* cipher = security == Security::Chacha20Poly1305
                                       ? fetched::chacha20_poly1305()
                                       : fetched::aes_128_gcm();
        if (!context_ ||
            EVP_CipherInit_ex(context_, cipher, nullptr, bytes_of(key), nullptr, -1) != 1)
            crypto_failure("set up the cipher");
    }
    ~AeadKey() { EVP_CIPHER_CTX_free(context_); }
    AeadKey(const AeadKey&) = delete;
    AeadKey& operator=(const AeadKey&) = delete;

    // Appends the ciphertext and then the tag to `out`. The nonce has to point to 12 bytes, the
    // default length for both ciphers.
    void seal(const unsigned char* nonce, std::string_view aad, std::string_view plain,
              std::string& out) {
        auto start = out.size();
        // This may move the buffer, so `plain` must not be a view into `out`.
        out.resize(start + plain.size() + tag_size);
        auto* target = reinterpret_cast<unsigned char*>(out.data() + start);
        int written = 0;
        int ignored = 0;
        // The null cipher and key keep those set by the constructor. A null output pointer marks
        // bytes as associated data: the tag covers them, but nothing is written for them.
        if (EVP_CipherInit_ex(context_, nullptr, nullptr, nullptr, nonce, 1) != 1 ||
            (!aad.empty() && EVP_CipherUpdate(context_, nullptr, &ignored, bytes_of(aad),
                                              static_cast<int>(aad.size())) != 1) ||
            EVP_CipherUpdate(context_, target, &written, bytes_of(plain),
                             static_cast<int>(plain.size())) != 1 ||
            EVP_CipherFinal_ex(context_, target + written, &ignored) != 1 ||
            EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_AEAD_GET_TAG, tag_size, target + plain.size()) !=
                1)
            crypto_failure("encrypt");
    }

    // Writes sealed.size() - tag_size bytes to `plain_out`; false when the tag does not match.
    bool open(const unsigned char* nonce, std::string_view aad, std::string_view sealed,
              char* plain_out) {
        if (sealed.size() < tag_size)
            return false;
        auto size = sealed.size() - tag_size;
        // Copied because the control call takes a pointer to mutable bytes.
        std::string tag(sealed.substr(size));
        auto* target = reinterpret_cast<unsigned char*>(plain_out);
        int written = 0;
        int ignored = 0;
        // The plain bytes are written before the final call compares the tag, so on false the
        // caller has to discard what is in `plain_out`.
        return EVP_CipherInit_ex(context_, nullptr, nullptr, nullptr, nonce, 0) == 1 &&
               (aad.empty() || EVP_CipherUpdate(context_, nullptr, &ignored, bytes_of(aad),
                                                static_cast<int>(aad.size())) == 1) &&
               EVP_CipherUpdate(context_, target, &written, bytes_of(sealed),
                                static_cast<int>(size)) == 1 &&
               EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_AEAD_SET_TAG, tag_size, tag.data()) == 1 &&
               EVP_CipherFinal_ex(context_, target + written, &ignored) == 1;
    }

    static constexpr std::size_t tag_size = 16;

private:
    EVP_CIPHER_CTX* context_;
};

// Seals a single message with AES-128-GCM. The keys and nonces come from derive and are 32 bytes
// long: the key is cut to its first 16, and the cipher reads the first 12 of the nonce.
std::string seal_once(std::string_view key, std::string_view nonce, std::string_view aad,
                      std::string_view plain) {
    AeadKey aead(Security::Aes128Gcm, key.substr(0, 16));
    std::string out;
    aead.seal(bytes_of(nonce), aad, plain, out);
    return out;
}

std::optional<std::string> open_once(std::string_view key, std::string_view nonce,
                                     std::string_view aad, std::string_view sealed) {
    // Without this test the size of `plain` below would wrap around for input shorter than a tag.
    if (sealed.size() < AeadKey::tag_size)
        return std::nullopt;
    AeadKey aead(Security::Aes128Gcm, key.substr(0, 16));
    std::string plain(sealed.size() - AeadKey::tag_size, '\0');
    if (!aead.open(bytes_of(nonce), aad, sealed, plain.data()))
        return std::nullopt;
    return plain;
}

// 32-bit FNV-1a: XOR first, then multiply, with overflow wrapping modulo 2^32 as the algorithm
// expects. Reading the bytes as unsigned keeps those above 0x7f from being sign-extended.
std::uint32_t fnv1a(std::string_view data) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : data) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

void append_u16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value & 0xff);
}

// Highest byte first: 0x01020304 is written as 01 02 03 04.
void append_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xff);
}

// Stretches the body key to the 32 bytes ChaCha20 needs: its MD5, followed by the MD5 of that
// digest.
std::string chacha_key(std::string_view key) {
    auto first = digest(fetched::md5(), key);
    return first + digest(fetched::md5(), first);
}

// Bits of the request header's option byte. seal_request sets both and parse_header accepts
// nothing else, so the byte is 0x01 | 0x04 = 5.
constexpr std::uint8_t option_chunk_stream = 0x01;
constexpr std::uint8_t option_chunk_masking = 0x04;

} // namespace

// Differs from the SOCKS5 form in two ways: the port is left out, since VMess writes it before the
// address, and a name has type 2 and IPv6 type 3, where SOCKS5 has 3 and 4.
std::optional<std::string> encode_address(const Destination& destination) {
    std::string out;
    unsigned char raw[16];
    if (::inet_pton(AF_INET, destination.host.c_str(), raw) == 1) {
        out += '\x01';
        out.append(reinterpret_cast<const char*>(raw), 4);
    } else if (::inet_pton(AF_INET6, destination.host.c_str(), raw) == 1) {
        out += '\x03';
        out.append(reinterpret_cast<const char*>(raw), 16);
    } else {
        if (destination.host.empty() || destination.host.size() > 255)
            return std::nullopt;
        out += '\x02';
        out += static_cast<char>(destination.host.size());
        out += destination.host;
    }
    return out;
}

// One direction: the AEAD (none for Security::None), the chunk count and the
// stream of size masks.
class ChunkCipher {
public:
    // The IV has to hold at least 12 bytes, as next_nonce copies up to byte 11. With
    // Security::None there is no AEAD, but the masks are drawn all the same because chunk sizes
    // are masked in that mode too.
    ChunkCipher(Security security, std::string_view key, std::string_view iv) : iv_(iv) {
        if (security == Security::Chacha20Poly1305)
            aead_.emplace(security, chacha_key(key));
        else if (security == Security::Aes128Gcm)
            aead_.emplace(security, key);
        grow_masks();
    }

    std::size_t overhead() const { return aead_ ? AeadKey::tag_size : 0; }

    // Takes two bytes of the mask stream. Writer and reader each have to draw exactly one mask per
    // chunk; one too many or too few and the sizes that follow are misread.
    std::uint16_t next_mask() {
        if (mask_offset_ + 2 > masks_.size())
            grow_masks();
        auto value =
            static_cast<std::uint16_t>(static_cast<std::uint8_t>(masks_[mask_offset_]) << 8 |
                                       static_cast<std::uint8_t>(masks_[mask_offset_ + 1]));
        mask_offset_ += 2;
        return value;
    }

    void seal(std::string_view plain, std::string& out) {
        if (!aead_) {
            out += plain;
            return;
        }
        auto nonce = next_nonce();
        aead_->seal(nonce.data(), {}, plain, out);
    }

    // The counter moves on even when the tag does not match, so a failed chunk cannot be tried
    // again. `plain_out` needs room for the sealed size less overhead().
    bool open(std::string_view sealed, char* plain_out) {
        if (!aead_) {
            std::copy(sealed.begin(), sealed.end(), plain_out);
            return true;
        }
        auto nonce = next_nonce();
        return aead_->open(nonce.data(), {}, sealed, plain_out);
    }

private:
    // The chunk count in two bytes, highest first, then bytes 2 to 11 of the IV. The first chunk
    // has count 0, and chunk 258 has a nonce that starts with 01 02.
    std::array<unsigned char, 12> next_nonce() {
        std::array<unsigned char, 12> nonce;
        nonce[0] = static_cast<unsigned char>(count_ >> 8);
        nonce[1] = static_cast<unsigned char>(count_ & 0xff);
        std::copy(iv_.begin() + 2, iv_.begin() + 12, nonce.begin() + 2);
        ++count_;
        return nonce;
    }

    // SHAKE-128 output of twice the length starts with the shorter one: a longer
    // squeeze continues the same mask stream. Most connections carry a few
    // chunks, so the first squeeze is small; doubling keeps long ones cheap.
    void grow_masks() {
        // The first call draws 256 bytes, enough for 128 chunks, the second 512. The whole output
        // is drawn anew, and since its first half equals the old one, mask_offset_ stays valid.
        std::size_t size = std::max<std::size_t>(256, masks_.size() * 2);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        EVP_MD_CTX_free);
        std::string out(size, '\0');
        if (!context || EVP_DigestInit_ex(context.get(), fetched::shake128(), nullptr) != 1 ||
            EVP_DigestUpdate(context.get(), iv_.data(), iv_.size()) != 1 ||
            EVP_DigestFinalXOF(context.get(), reinterpret_cast<unsigned char*>(out.data()),
                               out.size()) != 1)
            crypto_failure("draw size masks");
        masks_ = std::move(out);
    }

    std::string iv_;
    std::optional<AeadKey> aead_;
    std::uint16_t count_ = 0;
    std::string masks_;
    std::size_t mask_offset_ = 0;
};

// Case does not matter, and "auto" means AES-128-GCM whatever the hardware. An unknown name gives
// nothing, so the caller can tell it from "none".
std::optional<Security> security_from_name(std::string_view name) {
    std::string lower = ascii_lower(name);
    if (lower == "auto" || lower == "aes-128-gcm")
        return Security::Aes128Gcm;
    if (lower == "chacha20-poly1305")
        return Security::Chacha20Poly1305;
    if (lower == "none")
        return Security::None;
    return std::nullopt;
}

// Turns the 36-character text into 16 raw bytes, the form that command_key hashes.
std::optional<std::string> parse_uuid(std::string_view text) {
    if (text.size() != 36)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        // The dashes stand at fixed places and the groups between them have even lengths, so a
        // pair of digits does not straddle a dash and i + 1 stays inside the text.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        auto value = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            c = ascii_lower(c);
            return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        };
        int high = value(text[i]);
        int low = value(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // 'a' and '7' give 10 << 4 | 7 = 0xa7.
        out += static_cast<char>(high << 4 | low);
        i += 2;
    }
    return out;
}

// Hashes the raw uuid followed by a text fixed by the protocol. Both ends need the same text to
// arrive at the same key, so it must not change.
std::string command_key(std::string_view uuid) {
    return digest(fetched::md5(), std::string(uuid) + "c48619fe-8f02-49e0-b9e9-edf763e17e21");
}

// The root label is the innermost HMAC key and the last path entry the outermost, so the order of
// the path matters; `key` is the message they hash. The result is 32 bytes, of which callers use
// the first 16 as a key or the first 12 as a nonce.
std::string derive(std::string_view key, std::initializer_list<std::string_view> path) {
    std::vector<std::string_view> keys{"VMess AEAD KDF"};
    keys.insert(keys.end(), path.begin(), path.end());
    Sha256 sha256;
    return nested_hash(sha256, keys, keys.size(), {}, key);
}

// One draw of 33 random bytes is cut into two 16-byte values and a single byte. The Request has to
// be kept until the answer is read, since ResponseReader takes its keys and the expected check
// byte from it.
Request make_request(Security security, Command command, const Destination& destination) {
    auto random = shadowsocks::random_bytes(33);
    return Request{security,
                   command,
                   destination,
                   random.substr(0, 16),
                   random.substr(16, 16),
                   static_cast<std::uint8_t>(random[32])};
}

namespace {

// AES-128-ECB of one 16-byte block with the auth id's key.
std::string crypt_auth_id(std::string_view command_key, std::string_view block, bool encrypt) {
    auto id_key = derive(command_key, {"AES Auth ID Encryption"}).substr(0, 16);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    // One block in has to give one block out. With padding on, encryption would add a second block
    // and decryption would hold this one back; with it off, the update call delivers all 16 bytes
    // and no final call is needed.
    std::string out(16, '\0');
    int written = 0;
    if (!context ||
        EVP_CipherInit_ex(context.get(), fetched::aes_128_ecb(), nullptr, bytes_of(id_key), nullptr,
                          encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
        EVP_CipherUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                         bytes_of(block), 16) != 1)
        crypto_failure(encrypt ? "seal the auth id" : "open the auth id");
    return out;
}

struct RequestHeaderKeys {
    std::string length_key, length_nonce, key, nonce;
};

// The auth id and the connection nonce are part of each path, so the results change from request
// to request while the command key stays the same. The length and the header get separate keys and
// nonces.
RequestHeaderKeys request_header_keys(std::string_view command_key, std::string_view auth_id,
                                      std::string_view connection_nonce) {
    return {derive(command_key, {"VMess Header AEAD Key_Length", auth_id, connection_nonce}),
            derive(command_key, {"VMess Header AEAD Nonce_Length", auth_id, connection_nonce}),
            derive(command_key, {"VMess Header AEAD Key", auth_id, connection_nonce}),
            derive(command_key, {"VMess Header AEAD Nonce", auth_id, connection_nonce})};
}

// The counterpart of append_u32, highest byte first; `bytes` has to hold at least four.
std::uint32_t read_u32(std::string_view bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = value << 8 | static_cast<std::uint8_t>(bytes[i]);
    return value;
}

constexpr std::size_t auth_id_size = 16;
constexpr std::size_t connection_nonce_size = 8;
// The 2-byte length with its tag is 18 bytes, which makes the prefix below 16 + 18 + 8 = 42.
constexpr std::size_t sealed_request_length_size = 2 + AeadKey::tag_size;
// What comes before the sealed header.
constexpr std::size_t request_prefix_size =
    auth_id_size + sealed_request_length_size + connection_nonce_size;
// Version, IV, key, check, options, padding and security, reserved, command, port.
constexpr std::size_t header_fixed_size = 1 + 16 + 16 + 1 + 1 + 1 + 1 + 1 + 2;
// The 40 fixed bytes, a type and a name length, the longest name, the most padding and the
// checksum: 316 bytes.
constexpr std::size_t header_largest_size = header_fixed_size + 2 + 255 + 15 + 4;

} // namespace

std::optional<std::string> seal_request(std::string_view command_key, const Request& request,
                                        std::int64_t now) {
    auto address = encode_address(request.destination);
    if (!address)
        return std::nullopt;
    // The first byte chooses how much padding to add, 0 to 15 bytes, and the other fifteen are the
    // supply it is cut from.
    auto random = shadowsocks::random_bytes(1 + 15);
    auto padding_size = static_cast<std::uint8_t>(random[0]) % 16;

    std::string header;
    header += '\x01';
    header += request.body_iv;
    header += request.body_key;
    header += static_cast<char>(request.response_check);
    header += static_cast<char>(option_chunk_stream | option_chunk_masking);
    // Two values share the byte: 7 bytes of padding with a security value of 3 give 0x73.
    header += static_cast<char>(padding_size << 4 | static_cast<std::uint8_t>(request.security));
    header += '\0';
    header += static_cast<char>(request.command);
    append_u16(header, request.destination.port);
    header += *address;
    header += random.substr(1, padding_size);
    // The checksum covers all the bytes before it. It is computed as an argument, so before
    // append_u32 begins to change the header.
    append_u32(header, fnv1a(header));
    return seal_header(command_key, header, now);
}

// Writes the auth id, the sealed length, the connection nonce and the sealed header, in that
// order. The header's size has to fit 16 bits; one from seal_request has at most 316 bytes.
std::string seal_header(std::string_view command_key, std::string_view header, std::int64_t now) {
    auto random = shadowsocks::random_bytes(4 + connection_nonce_size);
    // The auth id before encryption: 8 bytes of time, 4 random bytes and the CRC-32 of those 12.
    // The random bytes tell apart requests made within the same second.
    std::string id;
    for (int shift = 56; shift >= 0; shift -= 8)
        id += static_cast<char>((static_cast<std::uint64_t>(now) >> shift) & 0xff);
    id += random.substr(0, 4);
    boost::crc_32_type crc;
    crc.process_bytes(id.data(), id.size());
    append_u32(id, crc.checksum());
    auto auth_id = crypt_auth_id(command_key, id, true);

    auto connection_nonce = random.substr(4, connection_nonce_size);
    std::string length;
    append_u16(length, static_cast<std::uint16_t>(header.size()));
    // Derived from the encrypted auth id, because that is the form the receiver finds on the wire.
    auto keys = request_header_keys(command_key, auth_id, connection_nonce);
    std::string out = auth_id;
    // The auth id is also the associated data, so a sealed length or header does not open behind a
    // different id.
    out += seal_once(keys.length_key, keys.length_nonce, auth_id, length);
    out += connection_nonce;
    out += seal_once(keys.key, keys.nonce, auth_id, header);
    return out;
}

namespace {

RequestRead refuse(std::string reason) {
    RequestRead read;
    read.status = RequestStatus::Refused;
    read.reason = std::move(reason);
    return read;
}

// The opened header: [version 1][IV][key][check][options][padding size << 4 |
// security][reserved][command][port][address][padding][FNV-1a of all before].
RequestRead parse_header(std::string_view header) {
    // The size test comes first: it keeps the subtraction from wrapping, and its minimum of 40 + 4
    // = 44 bytes covers the fixed fields, the address type at 40 and a name's length at 41, all
    // read below without further checks.
    if (header.size() < header_fixed_size + 4 ||
        fnv1a(header.substr(0, header.size() - 4)) != read_u32(header.substr(header.size() - 4)))
        return refuse("the request header's checksum does not match");
    auto byte = [&](std::size_t at) {
        return static_cast<std::uint8_t>(header[at]);
    };
    if (byte(0) != 1)
        return refuse("the request header has version " + std::to_string(byte(0)) + ", not 1");
    RequestRead read;
    read.request.body_iv = std::string(header.substr(1, 16));
    read.request.body_key = std::string(header.substr(17, 16));
    read.request.response_check = byte(33);
    constexpr std::uint8_t spoken = option_chunk_stream | option_chunk_masking;
    if (byte(34) != spoken)
        return refuse("the request asks for options " + std::to_string(byte(34)) +
                      "; this server speaks masked chunk streams (5) only");
    auto security = byte(35) & 0x0f;
    // This range test relies on the accepted values lying side by side in the enum, from Aes128Gcm
    // to None. A value added between them would be accepted here as well.
    if (security < static_cast<std::uint8_t>(Security::Aes128Gcm) ||
        security > static_cast<std::uint8_t>(Security::None))
        return refuse("the request asks for security " + std::to_string(security) +
                      ", which this server does not speak");
    read.request.security = static_cast<Security>(security);
    std::size_t padding_size = byte(35) >> 4;
    // Byte 36, the reserved one, is passed over.
    auto command = byte(37);
    if (command != static_cast<std::uint8_t>(Command::Tcp) &&
        command != static_cast<std::uint8_t>(Command::Udp))
        return refuse("the request has command " + std::to_string(command) +
                      ", neither TCP (1) nor UDP (2)");
    read.request.command = static_cast<Command>(command);
    read.request.destination.port = static_cast<std::uint16_t>(byte(38) << 8 | byte(39));

    auto address_type = byte(header_fixed_size);
    std::size_t host_start = header_fixed_size + 1;
    std::size_t host_size = 0;
    if (address_type == 1) {
        host_size = 4;
    } else if (address_type == 3) {
        host_size = 16;
    } else if (address_type == 2) {
        host_size = byte(host_start);
        // The length byte itself is not part of the host, which now starts at offset 42.
        ++host_start;
        if (host_size == 0)
            return refuse("the request names an empty host");
    } else {
        return refuse("the request has address type " + std::to_string(address_type) +
                      ", none of 1, 2, 3");
    }
    // The parts have to fill the header exactly: an 11-byte name with 5 bytes of padding needs 42
    // + 11 + 5 + 4 = 62. This also proves that the claimed host size lies within the header before
    // the host is cut out.
    if (host_start + host_size + padding_size + 4 != header.size())
        return refuse("the request header's " + std::to_string(header.size()) +
                      " bytes do not match its address and padding");
    auto host = header.substr(host_start, host_size);
    read.request.destination.host = address_type == 2 ? std::string(host) : address_text(host);
    read.status = RequestStatus::Complete;
    return read;
}

} // namespace

// Works on all bytes received so far and keeps nothing between calls, so each call starts again at
// the auth id. Each stage first checks that its bytes are there and returns a default result if
// not, which means a bad id or time is refused before the rest has arrived.
RequestRead read_request(std::string_view command_key, std::string_view received,
                         std::int64_t now) {
    if (received.size() < auth_id_size)
        return {};
    auto auth_id = received.substr(0, auth_id_size);
    auto id = crypt_auth_id(command_key, auth_id, false);
    boost::crc_32_type crc;
    crc.process_bytes(id.data(), 12);
    // Under another user's key the block decrypts to noise, and the CRC over its first 12 bytes
    // then almost surely differs from the last 4. This costs one key derivation, where the header
    // needs four more.
    if (crc.checksum() != read_u32(std::string_view(id).substr(12)))
        return refuse("the auth id is not this user's (is the uuid wrong?)");
    std::uint64_t sent = 0;
    for (int i = 0; i < 8; ++i)
        sent = sent << 8 | static_cast<std::uint8_t>(id[i]);
    // The distance in unsigned arithmetic: no time in the id can overflow it.
    auto ahead = static_cast<std::int64_t>(sent) > now;
    // Always the larger minus the smaller: a request sent at 1000 and read at 1130 is 130 seconds
    // behind.
    auto skew =
        ahead ? sent - static_cast<std::uint64_t>(now) : static_cast<std::uint64_t>(now) - sent;
    if (skew > static_cast<std::uint64_t>(max_time_skew))
        return refuse("the request's time is " + std::to_string(skew) + " seconds " +
                      (ahead ? "ahead of" : "behind") + " this server's clock, more than " +
                      std::to_string(max_time_skew) + " (is a clock wrong?)");

    if (received.size() < request_prefix_size)
        return {};
    // The nonce follows the sealed length, at offset 16 + 18 = 34, yet the keys that open the
    // length depend on it. That is why the whole 42-byte prefix has to be there first.
    auto connection_nonce =
        received.substr(auth_id_size + sealed_request_length_size, connection_nonce_size);
    auto keys = request_header_keys(command_key, auth_id, connection_nonce);
    auto length = open_once(keys.length_key, keys.length_nonce, auth_id,
                            received.substr(auth_id_size, sealed_request_length_size));
    if (!length)
        return refuse("the request header's length failed authentication");
    auto header_size = static_cast<std::size_t>(static_cast<std::uint8_t>((*length)[0]) << 8 |
                                                static_cast<std::uint8_t>((*length)[1]));
    // The length field could claim up to 65535 bytes, and without this limit the caller would go
    // on collecting them.
    if (header_size > header_largest_size)
        return refuse("the request header claims " + std::to_string(header_size) +
                      " bytes, more than a header holds");
    // A 62-byte header makes 42 + 62 + 16 = 120 bytes.
    auto total = request_prefix_size + header_size + AeadKey::tag_size;
    if (received.size() < total)
        return {};
    auto header = open_once(keys.key, keys.nonce, auth_id,
                            received.substr(request_prefix_size, header_size + AeadKey::tag_size));
    if (!header)
        return refuse("the request header failed authentication");
    auto read = parse_header(*header);
    // Set only for an accepted request; received bytes beyond this size are not part of the
    // header.
    if (read.status == RequestStatus::Complete)
        read.size = total;
    return read;
}

// Both ends can compute this from the request, so the response's key does not have to be sent.
// SHA-256 gives 32 bytes, and the first 16 are kept.
std::string response_key(std::string_view body_key) {
    return digest(fetched::sha256(), body_key).substr(0, 16);
}

std::string response_iv(std::string_view body_iv) {
    return digest(fetched::sha256(), body_iv).substr(0, 16);
}

namespace {

struct ResponseHeaderKeys {
    std::string length_key, length_nonce, key, nonce;
};

// Keys are derived from `key` and nonces from `iv`, each under its own label, so the two arguments
// must not change places.
ResponseHeaderKeys response_header_keys(std::string_view key, std::string_view iv) {
    return {derive(key, {"AEAD Resp Header Len Key"}), derive(iv, {"AEAD Resp Header Len IV"}),
            derive(key, {"AEAD Resp Header Key"}), derive(iv, {"AEAD Resp Header IV"})};
}

constexpr std::size_t sealed_length_size = 2 + AeadKey::tag_size;

} // namespace

std::string seal_response_header(const Request& request) {
    auto keys = response_header_keys(response_key(request.body_key), response_iv(request.body_iv));
    // The first byte repeats the check value from the request, which ResponseReader compares.
    // Sealed, the answer takes 2 + 16 for the length and 4 + 16 for the header, 38 bytes in all.
    std::string header{static_cast<char>(request.response_check), '\0', '\0', '\0'};
    std::string length;
    append_u16(length, static_cast<std::uint16_t>(header.size()));
    auto out = seal_once(keys.length_key, keys.length_nonce, {}, length);
    out += seal_once(keys.key, keys.nonce, {}, header);
    return out;
}

ChunkWriter::ChunkWriter(Security security, std::string_view key, std::string_view iv)
    : cipher_(std::make_unique<ChunkCipher>(security, key, iv)) {}
// Defined here because the unique_ptr needs the complete ChunkCipher to destroy it.
ChunkWriter::~ChunkWriter() = default;
ChunkWriter::ChunkWriter(ChunkWriter&&) noexcept = default;

// The size on the wire includes the tag: 100 plain bytes become 116 under an AEAD, and that number
// is XORed with the mask. It is cut to 16 bits, so callers have to limit `plain` beforehand.
void ChunkWriter::write_chunk(std::string_view plain, std::string& out) {
    auto size = plain.size() + cipher_->overhead();
    append_u16(out, static_cast<std::uint16_t>(size ^ cipher_->next_mask()));
    cipher_->seal(plain, out);
}

// Splits `plain` into chunks of at most max_chunk_payload. Empty input writes nothing, which
// matters because an empty chunk would tell the reader that the stream has ended.
void ChunkWriter::write(std::string_view plain, std::string& out) {
    out.reserve(out.size() + plain.size() +
                (plain.size() / max_chunk_payload + 1) * (2 + cipher_->overhead()));
    while (!plain.empty()) {
        auto size = std::min(plain.size(), max_chunk_payload);
        write_chunk(plain.substr(0, size), out);
        plain.remove_prefix(size);
    }
}

// A datagram has to stay in one chunk to keep its bounds, so one that is too large is refused, not
// split. An empty one is refused because its chunk would read as the end of the stream.
bool ChunkWriter::write_packet(std::string_view plain, std::string& out) {
    if (plain.empty() || plain.size() + cipher_->overhead() > max_sealed_chunk)
        return false;
    write_chunk(plain, out);
    return true;
}

// The end mark is a chunk without payload: a masked size and a tag, or the size alone with
// Security::None. Nothing may be written after it, since ChunkReader fails on data that follows.
void ChunkWriter::finish(std::string& out) {
    write_chunk({}, out);
}

ChunkReader::ChunkReader(Security security, std::string_view key, std::string_view iv)
    : cipher_(std::make_unique<ChunkCipher>(security, key, iv)) {}
ChunkReader::~ChunkReader() = default;

bool ChunkReader::fail(std::string why) {
    // A nonempty error_ is what keeps the reader failed, so `why` must not be empty.
    error_ = std::move(why);
    pending_.clear();
    consumed_ = 0;
    return false;
}

// Input may be cut at any byte: it gathers in pending_, and the loop waits for two size bytes
// while chunk_size_ is unset, then for the whole chunk. When `chunk_ends` is given, it receives
// the length of `plain` after each chunk, so datagrams can be told apart again.
bool ChunkReader::read(std::string_view sealed, std::string& plain,
                       std::vector<std::size_t>* chunk_ends) {
    if (!error_.empty())
        return false;
    if (ended_)
        return sealed.empty() || fail("data followed the end of the stream");
    if (consumed_ > 0 && consumed_ == pending_.size()) {
        pending_.clear();
        consumed_ = 0;
    }
    pending_.append(sealed);
    while (!ended_) {
        // A view into pending_, made anew each round as consumed_ advances; pending_ must not
        // change while it is in use.
        std::string_view available(pending_.data() + consumed_, pending_.size() - consumed_);
        if (!chunk_size_) {
            if (available.size() < 2)
                break;
            auto masked = static_cast<std::uint16_t>(static_cast<std::uint8_t>(available[0]) << 8 |
                                                     static_cast<std::uint8_t>(available[1]));
            // The mask is drawn only once both size bytes are there, and the result is kept in
            // chunk_size_. Drawing again when the rest of the chunk arrives would put the masks
            // out of step with the writer.
            auto size = static_cast<std::size_t>(masked ^ cipher_->next_mask());
            // A size below the overhead would make the subtraction for plain_size wrap around.
            if (size < cipher_->overhead() || size > max_sealed_chunk)
                return fail("a chunk claims " + std::to_string(size) +
                            " bytes, outside what a chunk can hold");
            chunk_size_ = size;
            consumed_ += 2;
        } else {
            if (available.size() < *chunk_size_)
                break;
            auto plain_size = *chunk_size_ - cipher_->overhead();
            auto start = plain.size();
            plain.resize(start + plain_size);
            if (!cipher_->open(available.substr(0, *chunk_size_), plain.data() + start)) {
                // The chunk was opened directly into `plain`, so the unverified bytes are cut off
                // again; earlier chunks stay.
                plain.resize(start);
                return fail("a chunk failed authentication");
            }
            consumed_ += *chunk_size_;
            chunk_size_.reset();
            // An empty chunk ends the stream. It is not a packet, so it gets no entry in
            // chunk_ends.
            ended_ = plain_size == 0;
            if (chunk_ends && !ended_)
                chunk_ends->push_back(plain.size());
        }
    }
    if (ended_ && consumed_ < pending_.size())
        return fail("data followed the end of the stream");
    // Used bytes are dropped only once they make up at least half of the buffer, so an erase moves
    // no more than it frees: with 100 of 150 bytes used, 50 move.
    if (consumed_ > 0 && consumed_ * 2 >= pending_.size()) {
        pending_.erase(0, consumed_);
        consumed_ = 0;
    }
    return true;
}

// chunks_ is built from key_ and iv_, so both have to be declared before it: members are
// initialised in the order of their declaration, not of this list.
ResponseReader::ResponseReader(const Request& request)
    : response_check_(request.response_check), key_(response_key(request.body_key)),
      iv_(response_iv(request.body_iv)), chunks_(request.security, key_, iv_) {}

bool ResponseReader::fail(std::string why) {
    error_ = std::move(why);
    pending_.clear();
    return false;
}

// Until the header has been opened, input gathers in pending_, and true with nothing added to
// `plain` means that more is needed. After that, input goes straight to chunks_.
bool ResponseReader::read(std::string_view received, std::string& plain,
                          std::vector<std::size_t>* chunk_ends) {
    if (!error_.empty())
        return false;
    if (header_read_)
        return chunks_.read(received, plain, chunk_ends);
    pending_.append(received);
    auto keys = response_header_keys(key_, iv_);
    // Once opened, the length is remembered, so later calls that wait for the header do not
    // decrypt it again.
    if (!header_size_) {
        if (pending_.size() < sealed_length_size)
            return true;
        auto length = open_once(keys.length_key, keys.length_nonce, {},
                                pending_.substr(0, sealed_length_size));
        if (!length)
            return fail("the answer's header failed authentication (is the uuid wrong?)");
        header_size_ = static_cast<std::size_t>(static_cast<std::uint8_t>((*length)[0]) << 8 |
                                                static_cast<std::uint8_t>((*length)[1]));
        // At least the four fixed bytes, and at most 255 more. Of all these only the check byte is
        // read; the others just have to pass authentication.
        if (*header_size_ < 4 || *header_size_ > 4 + 255)
            return fail("the answer's header claims " + std::to_string(*header_size_) + " bytes");
    }
    auto sealed_size = *header_size_ + AeadKey::tag_size;
    if (pending_.size() < sealed_length_size + sealed_size)
        return true;
    auto header = open_once(keys.key, keys.nonce, {},
                            std::string_view(pending_).substr(sealed_length_size, sealed_size));
    if (!header)
        return fail("the answer's header failed authentication");
    if (static_cast<std::uint8_t>((*header)[0]) != response_check_)
        return fail("the answer's header belongs to another request");
    header_read_ = true;
    // The input that completed the header may already hold chunks: of 50 bytes behind a 38-byte
    // header, 12 belong to the body. They are copied out before pending_ is cleared.
    auto rest = pending_.substr(sealed_length_size + sealed_size);
    pending_.clear();
    return chunks_.read(rest, plain, chunk_ends);
}

} // namespace vortan::wire::vmess
