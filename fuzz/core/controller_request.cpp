// The controller's request handler: the input is the raw text of one request,
// read with the limits of a controller connection, then answered.
#include "controller/request_handler.h"
#include "fuzz_core.h"

#include <cstdint>
#include <fstream>

using namespace vortan;

namespace {

fuzz::FuzzCore& fuzz_core() {
    static fuzz::FuzzCore instance;
    static bool profile_written = [] {
        std::ofstream(instance.home() / "profile.yaml")
            << "proxies:\n"
               "  - {name: local, type: socks5, server: 127.0.0.1, port: 9}\n"
               "proxy-groups:\n"
               "  - {name: pick, type: select, proxies: [local, DIRECT, REJECT]}\n"
               "rules:\n  - MATCH,REJECT\n";
        return true;
    }();
    (void)profile_written;
    return instance;
}

std::optional<ControllerRequest> read_request(const std::uint8_t* data, std::size_t size) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(1024 * 1024);
    parser.header_limit(16 * 1024);
    parser.eager(true);
    boost::system::error_code ec;
    parser.put(asio::buffer(data, size), ec);
    if (ec || !parser.is_done())
        return std::nullopt;
    return parser.release();
}

// Delay tests fetch their URL: point every one at a closed loopback port (the
// last "url" of a query wins), so the fuzzer never sends traffic elsewhere.
void keep_delay_tests_local(ControllerRequest& request) {
    auto target = std::string(request.target());
    auto parsed = parse_target(target);
    if (parsed && parsed->path.ends_with("/delay"))
        request.target(target + (target.find('?') == std::string::npos ? "?" : "&") +
                       "url=http%3A%2F%2F127.0.0.1%3A9%2F");
}

// A mixed port opened for the whole network would outlive one input.
bool opens_to_the_network(const ControllerRequest& request) {
    auto body = nlohmann::json::parse(request.body(), nullptr, false);
    return body.is_object() && body.contains("allow-lan");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto request = read_request(data, size);
    if (!request || opens_to_the_network(*request))
        return 0;
    keep_delay_tests_local(*request);
    auto& core = fuzz_core();
    auto response = core.run(handle_request(core.core(), *request));
    auto code = static_cast<unsigned>(response.result());
    if (code < 200 || code >= 600 || (code >= 500 && code != 503))
        __builtin_trap();
    return 0;
}
