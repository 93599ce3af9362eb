// The readers of the transports and of VLESS without sockets. The first byte
// picks: the WebSocket frame reader and the obfs record reader get the rest in
// pieces of fuzzed sizes and must come to the same result as when fed whole;
// the upgrade answer readers and the VLESS answer and datagram readers take the
// rest as it comes; a frame the client writes must read back as its payload.
#include "wire/obfs.h"
#include "wire/vless.h"
#include "wire/websocket.h"

#include <array>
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
    std::string data;
    std::vector<std::string> pings;
    bool closed = false;
    bool mid_message = false;
};

Outcome readFrames(std::string_view bytes, std::uint8_t seed, bool whole) {
    websocket::FrameReader reader(1 << 20);
    Outcome outcome;
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t at = 0; at < bytes.size() && outcome.intact;) {
        state = state * 1103515245u + 12345u;
        const std::size_t piece = whole ? bytes.size() : 1 + (state >> 16) % 64;
        const auto part = bytes.substr(at, piece);
        at += part.size();
        outcome.intact = reader.read(part, outcome.data, outcome.pings);
        require(outcome.intact || !reader.error().empty());
    }
    outcome.closed = reader.closed();
    outcome.mid_message = reader.mid_message();
    require(outcome.data.size() <= bytes.size());
    for (const auto& ping : outcome.pings)
        require(ping.size() <= 125);
    return outcome;
}

void checkFrames(std::string_view bytes, std::uint8_t seed) {
    const auto whole = readFrames(bytes, seed, true);
    const auto pieces = readFrames(bytes, seed, false);
    require(whole.intact == pieces.intact);
    if (!whole.intact)
        return;
    require(whole.data == pieces.data && whole.pings == pieces.pings);
    require(whole.closed == pieces.closed && whole.mid_message == pieces.mid_message);
}

// A client frame, unmasked as the server does, carries the payload back.
void checkClientFrame(std::string_view payload, std::uint8_t seed) {
    const std::array<std::uint8_t, 4> mask{seed, std::uint8_t(seed * 3), std::uint8_t(seed + 7),
                                           std::uint8_t(~seed)};
    std::string frame;
    websocket::encode_frame(websocket::Opcode::Binary, payload, mask, frame);
    require(frame.size() >= payload.size() + 6);
    const std::size_t header = frame.size() - payload.size();
    for (std::size_t i = 0; i < payload.size(); ++i)
        require(static_cast<char>(frame[header + i] ^ mask[i % 4]) == payload[i]);
    // Without its mask bit and key it is a server's frame the reader takes.
    std::string unmasked = frame.substr(0, header - 4);
    unmasked[1] = static_cast<char>(unmasked[1] & 0x7f);
    unmasked += payload;
    const auto outcome = readFrames(unmasked, seed, false);
    require(outcome.intact && outcome.data == payload && !outcome.mid_message);
}

void readVless(std::string_view bytes) {
    const auto answer = vless::read_response(bytes);
    if (answer.status == vless::Status::Complete)
        require(answer.size >= 2 && answer.size <= bytes.size());
    const auto packet = vless::read_packet(bytes);
    if (packet.status == vless::Status::Complete) {
        require(packet.size == packet.payload.size() + 2 && packet.size <= bytes.size());
        require(vless::encode_packet(packet.payload) == std::string(bytes.substr(0, packet.size)));
    }
}

void checkRecords(std::string_view bytes, std::uint8_t seed) {
    obfs::RecordReader whole;
    std::string wholeData;
    const bool wholeIntact = whole.read(bytes, wholeData);
    obfs::RecordReader pieces;
    std::string piecesData;
    bool piecesIntact = true;
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t at = 0; at < bytes.size() && piecesIntact;) {
        state = state * 1103515245u + 12345u;
        const auto part = bytes.substr(at, 1 + (state >> 16) % 64);
        at += part.size();
        piecesIntact = pieces.read(part, piecesData);
    }
    require(wholeIntact == piecesIntact);
    require(wholeData.size() <= bytes.size());
    if (wholeIntact)
        require(wholeData == piecesData && whole.mid_record() == pieces.mid_record());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::uint8_t which = data[0];
    const std::uint8_t seed = data[1];
    const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    switch (which % 6) {
    case 0:
        checkFrames(rest, seed);
        break;
    case 1: {
        const auto answer = websocket::read_upgrade_answer(rest, "dGhlIHNhbXBsZSBub25jZQ==");
        if (answer.status == websocket::AnswerStatus::Switched)
            require(answer.size <= rest.size() && answer.size <= websocket::max_answer_header);
        break;
    }
    case 2:
        readVless(rest);
        break;
    case 3:
        checkClientFrame(rest, seed);
        break;
    case 4:
        checkRecords(rest, seed);
        break;
    case 5: {
        const auto answer = obfs::read_http_answer(rest);
        if (answer.status == obfs::Status::Complete)
            require(answer.size <= rest.size());
        break;
    }
    }
    return 0;
}
