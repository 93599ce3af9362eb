/*
 * Runs one core inside the test process and drives it from outside, over HTTP through its
 * controller and with curl through its mixed port. The constructor writes config.yaml first, then
 * starts the service and last the controller, so a harness that was built is ready for requests.
 * Later profiles go through the same home directory and controller.
 */
#include "core_harness.h"

namespace vortan::testing {

CoreHarness::CoreHarness(const std::string& extra_config, Timeouts timeouts)
    : mixed_port_(free_port()) {
    home_.write("config.yaml", "# test core\nmixed-port: " + std::to_string(mixed_port_) +
                                   "\nlog-level: debug\n" + extra_config);
    core_ = std::make_unique<Core>(2);
    core_->set_timeouts(timeouts);
    core_->set_home_dir(home_.path());
    if (auto error = core_->start_service())
        throw std::runtime_error("start_service: " + *error);
    // Port 0 lets the system pick one; the digits after the returned address's last colon become
    // the port that call() uses.
    auto address = core_->start_controller("127.0.0.1", 0);
    controller_port_ =
        static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
}

HttpAnswer CoreHarness::call(const std::string& method, const std::string& target,
                             const std::string& body,
                             const std::map<std::string, std::string>& headers) const {
    return http_call(controller_port_, method, target, body, headers);
}

HttpAnswer CoreHarness::load_profile(const std::string& yaml, const std::string& name) {
    auto path = home_.write(name, yaml);
    return call("PUT", "/configs?force=false", nlohmann::json{{"path", path.string()}}.dump());
}

ProcessResult CoreHarness::curl(const std::string& proxy_scheme, const std::string& url,
                                const std::vector<std::string>& extra) const {
    std::vector<std::string> arguments{
        "curl",       "-s", "-S",
        "--max-time", "30", "--noproxy",
        "",           "-x", proxy_scheme + "://127.0.0.1:" + std::to_string(mixed_port_)};
    // These follow the defaults because curl keeps the last value of a repeated option: an extra
    // --max-time 5 replaces the 30.
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(url);
    return run_program(arguments);
}

std::string percent_encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, since a negative char would break isalnum and the table index. A slash, 0x2F,
    // takes hex[2] and hex[15] and becomes %2F.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

} // namespace vortan::testing
