#include "core.h"

#include "controller/controller_listener.h"
#include "delay_test.h"
#include "mixed_inbound.h"
#include "rule_matcher.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace vortan {

namespace {

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (const auto& part : parts)
        out += (out.empty() ? "" : separator) + part;
    return out;
}

constexpr const char* default_test_url = "http://www.gstatic.com/generate_204";

} // namespace

Core::Core(int threads) : proxies_(std::make_shared<ProxySet>(Profile{})) {
    io_.emplace();
    work_.emplace(io_->get_executor());
    for (int i = 0; i < std::max(1, threads); ++i)
        threads_.emplace_back([this] { io_->run(); });
}

Core::~Core() {
    work_.reset();
    io_->stop();
    for (auto& thread : threads_)
        thread.join();
    // Everything that owns a socket goes before the io_context it belongs to.
    // Sessions still waiting on I/O live in their pending handlers, which the
    // io_context destroys while its services still run; whatever such a
    // session registered outside it (a log subscription) is owned by the
    // session and goes with it, while the log hub is still here.
    inbounds_.clear();
    controller_.reset();
    io_.reset();
}

void Core::set_home_dir(const std::filesystem::path& dir) {
    std::lock_guard lock(mutex_);
    home_dir_ = dir;
}

std::filesystem::path Core::home_dir() const {
    std::lock_guard lock(mutex_);
    return home_dir_;
}

Settings Core::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

std::shared_ptr<ProxySet> Core::proxies() const {
    std::lock_guard lock(mutex_);
    return proxies_;
}

int Core::bound_port(const std::string& inbound) const {
    std::lock_guard lock(mutex_);
    auto it = inbounds_.find(inbound);
    return it == inbounds_.end() || !it->second.second ? 0 : it->second.second->port();
}

std::string Core::start_controller(const std::string& host, std::uint16_t port) {
    std::lock_guard change(change_mutex_);
    if (controller_) {
        log_.warning("the controller already runs on " + controller_address_ +
                     "; a second start keeps it there");
        return controller_address_;
    }
    controller_ = ControllerListener::open(*this, host, port);
    controller_address_ = controller_->address();
    log_.info("controller listening on " + controller_address_);
    return controller_address_;
}

std::map<std::string, Core::InboundWish> Core::inbound_wishes(const Settings& settings) const {
    std::string address = "127.0.0.1";
    if (settings.allow_lan)
        address = settings.bind_address.empty() || settings.bind_address == "*"
                      ? "0.0.0.0"
                      : settings.bind_address;
    return {{"mixed", {address, settings.mixed_port, inbound_mixed}},
            {"http", {address, settings.http_port, inbound_http}},
            {"socks", {address, settings.socks_port, inbound_socks5}}};
}

std::optional<std::string> Core::apply_inbounds(const Settings& settings) {
    auto wishes = inbound_wishes(settings);
    std::vector<std::string> changed;
    for (const auto& [name, wish] : wishes) {
        auto it = inbounds_.find(name);
        auto current = it == inbounds_.end() ? InboundWish{} : it->second.first;
        if (!(current == wish) && !(current.port == 0 && wish.port == 0))
            changed.push_back(name);
    }
    if (changed.empty())
        return std::nullopt;
    // Close first: the same port may move to another address.
    auto previous = inbounds_;
    for (const auto& name : changed) {
        if (auto it = inbounds_.find(name); it != inbounds_.end() && it->second.second)
            it->second.second->close();
        std::lock_guard lock(mutex_);
        inbounds_.erase(name);
    }
    std::optional<std::string> failure;
    std::vector<std::pair<std::string, std::pair<InboundWish, std::shared_ptr<MixedInbound>>>>
        opened;
    for (const auto& name : changed) {
        const auto& wish = wishes.at(name);
        if (wish.port == 0) {
            opened.push_back({name, {wish, nullptr}});
            continue;
        }
        try {
            auto inbound = MixedInbound::open(
                *this, wish.address, static_cast<std::uint16_t>(wish.port), wish.protocols);
            opened.push_back({name, {wish, inbound}});
        } catch (const boost::system::system_error& error) {
            failure = "cannot open the " + name + " port " + wish.address + ":" +
                      std::to_string(wish.port) + ": " + error.code().message();
            break;
        }
    }
    if (failure) {
        for (auto& [name, entry] : opened) {
            if (entry.second)
                entry.second->close();
        }
        for (const auto& name : changed) {
            auto it = previous.find(name);
            if (it == previous.end() || it->second.first.port == 0)
                continue;
            const auto& wish = it->second.first;
            try {
                auto inbound = MixedInbound::open(
                    *this, wish.address, static_cast<std::uint16_t>(wish.port), wish.protocols);
                std::lock_guard lock(mutex_);
                inbounds_[name] = {wish, inbound};
            } catch (const boost::system::system_error& error) {
                log_.error("cannot reopen the " + name + " port " + std::to_string(wish.port) +
                           ": " + error.code().message());
            }
        }
        log_.error(*failure);
        return failure;
    }
    std::lock_guard lock(mutex_);
    for (auto& [name, entry] : opened) {
        if (entry.second)
            log_.info(name + " port listening on " + entry.first.address + ":" +
                      std::to_string(entry.second->port()));
        inbounds_[name] = entry;
    }
    return std::nullopt;
}

void Core::apply_tun_request(bool enable) {
    if (!enable)
        return;
    // There is no user-space packet stack behind a TUN device in this core, so
    // the setting stays off and the client keeps showing the real state.
    log_.error("cannot enable TUN mode: this core has no packet stack to serve a TUN device "
               "(and creating one needs administrator rights); use the system proxy instead");
}

std::optional<std::string> Core::start_service() {
    std::lock_guard change(change_mutex_);
    auto path = home_dir() / "config.yaml";
    YAML::Node root;
    try {
        root = YAML::LoadFile(path.string());
    } catch (const YAML::BadFile&) {
        auto error = "cannot read " + path.string();
        log_.error(error);
        return error;
    } catch (const YAML::Exception& error) {
        auto text = path.string() + " is not valid YAML: " + error.what();
        log_.error(text);
        return text;
    }
    return apply_profile_root(root, false);
}

std::optional<std::string> Core::patch_settings(const nlohmann::json& body) {
    std::lock_guard change(change_mutex_);
    SettingsChange request;
    try {
        request = apply_json_settings(settings(), body);
    } catch (const std::invalid_argument& error) {
        return std::string(error.what());
    }
    if (auto failure = apply_inbounds(request.settings))
        return failure;
    auto& next = request.settings;
    next.tun_enable = false;
    {
        std::lock_guard lock(mutex_);
        settings_ = next;
    }
    log_.set_level(next.log_level);
    if (request.tun_request)
        apply_tun_request(*request.tun_request);
    return std::nullopt;
}

std::optional<std::string> Core::load_profile(const std::filesystem::path& path) {
    std::lock_guard change(change_mutex_);
    YAML::Node root;
    std::error_code exists_error;
    if (!std::filesystem::is_regular_file(path, exists_error))
        return "profile " + path.string() + " does not exist";
    try {
        root = YAML::LoadFile(path.string());
    } catch (const YAML::Exception& error) {
        return "profile " + path.string() + " is not valid YAML: " + error.what();
    }
    if (!root.IsMap())
        return "profile " + path.string() + " is empty or not a YAML map";
    auto failure = apply_profile_root(root, true);
    if (!failure)
        log_.info("profile " + path.string() + " loaded");
    return failure;
}

std::optional<std::string> Core::apply_profile_root(const YAML::Node& root, bool require_usable) {
    auto mmdb_path = home_dir() / "Country.mmdb";
    std::shared_ptr<GeoIpDatabase> geoip;
    std::error_code exists_error;
    if (std::filesystem::exists(mmdb_path, exists_error)) {
        std::string why;
        geoip = GeoIpDatabase::open(mmdb_path.string(), &why);
        if (!geoip)
            log_.warning("cannot open " + mmdb_path.string() + ": " + why);
    }
    auto read = read_profile(root, geoip != nullptr, log_);
    const auto& profile = read.profile;
    bool usable = !profile.nodes.empty() || !profile.groups.empty() || !profile.rules.empty();
    if (require_usable && !usable && !read.problems.empty())
        return "the profile has nothing usable: " + join(read.problems, "; ");

    std::vector<std::string> setting_problems;
    auto change = apply_yaml_settings(settings(), root, setting_problems);
    for (const auto& problem : setting_problems)
        log_.warning("settings: " + problem);
    auto& next = change.settings;
    std::optional<std::string> inbound_failure = apply_inbounds(next);
    if (inbound_failure) {
        // The listeners stayed as they were; so do the port settings.
        auto current = settings();
        next.mixed_port = current.mixed_port;
        next.http_port = current.http_port;
        next.socks_port = current.socks_port;
        next.allow_lan = current.allow_lan;
        next.bind_address = current.bind_address;
    }
    if (next.redir_port != 0 || next.tproxy_port != 0)
        log_.warning("transparent inbounds (redir-port, tproxy-port) are kept as settings but "
                     "not opened on this platform");
    next.tun_enable = false;
    auto proxies = std::make_shared<ProxySet>(read.profile);
    {
        std::lock_guard lock(mutex_);
        settings_ = next;
        proxies_ = proxies;
        geoip_ = geoip;
        ++profile_generation_;
    }
    log_.set_level(next.log_level);
    if (change.tun_request)
        apply_tun_request(*change.tun_request);
    start_auto_tests(proxies);
    if (!require_usable)
        return inbound_failure;
    return std::nullopt;
}

awaitable<RouteDecision> Core::route(const Destination& destination) {
    Settings current;
    std::shared_ptr<ProxySet> proxies;
    std::shared_ptr<GeoIpDatabase> geoip;
    {
        std::lock_guard lock(mutex_);
        current = settings_;
        proxies = proxies_;
        geoip = geoip_;
    }
    auto follow = [&](const std::string& name, const std::string& why) -> RouteDecision {
        auto resolved = proxies->resolve(name, destination.host);
        if (!resolved)
            throw OutboundError(OutboundFailure::General, "proxy '" + name + "' is unusable");
        return RouteDecision{resolved->node, why, resolved->chain};
    };
    if (current.mode == Mode::Direct)
        co_return follow("DIRECT", "mode Direct");
    if (current.mode == Mode::Global)
        co_return follow("GLOBAL", "mode Global");

    std::string host = destination.host;
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    boost::system::error_code ec;
    std::optional<asio::ip::address> address;
    if (auto literal = asio::ip::make_address(host, ec); !ec)
        address = literal;
    bool resolved = address.has_value();
    for (const auto& rule : proxies->rules()) {
        if (rule_needs_address(rule) && !resolved && !rule.no_resolve) {
            resolved = true;
            try {
                auto deadline = std::chrono::steady_clock::now() + timeouts_.connect;
                auto endpoints =
                    co_await resolve_endpoints(host, destination.port, current.ipv6, deadline);
                address = endpoints.front().address();
            } catch (const std::exception&) {
                address.reset();
            }
        }
        if (rule_matches(rule, host, address, geoip.get()))
            co_return follow(rule.target, rule.text);
    }
    co_return follow("DIRECT", "no rule matched");
}

awaitable<DelayResult> Core::test_delay(std::string name, std::string url,
                                        std::chrono::milliseconds timeout) {
    auto proxies = this->proxies();
    DelayResult result;
    try {
        auto parsed = parse_http_url(url);
        if (!parsed)
            throw OutboundError(OutboundFailure::General, "only http:// URLs can be tested");
        auto node = proxies->resolve(name, parsed->destination.host);
        if (!node)
            throw OutboundError(OutboundFailure::General, "proxy '" + name + "' is unusable");
        auto deadline = std::chrono::steady_clock::now() + timeout;
        result.delay_ms = co_await measure_http_get(node->node, *parsed, settings().ipv6, deadline);
    } catch (const OutboundError& error) {
        result.timed_out = error.failure() == OutboundFailure::TimedOut;
        result.error = error.what();
    } catch (const std::exception& error) {
        result.error = error.what();
    }
    proxies->record_delay(name, result.delay_ms);
    if (result.delay_ms > 0)
        log_.debug("delay of '" + name + "': " + std::to_string(result.delay_ms) + " ms");
    else
        log_.debug("delay test of '" + name + "' failed: " + result.error);
    co_return result;
}

void Core::start_auto_tests(std::shared_ptr<ProxySet> proxies) {
    bool any = std::any_of(proxies->groups().begin(), proxies->groups().end(), [](const auto& g) {
        return g.kind == GroupKind::UrlTest || g.kind == GroupKind::Fallback;
    });
    if (!any)
        return;
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        generation = profile_generation_;
    }
    asio::co_spawn(asio::make_strand(executor()), run_auto_tests(proxies, generation),
                   asio::detached);
}

awaitable<void> Core::run_auto_tests(std::shared_ptr<ProxySet> proxies, std::uint64_t generation) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto current = [&] {
        std::lock_guard lock(mutex_);
        return profile_generation_ == generation;
    };
    while (current()) {
        int interval = 3600;
        for (const auto& group : proxies->groups()) {
            if (group.kind != GroupKind::UrlTest && group.kind != GroupKind::Fallback)
                continue;
            interval = std::min(interval, group.interval_seconds);
            auto url = group.test_url.empty() ? std::string(default_test_url) : group.test_url;
            for (const auto& member : group.members) {
                if (!current())
                    co_return;
                auto parsed = parse_http_url(url);
                auto node = proxies->resolve(member, parsed ? parsed->destination.host : "");
                int delay = 0;
                if (parsed && node) {
                    try {
                        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                        delay = co_await measure_http_get(node->node, *parsed, settings().ipv6,
                                                          deadline);
                    } catch (const std::exception&) {
                        delay = 0;
                    }
                }
                proxies->record_delay(member, delay);
            }
        }
        timer.expires_after(std::chrono::seconds(interval));
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
    }
}

} // namespace vortan
