/*
 * Binds the account server's port while constructing and serves on a background thread. The
 * constructor prepares the data folder, initialises the store and installs the routes before it
 * binds, so a failed step surfaces as an exception before start() is called. start() returns once
 * the server is running; stop(), which the destructor also calls, ends the serving and joins the
 * thread.
 */
#include "account_service.h"

#include "http_replies.h"

#include <iostream>
#include <stdexcept>

namespace pelora::service {

namespace {

// Form fields and query strings of this API are short; anything bigger is refused with 413.
constexpr std::size_t kMaxRequestBody = 64 * 1024;

// A folder that already exists is no error, so later starts pass through here too.
std::filesystem::path prepareDataDir(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        throw std::runtime_error("cannot create data directory " + dir.string() + ": " +
                                 ec.message());
    return dir / "pelora.db";
}

} // namespace

AccountService::AccountService(ServiceOptions options)
    : options_(std::move(options)),
      store_(prepareDataDir(options_.dataDir), options_.tokenLifetime),
      nodes_(options_.nodeDelays) {
    store_.initialise();
    server_.set_payload_max_length(kMaxRequestBody);
    server_.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr error) {
            std::string what = "unknown error";
            try {
                // Rethrown only to get at the message, which goes to stderr; the client gets a
                // generic text.
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            std::cerr << "pelora-service: " << req.method << " " << req.path << " failed: " << what
                      << std::endl;
            res.status = 500;
            replyFailure(res, "服务器内部错误");
        });
    installApiRoutes();
    installWebRoutes();

    // With port 0 the system chooses; port_ keeps the real number for baseUrl().
    if (options_.listenPort == 0) {
        port_ = server_.bind_to_any_port(options_.listenHost);
    } else if (server_.bind_to_port(options_.listenHost, options_.listenPort)) {
        port_ = options_.listenPort;
    } else {
        port_ = -1;
    }
    if (port_ <= 0)
        throw std::runtime_error("cannot listen on " + options_.listenHost + ":" +
                                 std::to_string(options_.listenPort) +
                                 " (address in use or not local?)");
}

AccountService::~AccountService() {
    stop();
}

std::string AccountService::baseUrl() const {
    // Only an IPv6 literal holds a colon, and URLs need it in brackets.
    const bool ipv6 = options_.listenHost.find(':') != std::string::npos;
    const std::string host = ipv6 ? "[" + options_.listenHost + "]" : options_.listenHost;
    return "http://" + host + ":" + std::to_string(port_);
}

void AccountService::start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only reaches a server that is already running, so wait for that.
    while (!server_.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void AccountService::stop() {
    // Not started or already stopped, so a repeated call does nothing.
    if (!thread_.joinable())
        return;
    // Must precede join(), which would otherwise wait on a loop still serving.
    server_.stop();
    thread_.join();
}

} // namespace pelora::service
