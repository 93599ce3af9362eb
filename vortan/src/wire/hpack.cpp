/*
 * Reads and writes HTTP/2 header blocks in HPACK form. Decoder::decode walks a block one
 * representation at a time, using read_integer for indexes and lengths, huffman_decode for coded
 * strings and field_at for table references. The dynamic table lives on between blocks and must
 * follow the peer's step for step, so blocks have to be decoded in the order they arrive, and the
 * first error ends the decoder's use. Encoding keeps no state: encode_literal writes fields that
 * touch no table.
 */
#include "wire/hpack.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>

namespace vortan::wire::hpack {

namespace {

// The order is part of the protocol: an entry's wire index is its position here plus one, so
// ":method GET" is 2. Moving an entry changes the meaning of headers.
constexpr std::array<std::pair<std::string_view, std::string_view>, 61> static_table{{
    {":authority", ""},
    {":method", "GET"},
    {":method", "POST"},
    {":path", "/"},
    {":path", "/index.html"},
    {":scheme", "http"},
    {":scheme", "https"},
    {":status", "200"},
    {":status", "204"},
    {":status", "206"},
    {":status", "304"},
    {":status", "400"},
    {":status", "404"},
    {":status", "500"},
    {"accept-charset", ""},
    {"accept-encoding", "gzip, deflate"},
    {"accept-language", ""},
    {"accept-ranges", ""},
    {"accept", ""},
    {"access-control-allow-origin", ""},
    {"age", ""},
    {"allow", ""},
    {"authorization", ""},
    {"cache-control", ""},
    {"content-disposition", ""},
    {"content-encoding", ""},
    {"content-language", ""},
    {"content-length", ""},
    {"content-location", ""},
    {"content-range", ""},
    {"content-type", ""},
    {"cookie", ""},
    {"date", ""},
    {"etag", ""},
    {"expect", ""},
    {"expires", ""},
    {"from", ""},
    {"host", ""},
    {"if-match", ""},
    {"if-modified-since", ""},
    {"if-none-match", ""},
    {"if-range", ""},
    {"if-unmodified-since", ""},
    {"last-modified", ""},
    {"link", ""},
    {"location", ""},
    {"max-forwards", ""},
    {"proxy-authenticate", ""},
    {"proxy-authorization", ""},
    {"range", ""},
    {"referer", ""},
    {"refresh", ""},
    {"retry-after", ""},
    {"server", ""},
    {"set-cookie", ""},
    {"strict-transport-security", ""},
    {"transfer-encoding", ""},
    {"user-agent", ""},
    {"vary", ""},
    {"via", ""},
    {"www-authenticate", ""},
}};

// One past the last byte value, so it shares the symbol arrays without clashing with a real byte.
constexpr std::size_t end_of_string = 256;

// The Huffman code is canonical: codes of one length are consecutive in symbol
// order and follow the last code of the next shorter length, so the symbols
// of each length define it whole.
struct CodeLength {
    unsigned bits;
    std::initializer_list<std::uint16_t> symbols;
};

// The HuffmanCode constructor numbers codes in the order listed, so rows must grow in length and
// symbols must ascend within a row.
const std::initializer_list<CodeLength> code_lengths{
    {5, {'0', '1', '2', 'a', 'c', 'e', 'i', 'o', 's', 't'}},
    {6, {' ', '%', '-', '.', '/', '3', '4', '5', '6', '7', '8', '9', '=',
         'A', '_', 'b', 'd', 'f', 'g', 'h', 'l', 'm', 'n', 'p', 'r', 'u'}},
    {7, {':', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P',
         'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'Y', 'j', 'k', 'q', 'v', 'w', 'x', 'y', 'z'}},
    {8, {'&', '*', ',', ';', 'X', 'Z'}},
    {10, {'!', '"', '(', ')', '?'}},
    {11, {'\'', '+', '|'}},
    {12, {'#', '>'}},
    {13, {0, '$', '@', '[', ']', '~'}},
    {14, {'^', '}'}},
    {15, {'<', '`', '{'}},
    {19, {'\\', 195, 208}},
    {20, {128, 130, 131, 162, 184, 194, 224, 226}},
    {21, {153, 161, 167, 172, 176, 177, 179, 209, 216, 217, 227, 229, 230}},
    {22, {129, 132, 133, 134, 136, 146, 154, 156, 160, 163, 164, 169, 170,
          173, 178, 181, 185, 186, 187, 189, 190, 196, 198, 228, 232, 233}},
    {23, {1,   135, 137, 138, 139, 140, 141, 143, 147, 149, 150, 151, 152, 155, 157,
          158, 165, 166, 168, 174, 175, 180, 182, 183, 188, 191, 197, 231, 239}},
    {24, {9, 142, 144, 145, 148, 159, 171, 206, 215, 225, 236, 237}},
    {25, {199, 207, 234, 235}},
    {26, {192, 193, 200, 201, 202, 205, 210, 213, 218, 219, 238, 240, 242, 243, 255}},
    {27,
     {203, 204, 211, 212, 214, 221, 222, 223, 241, 244, 245, 246, 247, 248, 250, 251, 252, 253,
      254}},
    {28, {2,  3,  4,  5,  6,  7,  8,  11, 12, 14, 15, 16,  17,  18, 19,
          20, 21, 23, 24, 25, 26, 27, 28, 29, 30, 31, 127, 220, 249}},
    {30, {10, 13, 22, end_of_string}},
};

constexpr unsigned longest_code = 30;

// Serves both directions: decoding looks a code up by its length, encoding looks up `code_of` and
// `bits_of` by symbol.
struct HuffmanCode {
    // Per length: the first code, and where its symbols start in `symbols`.
    std::array<std::uint32_t, longest_code + 1> first{};
    // Stays zero for lengths without a row, such as 9, so no code of that length matches.
    std::array<std::uint32_t, longest_code + 1> count{};
    std::array<std::uint32_t, longest_code + 1> offset{};
    std::array<std::uint16_t, 257> symbols{};
    std::array<std::uint32_t, 257> code_of{};
    std::array<std::uint8_t, 257> bits_of{};

    HuffmanCode() {
        std::uint32_t code = 0;
        std::uint32_t placed = 0;
        unsigned bits = 0;
        for (const auto& length : code_lengths) {
            // Lengthening the next free code gives the first one of the new length. The ten 5-bit
            // codes take 0 to 9, so the 6-bit codes start at 10 << 1 = 20.
            code <<= length.bits - bits;
            bits = length.bits;
            first[bits] = code;
            offset[bits] = placed;
            for (auto symbol : length.symbols) {
                symbols[placed++] = symbol;
                code_of[symbol] = code++;
                bits_of[symbol] = static_cast<std::uint8_t>(bits);
            }
            count[bits] = static_cast<std::uint32_t>(length.symbols.size());
        }
    }
};

const HuffmanCode& huffman() {
    static const HuffmanCode code;
    return code;
}

// An HPACK integer with an N-bit prefix at `at`; nullopt when cut short or
// beyond what any sane field needs.
std::optional<std::size_t> read_integer(std::string_view block, std::size_t& at,
                                        unsigned prefix_bits) {
    if (at >= block.size())
        return std::nullopt;
    // The bits above the prefix belong to the representation's type and are masked away.
    const std::size_t mask = (std::size_t(1) << prefix_bits) - 1;
    std::size_t value = static_cast<std::uint8_t>(block[at++]) & mask;
    // A prefix of all ones means the rest of the number follows in further bytes.
    if (value < mask)
        return value;
    for (unsigned shift = 0; at < block.size(); shift += 7) {
        // Shifts 0, 7, 14 and 21 are accepted, so at most four further bytes count and the sum
        // stays below 2^29.
        if (shift > 21)
            return std::nullopt;
        const auto byte = static_cast<std::uint8_t>(block[at++]);
        // Seven bits per byte, lowest first. With a 7-bit prefix, 7f 49 reads as 127 + 73 = 200.
        value += std::size_t(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return value;
    }
    // The block ended while the last byte still promised another.
    return std::nullopt;
}

// The counterpart of read_integer. `first_bits` carries the type flags and must leave the prefix
// bits zero.
void write_integer(std::size_t value, unsigned prefix_bits, std::uint8_t first_bits,
                   std::string& out) {
    const std::size_t mask = (std::size_t(1) << prefix_bits) - 1;
    if (value < mask) {
        out.push_back(static_cast<char>(first_bits | value));
        return;
    }
    out.push_back(static_cast<char>(first_bits | mask));
    value -= mask;
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    // Written even when nothing remains, because a full prefix promises another byte: 127 with a
    // 7-bit prefix becomes 7f 00.
    out.push_back(static_cast<char>(value));
}

} // namespace

// Reads bit by bit and tries each length as it is reached; no code is the start of another, so the
// first match is the symbol. Symbols go to `out` at once, so a failed call may leave part of the
// text there.
bool huffman_decode(std::string_view coded, std::string& out) {
    const auto& table = huffman();
    std::uint32_t code = 0;
    unsigned bits = 0;
    bool all_ones = true;
    for (unsigned char byte : coded) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool one = (byte >> bit) & 1;
            code = (code << 1) | (one ? 1u : 0u);
            all_ones = all_ones && one;
            ++bits;
            // Keeps `bits` within the per-length arrays, whose last index is 30.
            if (bits > longest_code)
                return false;
            // The distance from the first code of this length picks the symbol: the bits 00011 are
            // 3 at length 5, the fourth symbol, 'a'.
            if (code - table.first[bits] < table.count[bits] && code >= table.first[bits]) {
                const auto symbol = table.symbols[table.offset[bits] + code - table.first[bits]];
                // The end-of-string code may only show up as a partial prefix in the padding, so a
                // complete one is an error.
                if (symbol == end_of_string)
                    return false;
                out.push_back(static_cast<char>(symbol));
                code = 0;
                bits = 0;
                // Starting over here makes the final check cover just the bits left after the last
                // symbol.
                all_ones = true;
            }
        }
    }
    // Padding is at most 7 bits, all of them ones (the end-of-string code's start).
    return bits < 8 && all_ones;
}

std::string huffman_encode(std::string_view text) {
    const auto& table = huffman();
    std::string out;
    std::uint64_t pending = 0;
    unsigned bits = 0;
    for (unsigned char c : text) {
        // At most 7 bits wait here before a code of up to 30 joins them, which fits 64 bits. Bits
        // already written stay above them and are cut off by the cast to char.
        pending = (pending << table.bits_of[c]) | table.code_of[c];
        bits += table.bits_of[c];
        while (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>(pending >> bits));
        }
    }
    // Fills the last byte with ones, as huffman_decode expects. A lone 'a' is 00011, padded to
    // 00011111, or 1f.
    if (bits > 0)
        out.push_back(static_cast<char>((pending << (8 - bits)) | (0xff >> bits)));
    return out;
}

// The zero byte announces a literal with a new name that is not to be indexed, so the peer's table
// stays unchanged. The clear top bit of each length marks the string as plain, not Huffman-coded.
void encode_literal(std::string_view name, std::string_view value, std::string& out) {
    out.push_back(0);
    write_integer(name.size(), 7, 0, out);
    out.append(name);
    write_integer(value.size(), 7, 0, out);
    out.append(value);
}

// `max_table_size_` is the fixed ceiling; `table_limit_` starts there and moves with the peer's
// size updates.
Decoder::Decoder(std::size_t max_table_size, std::size_t max_list_size)
    : max_table_size_(max_table_size), max_list_size_(max_list_size), table_limit_(max_table_size) {
}

// The stored text also blocks later decode calls, since after an error the table may no longer
// match the peer's. Returning false lets callers write `return fail(...)`.
bool Decoder::fail(std::string why) {
    error_ = std::move(why);
    return false;
}

// Indexes 1 to 61 are the static table; 62 is the newest dynamic field and higher ones are older.
// A pointer into the dynamic table holds only until the next insert or eviction.
const HeaderField* Decoder::field_at(std::size_t index) const {
    static const auto statics = [] {
        std::vector<HeaderField> fields;
        for (const auto& [name, value] : static_table)
            fields.push_back({std::string(name), std::string(value)});
        return fields;
    }();
    if (index == 0)
        return nullptr;
    if (index <= statics.size())
        return &statics[index - 1];
    // Makes the dynamic index zero-based: 62 - 62 = 0, the front of the table.
    index -= statics.size() + 1;
    return index < table_.size() ? &table_[index] : nullptr;
}

// Drops the oldest fields from the back. The 32 matches what insert adds for each field, so the
// total reaches zero exactly when the table is empty.
void Decoder::evict_to(std::size_t size) {
    while (table_size_ > size) {
        table_size_ -= table_.back().name.size() + table_.back().value.size() + 32;
        table_.pop_back();
    }
}

void Decoder::insert(HeaderField field) {
    const auto size = field.name.size() + field.value.size() + 32;
    if (size > table_limit_) {
        // A field larger than the table empties it and is not kept.
        evict_to(0);
        return;
    }
    // Room is made before the field goes in. The check above keeps the subtraction from wrapping:
    // with a limit of 100, a field of 40 first shrinks the table to 60.
    evict_to(table_limit_ - size);
    table_size_ += size;
    table_.push_front(std::move(field));
}

// Appends to `fields` as it goes, so a false result can leave the fields read before the error in
// it.
bool Decoder::decode(std::string_view block, std::vector<HeaderField>& fields) {
    if (!error_.empty())
        return false;
    auto read_string = [&](std::size_t& at, std::string& out) {
        if (at >= block.size())
            return false;
        // The Huffman flag shares its byte with the length, so it is read before read_integer
        // moves past it.
        const bool coded = static_cast<std::uint8_t>(block[at]) & 0x80;
        auto length = read_integer(block, at, 7);
        // `at` is already past the length, so this compares with the bytes really left and cannot
        // wrap.
        if (!length || *length > block.size() - at)
            return false;
        auto text = block.substr(at, *length);
        at += *length;
        return coded ? huffman_decode(text, out) : (out.append(text), true);
    };
    std::size_t listed = 0;
    bool fields_begun = false;
    for (std::size_t at = 0; at < block.size();) {
        const auto first = static_cast<std::uint8_t>(block[at]);
        // The bit pattern 001 is a table size update, with the new size in a 5-bit prefix.
        if ((first & 0xe0) == 0x20) {
            if (fields_begun)
                return fail("a table size update after the first field of a header block");
            auto size = read_integer(block, at, 5);
            if (!size)
                return fail("a table size update cut short");
            if (*size > max_table_size_)
                return fail("a table size of " + std::to_string(*size) + " beyond the " +
                            std::to_string(max_table_size_) + " allowed");
            // A smaller limit evicts at once, so that later indexes mean the same fields as on the
            // peer's side.
            table_limit_ = *size;
            evict_to(table_limit_);
            continue;
        }
        fields_begun = true;
        HeaderField field;
        // A set top bit means the whole field comes from the tables. Index 0 is refused too, as
        // field_at returns null for it.
        if (first & 0x80) {
            auto index = read_integer(block, at, 7);
            const auto* known = index ? field_at(*index) : nullptr;
            if (!known)
                return fail("a header field index outside the tables");
            field = *known;
        } else {
            // Literal: with incremental indexing (01), without (0000) or never indexed (0001).
            const bool indexed = (first & 0xc0) == 0x40;
            if (!indexed && (first & 0xe0) != 0x00)
                return fail("an unknown header field representation");
            // The indexed form spends two bits on its type and the others four, which leaves 6 or
            // 4 for the name index.
            auto index = read_integer(block, at, indexed ? 6 : 4);
            if (!index)
                return fail("a header field cut short");
            // Index 0 means the name itself follows as a string.
            if (*index == 0) {
                if (!read_string(at, field.name))
                    return fail("a header name that is cut short or badly Huffman-coded");
            } else {
                const auto* known = field_at(*index);
                if (!known)
                    return fail("a header name index outside the tables");
                // Copied before the insert below, which may evict the very entry `known` points
                // at.
                field.name = known->name;
            }
            if (!read_string(at, field.value))
                return fail("a header value that is cut short or badly Huffman-coded");
            if (indexed)
                insert(field);
        }
        // Counted on expanded sizes, not bytes received: a one-byte index can stand for a long
        // table entry, so a short block could otherwise grow without bound.
        listed += field.name.size() + field.value.size() + 32;
        if (listed > max_list_size_)
            return fail("a header block beyond " + std::to_string(max_list_size_) + " bytes");
        fields.push_back(std::move(field));
    }
    return true;
}

} // namespace vortan::wire::hpack
