/*
 * Runs a set of single-threaded io_contexts and applies settings and profiles to the parts that
 * use them. A change comes in through start_service, patch_settings or load_profile, which hold
 * change_mutex_ throughout, settle inbounds and TUN first, then store the result and publish a
 * routing table under mutex_. Readers such as settings() and proxies() hold mutex_ briefly and get
 * a copy or a shared pointer, so they need not wait for a slow change. change_mutex_ is taken
 * before mutex_; neither is recursive, so code that holds mutex_ must read the members directly.
 */
#include "core.h"

#include "controller/controller_listener.h"
#include "controller/controller_secret.h"
#include "descriptor_limit.h"
#include "tun/tun_mode.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace vortan {

namespace {

// No separator is added while the result is still empty: "a" and "b" with "; " give "a; b", but an
// empty first part followed by "b" gives just "b".
std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (const auto& part : parts)
        out += (out.empty() ? "" : separator) + part;
    return out;
}

} // namespace

Core::Core(int threads)
    : router_(RoutingTable{}), delay_prober_(log_), proxies_(std::make_shared<ProxySet>(Profile{})),
      inbounds_(*this) {
    raise_descriptor_limit();
    // No thread runs yet, so this call needs no lock on mutex_.
    publish_routing_table();
    // A count of zero or less still gives one thread, because executor() relies on ios_ having a
    // first element.
    for (int i = 0; i < std::max(1, threads); ++i) {
        // The unique_ptr keeps each context at a fixed address while ios_ grows, so the reference
        // its thread captures stays valid.
        auto& io = *ios_.emplace_back(std::make_unique<asio::io_context>(1));
        // A timer makes the context's reactor now: made at the first connection,
        // it would need descriptors at the very moment they may have run out.
        asio::steady_timer reactor_now(io);
        // The guard must exist before the thread starts: run() returns at once when its context
        // has no work.
        work_.push_back(asio::make_work_guard(io));
        threads_.emplace_back([&io] { io.run(); });
    }
    // One counter for each context, at the same index as in ios_, starting at zero.
    connections_on_ = std::make_unique<std::atomic<int>[]>(ios_.size());
}

// Finds the least loaded context by a plain scan, where a tie goes to the lower index. The
// counters are read relaxed and may change meanwhile, so the choice is a balance hint and not a
// guarantee.
asio::any_io_executor Core::connection_executor() {
    std::size_t fewest = 0;
    for (std::size_t i = 1; i < ios_.size(); ++i)
        if (connections_on_[i].load(std::memory_order_relaxed) <
            connections_on_[fewest].load(std::memory_order_relaxed))
            fewest = i;
    // A client's previous connection is often still closing when its next one
    // comes: the first thread keeps it unless it is busier than that.
    constexpr int leeway = 2;
    // With 3 connections on the first thread and 1 on the emptiest, 3 <= 1 + 2 keeps the first;
    // with 4 against 1 the emptiest is taken.
    if (connections_on_[0].load(std::memory_order_relaxed) <=
        connections_on_[fewest].load(std::memory_order_relaxed) + leeway)
        fewest = 0;
    return ios_[fewest]->get_executor();
}

// Finds the counter by comparing the address of the executor's context with those in ios_. An
// executor from elsewhere counts nothing and gets a null pointer.
std::shared_ptr<void> Core::count_connection(const asio::any_io_executor& executor) {
    const asio::execution_context* context = &asio::query(executor, asio::execution::context);
    for (std::size_t i = 0; i < ios_.size(); ++i) {
        if (context != ios_[i].get())
            continue;
        auto* count = &connections_on_[i];
        count->fetch_add(1, std::memory_order_relaxed);
        // The shared_ptr owns no memory; its deleter lowers the counter when the last copy goes.
        // It points into connections_on_, so it must be released before that array is destroyed.
        return std::shared_ptr<void>(count, [](void* counted) {
            static_cast<std::atomic<int>*>(counted)->fetch_sub(1, std::memory_order_relaxed);
        });
    }
    return nullptr;
}

Core::~Core() {
    // Without the guards and with stop(), run() returns even if handlers are pending. All threads
    // are joined before any member is torn down, so nothing below races with a running handler.
    work_.clear();
    for (auto& io : ios_)
        io->stop();
    for (auto& thread : threads_)
        thread.join();
    // Everything that owns a socket goes before the io_context it belongs to.
    // Sessions still waiting on I/O live in their pending handlers, which the
    // io_context destroys while its services still run; whatever such a
    // session registered outside it (a log subscription) is owned by the
    // session and goes with it, while the log hub is still here.
    inbounds_.clear();
    controller_.reset();
    tun_mode_.reset();
    ios_.clear();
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
    return inbounds_.bound_port(inbound);
}

void Core::publish_routing_table() {
    // Reads the members directly, since settings() and proxies() would lock mutex_ a second time.
    router_.set_table(RoutingTable{settings_.mode, settings_.ipv6, proxies_, geoip_});
}

std::string Core::start_controller(const std::string& host, std::uint16_t port) {
    std::lock_guard change(change_mutex_);
    if (controller_) {
        log_.warning("the controller already runs on " + controller_address_ +
                     "; a second start keeps it there");
        return controller_address_;
    }
    // Taken before the first connection can arrive.
    auto home = home_dir();
    if (!home.empty())
        set_controller_secret(read_controller_secret(home / "config.yaml"));
    // If open() throws, controller_ stays null and a later call can try again.
    controller_ = ControllerListener::open(*this, host, port);
    controller_address_ = controller_->address();
    // With no secret set, an empty header is authorized, so this call picks the text that fits.
    log_.info("controller listening on " + controller_address_ +
              (controller_authorized({}) ? "" : ", answering only requests with its secret"));
    return controller_address_;
}

void Core::set_controller_secret(std::string secret) {
    std::lock_guard lock(mutex_);
    controller_secret_ = std::move(secret);
}

bool Core::controller_authorized(std::string_view authorization) const {
    std::lock_guard lock(mutex_);
    return controller_secret_.empty() || bearer_matches(authorization, controller_secret_);
}

void Core::settle_tun(std::optional<bool> request, Settings& next) {
    // Without a request the present state decides: a running TUN mode stays wanted, an absent one
    // stays off.
    bool wanted = request.value_or(tun_mode_ != nullptr);
    next.tun.enable = false;
    if (!wanted) {
        tun_mode_.reset();
        // An error from an earlier attempt is cleared by an explicit switch-off but survives
        // unrelated changes.
        if (request)
            next.tun_error.clear();
        return;
    }
    if (tun_mode_ && tun_mode_->serves(next)) {
        next.tun.enable = true;
        return;
    }
    // The old instance is gone before the new one is built, so the two do not exist side by side.
    tun_mode_.reset();
    try {
        tun_mode_ = std::make_unique<tun::TunMode>(*this, next);
        next.tun.enable = true;
        next.tun_error.clear();
    } catch (const std::exception& error) {
        // The constructor threw before the assignment, so tun_mode_ is still null and enable still
        // false; the change itself goes on.
        next.tun_error = error.what();
        log_.error("cannot enable TUN mode: " + next.tun_error);
    }
}

std::optional<std::string> Core::start_service() {
    std::lock_guard change(change_mutex_);
    auto path = home_dir() / "config.yaml";
    YAML::Node root;
    try {
        // BadFile derives from YAML::Exception, so its handler has to come first to tell an
        // unreadable file from bad syntax.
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
    // False accepts a config.yaml without proxies and passes a listener failure on to the caller.
    return apply_profile_root(root, false);
}

std::optional<std::string> Core::patch_settings(const nlohmann::json& body) {
    std::lock_guard change(change_mutex_);
    SettingsChange request;
    try {
        // settings() hands over a copy, so a rejected body leaves the stored settings as they
        // were.
        request = apply_json_settings(settings(), body);
    } catch (const std::invalid_argument& error) {
        return std::string(error.what());
    }
    // Listeners come first because they can refuse the change; nothing has been stored or switched
    // by then.
    if (auto failure = inbounds_.apply(request.settings))
        return failure;
    auto& next = request.settings;
    settle_tun(request.tun_request, next);
    {
        std::lock_guard lock(mutex_);
        // Settings and routing table change under one lock, so no other change of either falls
        // between them.
        settings_ = next;
        publish_routing_table();
    }
    log_.set_level(next.log_level);
    return std::nullopt;
}

std::optional<std::string> Core::load_profile(const std::filesystem::path& path) {
    std::lock_guard change(change_mutex_);
    YAML::Node root;
    std::error_code exists_error;
    // The error_code overload does not throw; a path that cannot be examined counts as missing.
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

// The caller holds change_mutex_. The database is opened first because read_profile is told
// whether one is available, and the steps that can fail come before the members are replaced.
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
    // An empty profile is refused only if reading it also reported problems; one that is simply
    // empty is accepted.
    if (require_usable && !usable && !read.problems.empty())
        return "the profile has nothing usable: " + join(read.problems, "; ");

    std::vector<std::string> setting_problems;
    auto change = apply_yaml_settings(settings(), root, setting_problems);
    for (const auto& problem : setting_problems)
        log_.warning("settings: " + problem);
    auto& next = change.settings;
    std::optional<std::string> inbound_failure = inbounds_.apply(next);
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
    settle_tun(change.tun_request, next);
    auto proxies = std::make_shared<ProxySet>(read.profile);
    {
        // These members are swapped together with the table, so routing does not pair new proxies
        // with old settings. A missing or unreadable database leaves geoip_ null.
        std::lock_guard lock(mutex_);
        settings_ = next;
        proxies_ = proxies;
        geoip_ = geoip;
        ++profile_generation_;
        publish_routing_table();
    }
    log_.set_level(next.log_level);
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        generation = profile_generation_;
    }
    // The first callback tells whether this profile is still current: started with generation 4,
    // it returns false once another load makes it 5. The second reads the ipv6 setting at the time
    // of the call.
    delay_prober_.start_automatic(
        executor(), proxies,
        [this, generation] {
            std::lock_guard lock(mutex_);
            return profile_generation_ == generation;
        },
        [this] { return settings().ipv6; });
    if (!require_usable)
        return inbound_failure;
    return std::nullopt;
}

awaitable<RouteDecision> Core::route(const Destination& destination) {
    // One deadline covers the whole decision, 10 seconds from now with the default timeouts.
    RouteDecision decision =
        co_await router_.route(destination, std::chrono::steady_clock::now() + timeouts_.connect);
    co_return decision;
}

awaitable<DelayResult> Core::test_delay(std::string name, std::string url,
                                        std::chrono::milliseconds timeout) {
    // The set is taken before the first suspension and passed on as a shared pointer, so a profile
    // loaded meanwhile does not change what this test runs against.
    auto proxies_now = proxies();
    bool ipv6 = settings().ipv6;
    DelayResult result = co_await delay_prober_.probe(std::move(proxies_now), std::move(name),
                                                      std::move(url), timeout, ipv6);
    co_return result;
}

awaitable<std::vector<DelayResult>> Core::test_delays(std::vector<std::string> names,
                                                      std::string url,
                                                      std::chrono::milliseconds timeout) {
    auto proxies_now = proxies();
    bool ipv6 = settings().ipv6;
    auto results = co_await delay_prober_.probe_all(std::move(proxies_now), std::move(names),
                                                    std::move(url), timeout, ipv6);
    co_return results;
}

} // namespace vortan
