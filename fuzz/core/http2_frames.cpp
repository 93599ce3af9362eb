// The readers of HTTP/2 without sockets. The first byte picks: the frame
// reader gets the rest in pieces of fuzzed sizes and must come to the same
// frames as when fed whole, each header block going on to the header decoder;
// the header decoder takes the rest as two blocks sharing its table; Huffman
// strings decode, and what decodes codes back to the same text.
#include "wire/hpack.h"
#include "wire/http2.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace vortan::wire;

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

struct Outcome {
    bool intact = true;
    std::vector<http2::Frame> frames;
    bool mid_frame = false;
};

// Feeds one fresh reader and stops at the first piece it rejects. The same seed gives the same
// cuts, so a failing input can be replayed.
Outcome readFrames(std::string_view bytes, std::uint8_t seed, bool whole) {
    http2::FrameReader reader;
    Outcome outcome;
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t at = 0; at < bytes.size() && outcome.intact;) {
        state = state * 1103515245u + 12345u;
        // Pieces are 1 to 64 bytes, never 0, so the loop advances. Seed 0 starts the state at 1,
        // and its first piece is 7 bytes.
        const std::size_t piece = whole ? bytes.size() : 1 + (state >> 16) % 64;
        const auto part = bytes.substr(at, piece);
        at += part.size();
        outcome.intact = reader.read(part, outcome.frames);
        require(outcome.intact || !reader.error().empty());
    }
    outcome.mid_frame = reader.mid_frame();
    for (const auto& frame : outcome.frames) {
        require(frame.payload.size() <= bytes.size());
        // HTTP/2 lets a header block run on through CONTINUATION frames, so Headers is exempt from
        // the single-frame limit.
        require(frame.type == http2::FrameType::Headers ||
                frame.payload.size() <= http2::default_max_frame_size);
        // Flow control counts a Data frame's padding too, so the counted length may exceed the
        // payload.
        require(frame.flow_length >= frame.payload.size() || frame.type != http2::FrameType::Data);
    }
    return outcome;
}

void checkFrames(std::string_view bytes, std::uint8_t seed) {
    const auto whole = readFrames(bytes, seed, true);
    const auto pieces = readFrames(bytes, seed, false);
    require(whole.intact == pieces.intact);
    // Checked even after a failure: frames completed before the bad bytes must not depend on the
    // cuts.
    require(whole.frames.size() == pieces.frames.size());
    for (std::size_t i = 0; i < whole.frames.size(); ++i) {
        require(whole.frames[i].type == pieces.frames[i].type);
        require(whole.frames[i].payload == pieces.frames[i].payload);
    }
    if (whole.intact)
        require(whole.mid_frame == pieces.mid_frame);
    // One decoder serves all blocks in order, because HPACK's dynamic table carries over from
    // block to block; a failed block ends the run.
    hpack::Decoder decoder;
    for (const auto& frame : whole.frames) {
        if (frame.type != http2::FrameType::Headers)
            continue;
        std::vector<hpack::HeaderField> fields;
        if (!decoder.decode(frame.payload, fields))
            break;
    }
}

void checkHeaderBlocks(std::string_view bytes, std::uint8_t seed) {
    // The cut can fall at either end, leaving one block empty: 10 bytes with seed 25 split at 25 %
    // 11 = 3.
    const std::size_t split = bytes.empty() ? 0 : seed % (bytes.size() + 1);
    hpack::Decoder decoder(hpack::default_table_size, 4096);
    for (auto block : {bytes.substr(0, split), bytes.substr(split)}) {
        std::vector<hpack::HeaderField> fields;
        const bool intact = decoder.decode(block, fields);
        require(intact || !decoder.error().empty());
        require(decoder.table_size() <= hpack::default_table_size);
        std::size_t listed = 0;
        // HPACK counts 32 extra bytes per field, so a 4-byte name with a 3-byte value counts 39.
        // The sum restarts for each block.
        for (const auto& field : fields)
            listed += field.name.size() + field.value.size() + 32;
        require(listed <= 4096);
        if (!intact)
            break;
    }
}

void checkHuffman(std::string_view bytes) {
    std::string decoded;
    if (hpack::huffman_decode(bytes, decoded)) {
        // The shortest Huffman code is 5 bits, so 5 bytes yield at most 8 characters.
        require(decoded.size() <= bytes.size() * 8 / 5);
        std::string again;
        require(hpack::huffman_decode(hpack::huffman_encode(decoded), again) && again == decoded);
    }
    std::string back;
    // Encoding must take arbitrary bytes, so this round trip runs even when the input is not valid
    // Huffman.
    require(hpack::huffman_decode(hpack::huffman_encode(bytes), back) && back == bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::uint8_t which = data[0];
    const std::uint8_t seed = data[1];
    const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    switch (which % 3) {
    case 0:
        checkFrames(rest, seed);
        break;
    case 1:
        checkHeaderBlocks(rest, seed);
        break;
    case 2:
        checkHuffman(rest);
        break;
    }
    return 0;
}
