/*
 * Starts real servers as child processes and runs small in-process ones, so tests can talk to live
 * peers over loopback. The start_ functions share one path: build arguments or a config file in a
 * TempDir, spawn through ChildProcess, then poll the port and throw if it stays closed. The
 * in-process servers bind to port 0, record the port they got, queue their coroutine on a private
 * io_context and then run it on their own thread; destruction stops the context before joining.
 * The client helpers at the end make one connection on a private io_context driven by the calling
 * thread.
 */
#include "test_support.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

// posix_spawnp takes the environment as an argument; passing this one gives children the test's
// own variables.
extern char** environ;

namespace vortan::testing {

// Binding to port 0 makes the kernel pick an unused port. The acceptor closes on return, which
// releases the number for the server that is about to bind it.
std::uint16_t free_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

bool wait_for_port(std::uint16_t port, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    asio::io_context io;
    while (std::chrono::steady_clock::now() < deadline) {
        // A fresh socket per attempt, because a socket whose connect failed cannot be relied on
        // for another. The successful probe closes at once, so the server sees one connection that
        // carries no data.
        tcp::socket socket(io);
        boost::system::error_code ec;
        socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
        if (!ec)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The process id and a random number keep test processes that run in parallel out of each other's
// directories.
TempDir::TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("vortan-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

// The error_code overload reports failure without throwing, which a destructor must not do.
// Declare a TempDir before the children that use it: locals are destroyed in reverse, so the
// children stop before their files go.
TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& content) const {
    auto file = path_ / name;
    // The temporary stream is closed at the end of this statement, so the content is in the file
    // before a child is told to read it. Binary mode keeps line endings as given, and an existing
    // file of that name is replaced.
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

namespace {

// Starts arguments[0], looked up in PATH, and returns its process id; the list must not be empty.
// A stdout_fd of 0 or more becomes the child's stdout, a negative one silences the child.
int spawn(const std::vector<std::string>& arguments, int stdout_fd) {
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // The argument array must end with a null pointer. The other pointers borrow from `arguments`,
    // which outlives the spawn call.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_fd >= 0) {
        // Stderr is left alone here, so a failing tool's messages still show up in the test's
        // output.
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    } else {
        // Background servers chatter about every connection; tests read results, not logs.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    // The error comes back as the return value, not in errno. The file actions are released before
    // it is checked, so the throwing path frees them too.
    int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + arguments[0]);
    return pid;
}

} // namespace

ProcessResult run_program(const std::vector<std::string>& arguments) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        throw std::runtime_error("pipe failed");
    // The parent must close its own copy of the write end after the spawn: read reports the end
    // only when no process holds that end open, and the loop below would otherwise hang.
    int pid = spawn(arguments, pipe_fds[1]);
    ::close(pipe_fds[1]);
    ProcessResult result;
    char chunk[4096];
    // The pipe is drained before waitpid. In the other order, a child with more output than the
    // pipe holds would block in write while the parent waited for its exit.
    for (ssize_t n; (n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;)
        result.output.append(chunk, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program ended by a signal has no exit code and is reported as -1, so a check against 0
    // catches it as well.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments)
    : pid_(spawn(arguments, -1)) {}

// Blocks until the program has ended after SIGTERM. The wait reaps the process, and its listening
// port is released by the time the destructor returns.
ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

// Logins are required only when `user` is given; with an empty user the password is ignored.
std::unique_ptr<ChildProcess> start_microsocks(std::uint16_t port, const std::string& user,
                                               const std::string& password) {
    std::vector<std::string> arguments{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
    if (!user.empty())
        arguments.insert(arguments.end(), {"-u", user, "-P", password});
    // The child is owned before the wait, so a throw below stops the process instead of leaving it
    // behind. The other start functions rely on the same order.
    auto child = std::make_unique<ChildProcess>(arguments);
    if (!wait_for_port(port))
        throw std::runtime_error("microsocks did not start");
    return child;
}

// The port in the file name lets several instances share one directory. The -d flag keeps
// tinyproxy in the foreground; if it went to the background, ChildProcess would hold the id of a
// process that had already exited.
std::unique_ptr<ChildProcess> start_tinyproxy(std::uint16_t port, const TempDir& dir) {
    auto config = dir.write("tinyproxy-" + std::to_string(port) + ".conf",
                            "Port " + std::to_string(port) +
                                "\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\n"
                                "Allow 127.0.0.1\nLogLevel Critical\n");
    auto child = std::make_unique<ChildProcess>(
        std::vector<std::string>{"tinyproxy", "-d", "-c", config.string()});
    if (!wait_for_port(port))
        throw std::runtime_error("tinyproxy did not start");
    return child;
}

std::unique_ptr<ChildProcess> start_ss_server(std::uint16_t port, const std::string& cipher,
                                              const std::string& password,
                                              const std::string& plugin,
                                              const std::string& plugin_options) {
    // The -u flag adds UDP relaying to TCP. The wait below probes TCP alone, so its success says
    // nothing about UDP.
    std::vector<std::string> arguments{
        "ss-server", "-s",     "127.0.0.1", "-p",   std::to_string(port),
        "-k",        password, "-m",        cipher, "-u"};
    if (!plugin.empty())
        arguments.insert(arguments.end(), {"--plugin", plugin, "--plugin-opts", plugin_options});
    auto child = std::make_unique<ChildProcess>(arguments);
    if (!wait_for_port(port))
        throw std::runtime_error("ss-server did not start");
    return child;
}

// The caller's inbound needs no address or port: both are overwritten here, even if present, so
// that the server listens where wait_for_port looks.
std::unique_ptr<ChildProcess> start_v2ray(std::uint16_t port, const std::string& inbound_json,
                                          const TempDir& dir, const std::string& outbound_json) {
    auto inbound = nlohmann::json::parse(inbound_json);
    inbound["listen"] = "127.0.0.1";
    inbound["port"] = port;
    // Braces around a single JSON value build an array of one element, as the two lists need,
    // while the doubled braces around loglevel build an object.
    nlohmann::json config = {{"log", {{"loglevel", "none"}}},
                             {"inbounds", {inbound}},
                             {"outbounds", {nlohmann::json::parse(outbound_json)}}};
    auto file = dir.write("v2ray-" + std::to_string(port) + ".json", config.dump());
    auto child =
        std::make_unique<ChildProcess>(std::vector<std::string>{"v2ray", "-config", file.string()});
    if (!wait_for_port(port))
        throw std::runtime_error("v2ray did not start");
    return child;
}

// The name serves as file name and as common name, so a second certificate of the same name in one
// directory replaces the first. The subjectAltName entries are what clients match against the host
// they asked for, and -nodes leaves the key unencrypted so servers start without a passphrase.
Certificate make_certificate(const TempDir& dir, const std::string& name) {
    Certificate made{dir.path() / (name + ".crt"), dir.path() / (name + ".key")};
    auto result =
        run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                     "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=" + name,
                     "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout",
                     made.key.string(), "-out", made.cert.string()});
    if (result.exit_code != 0)
        throw std::runtime_error("openssl could not make a certificate");
    return made;
}

std::unique_ptr<ChildProcess> start_nginx(std::uint16_t port, const TempDir& dir,
                                          const Certificate* tls, bool offers_h2) {
    auto root = dir.path() / "www";
    std::filesystem::create_directories(root);
    auto tag = std::to_string(port);
    std::string temp_paths;
    // Without these lines nginx would use the temporary directories it was built with. The port at
    // the end of each name keeps two instances in one directory apart.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        temp_paths += std::string("  ") + kind + "_temp_path " +
                      (dir.path() / (std::string(kind) + "-" + tag)).string() + ";\n";
    std::string listen =
        "127.0.0.1:" + tag + (tls ? " ssl" : "") + (tls && offers_h2 ? " http2" : "");
    std::string certificate = tls ? "    ssl_certificate " + tls->cert.string() +
                                        ";\n    ssl_certificate_key " + tls->key.string() + ";\n"
                                  : "";
    // With the daemon off, the spawned process stays the nginx master, so the SIGTERM from
    // ChildProcess reaches it. The user line matters only when the master runs as root: the
    // workers then stay root and can read a directory private to it. A keepalive_timeout of 0
    // makes nginx close an HTTP/1.1 connection after its answer.
    auto config = dir.write(
        "nginx-" + tag + ".conf",
        "daemon off;\nworker_processes 1;\nuser root;\npid " +
            (dir.path() / ("nginx-" + tag + ".pid")).string() + ";\nerror_log " +
            (dir.path() / ("nginx-" + tag + ".log")).string() +
            " crit;\nevents { worker_connections 4096; }\n"
            "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n" +
            temp_paths + "  server {\n    listen " + listen + ";\n" + certificate + "    root " +
            root.string() +
            ";\n    keepalive_timeout 0;\n    location = /generate_204 { return 204; }\n  }\n}\n");
    auto child = std::make_unique<ChildProcess>(
        std::vector<std::string>{"nginx", "-p", dir.path().string(), "-c", config.string()});
    if (!wait_for_port(port))
        throw std::runtime_error("nginx did not start");
    return child;
}

std::unique_ptr<ChildProcess> start_reversing_tls_server(std::uint16_t port,
                                                         const Certificate& certificate) {
    auto child = std::make_unique<ChildProcess>(std::vector<std::string>{
        "openssl", "s_server", "-quiet", "-rev", "-accept", "127.0.0.1:" + std::to_string(port),
        "-cert", certificate.cert.string(), "-key", certificate.key.string()});
    if (!wait_for_port(port))
        throw std::runtime_error("openssl s_server did not start");
    return child;
}

std::unique_ptr<ChildProcess> start_trojan(std::uint16_t port, const Certificate& certificate,
                                           const std::string& password, std::uint16_t fallback_port,
                                           const TempDir& dir) {
    // The braces around the password make a one-element list, since trojan accepts several. The
    // remote address and port name the server that gets the connections it does not recognise.
    nlohmann::json config = {
        {"run_type", "server"},
        {"local_addr", "127.0.0.1"},
        {"local_port", port},
        {"remote_addr", "127.0.0.1"},
        {"remote_port", fallback_port},
        {"password", {password}},
        {"log_level", 5},
        {"ssl", {{"cert", certificate.cert.string()}, {"key", certificate.key.string()}}},
    };
    auto file = dir.write("trojan-" + std::to_string(port) + ".json", config.dump());
    auto child =
        std::make_unique<ChildProcess>(std::vector<std::string>{"trojan", "-c", file.string()});
    if (!wait_for_port(port))
        throw std::runtime_error("trojan did not start");
    return child;
}

// Multiplying by 7, which is odd, visits all 256 byte values in 256 steps; adding i / 251 shifts
// the sequence so that it does not repeat every 256 bytes. Byte 0 is 0 and byte 1 is 7, but byte
// 256 is (1792 + 1) & 0xff = 1, not 0, so data displaced by one such block shows up in a
// comparison.
std::string byte_pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return out;
}

// The socket is bound before port_ reads its endpoint, which depends on the order of the members
// in the class. The coroutine is queued before the thread starts, because run() returns at once
// when it has no work.
UdpEchoServer::UdpEchoServer()
    : socket_(io_, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
      port_(socket_.local_endpoint().port()) {
    asio::co_spawn(
        io_,
        [this]() -> awaitable<void> {
            // Larger than the biggest UDP payload, so no datagram is cut short.
            std::array<char, 65536> buffer;
            for (;;) {
                asio::ip::udp::endpoint from;
                auto n =
                    co_await socket_.async_receive_from(asio::buffer(buffer), from, use_awaitable);
                auto answer = "answer:" + std::string(buffer.data(), n);
                co_await socket_.async_send_to(asio::buffer(answer), from, use_awaitable);
            }
        },
        asio::detached);
    thread_ = std::thread([this] { io_.run(); });
}

// The receive loop has no end of its own, so run() returns only through stop(). The join must
// finish before the members go, because the thread is still using them.
UdpEchoServer::~UdpEchoServer() {
    io_.stop();
    thread_.join();
}

// The acceptor's constructor also starts listening, so clients can connect as soon as the object
// exists, without wait_for_port.
GreetingServer::GreetingServer()
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
      port_(acceptor_.local_endpoint().port()) {
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
}

GreetingServer::~GreetingServer() {
    io_.stop();
    thread_.join();
}

awaitable<void> GreetingServer::accept_loop() {
    for (;;) {
        auto socket = std::make_shared<tcp::socket>(co_await acceptor_.async_accept(use_awaitable));
        // The lambda is passed uncalled: co_spawn keeps it, and the socket it captured, until the
        // coroutine ends. The last reference then goes and the connection closes. A coroutine per
        // connection lets the loop accept the next client meanwhile.
        asio::co_spawn(
            io_,
            [socket]() -> awaitable<void> {
                // Named: GCC 12 destroys a temporary of a co_await expression twice.
                const std::string greeting = "220 ready\r\n";
                co_await asio::async_write(*socket, asio::buffer(greeting), use_awaitable);
                std::string line;
                // The line keeps its "\r\n", so the answer needs none of its own: "EHLO x\r\n"
                // comes back as "250 EHLO x\r\n". A client that leaves before finishing a line
                // makes this throw, which ends just this coroutine.
                co_await asio::async_read_until(*socket, asio::dynamic_buffer(line), "\r\n",
                                                use_awaitable);
                const std::string answer = "250 " + line;
                co_await asio::async_write(*socket, asio::buffer(answer), use_awaitable);
            },
            asio::detached);
    }
}

OriginServer::OriginServer()
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
      port_(acceptor_.local_endpoint().port()) {
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
}

namespace {

// A socket belongs to the namespace its creator was in; a helper thread enters
// the namespace for that moment only.
int socket_in_namespace(const std::string& name, int family) {
    int made = -1;
    // errno is separate in each thread, so the helper's value has to be carried out for the
    // exception below.
    int saved_errno = 0;
    // For a network namespace, setns moves just the calling thread. This one ends right
    // afterwards, so nothing has to be switched back and the test's other threads stay where they
    // were.
    std::thread maker([&] {
        int ns = ::open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
            // Saved at once, since the close below may overwrite errno.
            saved_errno = errno;
        } else {
            made = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
            saved_errno = errno;
        }
        if (ns >= 0)
            ::close(ns);
    });
    maker.join();
    if (made < 0)
        throw std::system_error(saved_errno, std::generic_category(),
                                "cannot make a socket in network namespace " + name);
    return made;
}

} // namespace

// Does step by step what the other constructor's acceptor does in one, because the socket may have
// to come from another namespace. The thread starts last: if an earlier step throws, no thread is
// running that the skipped destructor would have had to join.
OriginServer::OriginServer(const asio::ip::address& address, const std::string& network_namespace)
    : acceptor_(io_), host_(address.to_string()) {
    tcp::endpoint endpoint(address, 0);
    if (network_namespace.empty())
        acceptor_.open(endpoint.protocol());
    else
        acceptor_.assign(
            endpoint.protocol(),
            socket_in_namespace(network_namespace, address.is_v4() ? AF_INET : AF_INET6));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    // The real port is known only after the bind, as the endpoint asked for port 0.
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
}

// Stopping does not wait for open requests, so a client held by /stall does not delay destruction.
OriginServer::~OriginServer() {
    io_.stop();
    thread_.join();
}

std::string OriginServer::url(const std::string& path) const {
    return "http://" + host_ + ":" + std::to_string(port_) + path;
}

awaitable<void> OriginServer::accept_loop() {
    for (;;) {
        auto socket = co_await acceptor_.async_accept(use_awaitable);
        asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
}

awaitable<void> OriginServer::serve(tcp::socket socket) {
    // Lives outside the loop because a read may already take in the start of the next request on
    // the same connection. The parser, by contrast, handles one message and is made anew.
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    for (;;) {
        // Uploads of several MiB test the nodes' flow control.
        http::request_parser<http::string_body> parser;
        // Replaces Beast's much smaller default for requests. A larger body fails the read and
        // closes the connection without an answer.
        parser.body_limit(64 * 1024 * 1024);
        co_await http::async_read(socket, buffer, parser, asio::redirect_error(use_awaitable, ec));
        if (ec)
            co_return;
        auto request = parser.release();
        // Counted before the answer is written, so a client that has its answer finds its request
        // in requests(), and /stall counts too. The counter is atomic because the test reads it
        // from another thread.
        ++requests_;
        std::string target(request.target());
        http::response<http::string_body> response{http::status::ok, request.version()};
        if (target == "/stall") {
            // The wait keeps the connection open and silent; after ten minutes it closes, still
            // without an answer.
            asio::steady_timer timer(socket.get_executor(), std::chrono::minutes(10));
            co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
            co_return;
        } else if (target == "/hello") {
            response.body() = "hello from origin";
        } else if (target == "/generate_204") {
            response.result(http::status::no_content);
        } else if (target.starts_with("/pattern/")) {
            // The prefix "/pattern/" is nine characters long, so the number starts at index 9.
            // Text that is not a number makes stoul throw, which ends the coroutine and drops the
            // connection.
            response.body() = byte_pattern(std::stoul(target.substr(9)));
        } else if (target.starts_with("/paced/")) {
            // N bytes at R a second: a tenth of R every 100 ms, then the end.
            auto slash = target.find('/', 7);
            // For /paced/1000/500 the second slash is at index 11, the total is 1000 and a slice
            // is 500 / 10 = 50 bytes: twenty slices, about two seconds.
            auto total = std::stoul(target.substr(7, slash - 7));
            std::string slice(std::stoul(target.substr(slash + 1)) / 10, 'p');
            http::response<http::empty_body> header{http::status::ok, request.version()};
            // The full length is announced first and the body follows as raw writes. Closing is
            // announced as well, because this branch returns instead of looping for another
            // request.
            header.content_length(total);
            header.keep_alive(false);
            co_await http::async_write(socket, header, asio::redirect_error(use_awaitable, ec));
            asio::steady_timer pause(socket.get_executor());
            for (std::size_t sent = 0; sent < total && !ec; sent += slice.size()) {
                // The last slice is cut to what is left: 120 bytes in slices of 50 go out as 50,
                // 50 and 20.
                co_await asio::async_write(
                    socket, asio::buffer(slice.data(), std::min(slice.size(), total - sent)),
                    asio::redirect_error(use_awaitable, ec));
                pause.expires_after(std::chrono::milliseconds(100));
                co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
            }
            co_return;
        } else if (target.starts_with("/bytes/")) {
            response.body() = std::string(std::stoul(target.substr(7)), 'x');
        } else {
            response.body() = "path=" + target + " body=" + request.body();
        }
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        // The length is taken before the body is cleared and then set again, so HEAD /bytes/100
        // announces 100 bytes and sends none.
        if (request.method() == http::verb::head) {
            auto length = response.body().size();
            response.body().clear();
            response.content_length(length);
        }
        co_await http::async_write(socket, response, asio::redirect_error(use_awaitable, ec));
        if (ec || !request.keep_alive())
            co_return;
    }
}

// Blocks until the whole answer is read and has no time limit of its own. Failures to connect,
// write or read are thrown.
HttpAnswer http_call(std::uint16_t port, const std::string& method, const std::string& target,
                     const std::string& body, const std::map<std::string, std::string>& headers) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    http::request<http::string_body> request{http::string_to_verb(method), target, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    // Applied after the default Host, so a caller can replace it. The content type is set later,
    // so a request with a body goes out as application/json whatever the caller passed.
    for (const auto& [name, value] : headers)
        request.set(name, value);
    if (!body.empty()) {
        request.set(http::field::content_type, "application/json");
        request.body() = body;
    }
    request.prepare_payload();
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    HttpAnswer answer{static_cast<int>(response.result_int()), response.body(), {}};
    // Names keep the spelling the server sent and the map compares case, so look them up exactly.
    // Of a repeated header the last value remains.
    for (const auto& field : response)
        answer.headers[std::string(field.name_string())] = std::string(field.value());
    return answer;
}

WebSocketReader::WebSocketReader(std::uint16_t port, const std::string& target,
                                 const std::map<std::string, std::string>& headers)
    : socket_(io_) {
    socket_.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    // The decorator runs inside handshake() and adds the caller's headers to the upgrade request,
    // so it must be set before that call. It holds its own copy of them.
    socket_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& r) {
        for (const auto& [name, value] : headers)
            r.set(name, value);
    }));
    auto host = headers.contains("Host") ? headers.at("Host") : "127.0.0.1:" + std::to_string(port);
    socket_.handshake(host, target);
}

// Starts one read whose handler starts the next, until enough messages are in or the connection
// fails. After a failure no read is pending, so io_ runs out of work and collect returns early.
void WebSocketReader::read_next() {
    reading_ = true;
    socket_.async_read(buffer_, [this](boost::system::error_code ec, std::size_t) {
        reading_ = false;
        if (ec)
            return;
        received_.push_back(beast::buffers_to_string(buffer_.data()));
        // The buffer must be emptied, or the next message would be appended to this one.
        buffer_.consume(buffer_.size());
        if (received_.size() >= wanted_)
            io_.stop();
        else
            read_next();
    });
}

// A read still pending when time runs out is kept, and its message goes to the next call. The
// count is checked after a message arrives, so a count of 0 still waits for one.
std::vector<std::string> WebSocketReader::collect(std::chrono::milliseconds duration,
                                                  std::size_t count) {
    received_.clear();
    wanted_ = count;
    // A context that was stopped or ran out of work does nothing until it is restarted.
    io_.restart();
    // The stream allows one read at a time, so a read left over from the previous call is reused.
    if (!reading_)
        read_next();
    io_.run_for(duration);
    return std::move(received_);
}

RawAnswer raw_exchange(std::uint16_t port, const std::string& bytes, std::chrono::seconds limit) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(socket, asio::buffer(bytes));
    RawAnswer answer;
    std::array<char, 4096> chunk;
    // The function refers to itself and to the locals by reference, which holds because handlers
    // run only inside run_for below.
    std::function<void()> read_more = [&] {
        socket.async_read_some(asio::buffer(chunk),
                               [&](boost::system::error_code ec, std::size_t n) {
                                   // An error other than a cancelled operation counts as closed, a
                                   // reset included. When the limit passes first, the read is
                                   // simply left pending and `closed` stays false.
                                   answer.bytes.append(chunk.data(), n);
                                   if (!ec)
                                       read_more();
                                   else if (ec != asio::error::operation_aborted)
                                       answer.closed = true;
                               });
    };
    read_more();
    io.run_for(limit);
    return answer;
}

} // namespace vortan::testing
