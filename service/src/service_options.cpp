/*
 * Turns the command-line arguments into ServiceOptions. The parser walks the list in name and
 * value pairs, passes numbers, delays and the listen address to helpers that check them, and tests
 * for the required options once the walk is done. Bad input leaves as std::invalid_argument, and a
 * repeated option overwrites its earlier value.
 */
#include "service_options.h"

#include "wire/authority.h"

#include <charconv>
#include <stdexcept>

namespace pelora::service {

namespace {

long long parseInteger(const std::string& option, const std::string& text, long long min,
                       long long max) {
    long long value = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be a number: "20ms" stops before the end, empty text fails to parse, and
    // a value too large for long long sets ec.
    if (ec != std::errc{} || ptr != end || value < min || value > max)
        throw std::invalid_argument(option + " expects a whole number from " + std::to_string(min) +
                                    " to " + std::to_string(max) + ", got \"" + text + "\"");
    return value;
}

void parseListen(const std::string& text, ServiceOptions& options) {
    const auto authority = vortan::wire::parse_authority(text);
    // The port has to be written out; a host alone is rejected.
    if (!authority || !authority->port)
        throw std::invalid_argument("--listen expects HOST:PORT or [IPv6]:PORT, got \"" + text +
                                    "\"");
    options.listenHost = authority->host;
    options.listenPort = *authority->port;
}

std::vector<std::chrono::milliseconds> parseDelays(const std::string& text) {
    std::vector<std::chrono::milliseconds> delays;
    std::size_t start = 0;
    // With "20,80,200" start goes 0, 3, 6 and then 10, past the size of 9. The <= matters for
    // "20,": start 3 equals the size, so the empty last entry reaches parseInteger and is refused.
    while (start <= text.size()) {
        auto comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        delays.emplace_back(
            parseInteger("--node-delays", text.substr(start, comma - start), 0, 60000));
        start = comma + 1;
    }
    return delays;
}

} // namespace

std::string serviceUsage() {
    return "usage: pelora-service --listen HOST:PORT --data DIR [--latest-version N]\n"
           "                      [--app-name TEXT] [--token-lifetime SECONDS]\n"
           "                      [--node-delays MS,MS,...] [--profile-update-hours H]\n"
           "PORT 0 picks a free port; the first line on stdout names the address.\n";
}

ServiceOptions parseServiceOptions(const std::vector<std::string>& args) {
    ServiceOptions options;
    bool haveListen = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        // Runs before the name is looked at, so a lone unknown option at the end is reported as
        // lacking a value.
        if (i + 1 >= args.size())
            throw std::invalid_argument(name + " needs a value");
        // The next argument is taken as the value even if it begins with dashes.
        const std::string& value = args[++i];
        if (name == "--listen") {
            parseListen(value, options);
            haveListen = true;
        } else if (name == "--data") {
            options.dataDir = value;
        } else if (name == "--latest-version") {
            options.latestVersion = value;
        } else if (name == "--app-name") {
            options.appName = value;
        } else if (name == "--token-lifetime") {
            options.tokenLifetime =
                std::chrono::seconds{parseInteger(name, value, 1, 10LL * 365 * 24 * 3600)};
        } else if (name == "--node-delays") {
            options.nodeDelays = parseDelays(value);
        } else if (name == "--profile-update-hours") {
            options.profileUpdateHours = static_cast<int>(parseInteger(name, value, 1, 8760));
        } else {
            throw std::invalid_argument("unknown option " + name);
        }
    }
    // A flag is needed because listenHost has a default; dataDir starts empty, so an empty path
    // below shows that it is unset.
    if (!haveListen)
        throw std::invalid_argument("--listen HOST:PORT is required");
    if (options.dataDir.empty())
        throw std::invalid_argument("--data DIR is required");
    return options;
}

} // namespace pelora::service
