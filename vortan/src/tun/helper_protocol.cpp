/*
 * Turns an open request into text and request text back into checked values. open_request joins
 * its fields with single spaces; parse_request splits at each space and accepts the result only
 * when every word passes its own check, so the two must keep the same word order.
 */
#include "tun/helper_protocol.h"

#include "tun/network_values.h"

#include <arpa/inet.h>
#include <vector>

namespace vortan::tun::helper {

namespace {

std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    for (;;) {
        auto space = text.find(' ', start);
        // At the last word `space` is npos, and substr cuts the huge count down to the end. Two
        // spaces in a row give an empty word, which spoils the count in parse_request.
        words.push_back(text.substr(start, space - start));
        if (space == std::string_view::npos)
            return words;
        start = space + 1;
    }
}

// The address as inet_ntop writes it, so nothing of the request reaches `ip` unread.
std::optional<std::string> canonical_range(std::string_view text) {
    auto range = parse_ipv4_range(text);
    if (!range)
        return std::nullopt;
    in_addr address{htonl(range->first)};
    char written[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &address, written, sizeof written))
        return std::nullopt;
    return std::string(written) + "/" + std::to_string(range->prefix);
}

} // namespace

std::string open_request(const DeviceNetwork& network) {
    return "open " + network.device + " " + std::to_string(network.mtu) + " " + network.address_v4 +
           (network.auto_route ? " route" : " noroute");
}

std::optional<Request> parse_request(std::string_view text) {
    if (text == mark_request)
        return Request{RequestKind::Mark, {}};
    auto words = words_of(text);
    if (words.size() != 5 || words[0] != "open" || !is_device_name(words[1]))
        return std::nullopt;
    // 1280 is the smallest MTU IPv6 allows, and plan_network gives the device an IPv6 address as
    // well.
    auto mtu = parse_decimal(words[2], 1280, 65535);
    auto address = canonical_range(words[3]);
    if (!mtu || !address || (words[4] != "route" && words[4] != "noroute"))
        return std::nullopt;
    Request request{RequestKind::Open, {}};
    request.network.device = std::string(words[1]);
    request.network.mtu = static_cast<int>(*mtu);
    request.network.address_v4 = *address;
    request.network.auto_route = words[4] == "route";
    return request;
}

} // namespace vortan::tun::helper
