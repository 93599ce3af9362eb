// The table the chunk readers of the stream ciphers are checked against: each
// case is one faulty or cut stream, fed to a fresh reader.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace vortan::wire {

struct ChunkReaderCase {
    std::string name;
    std::string input;
    bool fails;
    // What the reader hands out before it stops: never a byte of a bad chunk.
    std::string plain;
    bool mid_chunk;
};

// make_reader() gives a fresh reader; a reader that failed must stay failed even
// when sound bytes follow.
template <class MakeReader>
void expect_chunk_reader_cases(const std::vector<ChunkReaderCase>& cases,
                               std::string_view sound_stream, MakeReader make_reader) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = make_reader();
        std::string plain;
        EXPECT_EQ(reader.read(c.input, plain), !c.fails);
        EXPECT_EQ(plain, c.plain);
        EXPECT_EQ(reader.mid_chunk(), c.mid_chunk);
        EXPECT_EQ(reader.error().empty(), !c.fails);
        if (c.fails) {
            std::string more;
            EXPECT_FALSE(reader.read(sound_stream, more));
            EXPECT_TRUE(more.empty());
        }
    }
}

} // namespace vortan::wire
