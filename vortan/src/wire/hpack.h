// HTTP/2 header compression (RFC 7541): a decoder of the server's header
// blocks with its static and dynamic tables and Huffman strings, and the one
// encoding the client needs, literal fields that touch no table.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace vortan::wire::hpack {

struct HeaderField {
    std::string name;
    std::string value;
    bool operator==(const HeaderField&) const = default;
};

// The table size the decoder starts with and never lets the server exceed.
inline constexpr std::size_t default_table_size = 4096;

class Decoder {
public:
    // `max_list_size` bounds the decoded fields of one block, names and values.
    explicit Decoder(std::size_t max_table_size = default_table_size,
                     std::size_t max_list_size = 64 * 1024);

    // Appends the fields of one complete header block; false once a block is
    // malformed, after which the table is out of step and nothing more decodes.
    bool decode(std::string_view block, std::vector<HeaderField>& fields);
    const std::string& error() const { return error_; }
    // The dynamic table's size as RFC 7541 counts it.
    std::size_t table_size() const { return table_size_; }

private:
    bool fail(std::string why);
    const HeaderField* field_at(std::size_t index) const;
    void insert(HeaderField field);
    void evict_to(std::size_t size);

    std::size_t max_table_size_;
    std::size_t max_list_size_;
    std::size_t table_limit_; // as the server last set it
    std::size_t table_size_ = 0;
    std::deque<HeaderField> table_; // newest first
    std::string error_;
};

// Appends a literal field without indexing and without Huffman coding.
void encode_literal(std::string_view name, std::string_view value, std::string& out);

// The Huffman-coded string `coded` appended to `out`; false when it holds the
// end-of-string code or its padding is not the code's first bits.
bool huffman_decode(std::string_view coded, std::string& out);

// `text` Huffman-coded, for tests of the decoder.
std::string huffman_encode(std::string_view text);

} // namespace vortan::wire::hpack
