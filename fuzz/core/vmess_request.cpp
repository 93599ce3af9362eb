// The server's reader of VMess request headers. The first byte picks: the rest
// read as it came off the network, or sealed as a header (the reader must then
// open it, and refuse it or hand out a request that seals and reads back the
// same), fed in pieces of fuzzed sizes, and once more with one fuzzed byte
// flipped, which must be refused.
#include "wire/vmess.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace vortan::wire;

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

constexpr std::int64_t now = 1700000000;

const std::string& userKey() {
    static const std::string key =
        vmess::command_key(vmess::parse_uuid("b831381d-6324-4d53-ad4f-8cda48b30811").value());
    return key;
}

// Every prefix the pieces end at reads as Incomplete until the whole reads.
vmess::RequestRead readInPieces(std::string_view sealed, std::uint8_t seed) {
    std::uint32_t state = seed * 2654435761u + 1;
    std::size_t have = 0;
    for (;;) {
        state = state * 1103515245u + 12345u;
        have = std::min(sealed.size(), have + 1 + (state >> 16) % 64);
        auto read = vmess::read_request(userKey(), sealed.substr(0, have), now);
        if (read.status != vmess::RequestStatus::Incomplete || have == sealed.size())
            return read;
    }
}

void readSealed(std::string_view header, std::uint8_t seed, std::size_t flip) {
    const std::string sealed = vmess::seal_header(userKey(), header, now);
    const auto read = readInPieces(sealed, seed);
    require(read.status != vmess::RequestStatus::Incomplete);
    if (read.status == vmess::RequestStatus::Refused) {
        require(!read.reason.empty());
    } else {
        require(read.size == sealed.size());
        const auto again = vmess::seal_request(userKey(), read.request, now);
        require(again.has_value());
        const auto reread = vmess::read_request(userKey(), *again, now);
        require(reread.status == vmess::RequestStatus::Complete);
        // Names that are address literals come back in the address's form.
        require(vmess::encode_address(reread.request.destination) ==
                vmess::encode_address(read.request.destination));
        require(reread.request.destination.port == read.request.destination.port);
        require(reread.request.body_key == read.request.body_key);
        require(reread.request.security == read.request.security);
    }
    std::string tampered = sealed;
    tampered[flip % tampered.size()] ^= 0x5a;
    require(vmess::read_request(userKey(), tampered, now).status == vmess::RequestStatus::Refused);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4)
        return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);
    if (data[0] % 2 == 0) {
        const auto read = vmess::read_request(userKey(), rest, now);
        if (read.status == vmess::RequestStatus::Complete)
            require(read.size <= rest.size());
    } else {
        readSealed(rest, data[1], data[2] | (std::size_t(data[3]) << 8));
    }
    return 0;
}
