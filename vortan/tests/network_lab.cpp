/*
 * Builds two joined network namespaces with the ip tool, answers HTTP, DNS and UDP echo in one of
 * them, and runs the core as a child process in the other. The lab has to exist first, because
 * servers, core and client helpers all find their namespace by the name it chose. Servers and the
 * UDP client enter a namespace only to open sockets, while curl and the core are started through
 * "ip netns exec". Tests talk to the core over its HTTP controller and compare text snapshots of
 * the client's routing to see whether it was restored.
 */
#include "network_lab.h"

#include "tun/dns_message.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vortan::testing {

namespace {

using udp = asio::ip::udp;

std::string text_of(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words)
        out += (out.empty() ? "" : " ") + word;
    return out;
}

} // namespace

std::string must(const std::vector<std::string>& arguments) {
    auto result = run_program(arguments);
    if (result.exit_code != 0)
        throw std::runtime_error("\"" + text_of(arguments) + "\" failed");
    return result.output;
}

// setns moves only the calling thread, so other threads are unaffected. A socket stays in the
// namespace it was opened in, which lets callers open one inside `work` and go on using it after
// the thread is back home.
void in_namespace(const std::string& name, const std::function<void()>& work) {
    int home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (home < 0 || target < 0 || setns(target, CLONE_NEWNET) != 0)
        throw std::runtime_error("cannot enter network namespace " + name);
    close(target);
    try {
        work();
    } catch (...) {
        // The thread has to return home on an exception too, or whatever it opened later would
        // land in the wrong namespace.
        setns(home, CLONE_NEWNET);
        close(home);
        throw;
    }
    setns(home, CLONE_NEWNET);
    close(home);
}

// Only the sockets need the server namespace: connections accepted from them belong to it too, so
// the thread that runs io_ can be started after the return home.
ServerSide::ServerSide(const std::string& ns) {
    in_namespace(ns, [&] {
        web_ = std::make_unique<tcp::acceptor>(io_, tcp::endpoint(asio::ip::address_v4::any(), 80));
        web6_ = std::make_unique<tcp::acceptor>(io_);
        web6_->open(tcp::v6());
        // Set before bind: a dual-stack socket would collide with the IPv4 acceptor already on
        // port 80, and the two connection counts could not be told apart.
        web6_->set_option(asio::ip::v6_only(true));
        web6_->bind(tcp::endpoint(asio::ip::address_v6::any(), 80));
        web6_->listen();
        dns_ = std::make_unique<udp::socket>(
            io_, udp::endpoint(asio::ip::make_address(web_address), 53));
        echo_ = std::make_unique<udp::socket>(
            io_, udp::endpoint(asio::ip::make_address(web_address), 7000));
    });
    asio::co_spawn(io_, serve_web(*web_, web_connections_), asio::detached);
    asio::co_spawn(io_, serve_web(*web6_, web6_connections_), asio::detached);
    asio::co_spawn(io_, serve_dns(), asio::detached);
    asio::co_spawn(io_, serve_echo(), asio::detached);
    // Started last, when the sockets exist and the coroutines are queued, so run() has work and
    // does not return at once.
    thread_ = std::thread([this] { io_.run(); });
}

ServerSide::~ServerSide() {
    // Ends run() although the serving loops never finish by themselves; the join then keeps the
    // thread from using members that are being destroyed.
    io_.stop();
    thread_.join();
}

awaitable<void> ServerSide::serve_web(tcp::acceptor& acceptor, std::atomic<int>& count) {
    for (;;) {
        auto socket = co_await acceptor.async_accept(use_awaitable);
        // Counted on accept, before any request is read, so a connection that sends nothing counts
        // as well.
        ++count;
        asio::co_spawn(io_, answer_web(std::move(socket)), asio::detached);
    }
}

// The coroutine owns the socket, so returning closes the connection, as the "Connection: close"
// header announces.
awaitable<void> ServerSide::answer_web(tcp::socket socket) {
    std::string request;
    boost::system::error_code ec;
    while (request.find("\r\n\r\n") == std::string::npos && !ec) {
        char chunk[1024];
        auto n = co_await socket.async_read_some(asio::buffer(chunk),
                                                 asio::redirect_error(use_awaitable, ec));
        request.append(chunk, n);
    }
    if (ec)
        co_return;
    // Takes a GET for granted and skips its four characters: in "GET /bytes/5 HTTP/1.1" the next
    // space is at 12, so the path is the 8 characters "/bytes/5", and substr(7) leaves "5".
    auto path = request.substr(4, request.find(' ', 4) - 4);
    std::string body;
    std::size_t size = 0;
    if (path.starts_with("/bytes/"))
        size = std::stoull(path.substr(7));
    else
        body = "hello from " + path;
    // For /bytes/0 both size and body are empty, so the length is still correctly 0.
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size ? size : body.size()) +
        "\r\nConnection: close\r\n\r\n";
    co_await asio::async_write(socket, asio::buffer(head + body),
                               asio::redirect_error(use_awaitable, ec));
    // Large answers are sent in pieces instead of being built in memory: /bytes/100000 goes out as
    // 65536 and then 34464 bytes.
    std::string block(64 * 1024, 'x');
    while (size > 0 && !ec) {
        auto n = std::min(size, block.size());
        co_await asio::async_write(socket, asio::buffer(block.data(), n),
                                   asio::redirect_error(use_awaitable, ec));
        size -= n;
    }
}

awaitable<void> ServerSide::serve_dns() {
    std::vector<std::uint8_t> buffer(4096);
    const std::map<std::string, std::uint32_t> names = {{"web.test", 0x0ac90001},
                                                        {"blocked.test", 0x0ac90001}};
    for (;;) {
        udp::endpoint from;
        auto n = co_await dns_->async_receive_from(asio::buffer(buffer), from, use_awaitable);
        auto query = std::span<const std::uint8_t>(buffer.data(), n);
        auto question = tun::dns::read_query(query);
        if (!question)
            continue;
        std::vector<tun::IpAddress> addresses;
        auto known = names.find(question->name);
        // Other names, and other types such as AAAA for web.test, are answered with no addresses,
        // so the client need not wait for a timeout.
        if (known != names.end() && question->type == tun::dns::type_a)
            addresses.push_back(tun::IpAddress::v4(known->second));
        auto answer = tun::dns::build_answer(query, *question, addresses, 60);
        co_await dns_->async_send_to(asio::buffer(answer), from, use_awaitable);
    }
}

awaitable<void> ServerSide::serve_echo() {
    char buffer[2048];
    for (;;) {
        udp::endpoint from;
        auto n = co_await echo_->async_receive_from(asio::buffer(buffer), from, use_awaitable);
        std::string answer = "echo:" + std::string(buffer, n);
        co_await echo_->async_send_to(asio::buffer(answer), from, use_awaitable);
    }
}

// The process id in the names keeps labs of tests running at the same time apart.
NetworkLab::NetworkLab()
    : client_("pl-tun-c" + std::to_string(getpid())),
      server_("pl-tun-s" + std::to_string(getpid())) {
    try {
        build();
    } catch (...) {
        tear_down();
        throw;
    }
}

NetworkLab::~NetworkLab() {
    tear_down();
}

ProcessResult NetworkLab::in_client(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"ip", "netns", "exec", client_});
    return run_program(arguments);
}

// The commands run in a fixed order, so two snapshots can be compared as plain strings. Listing
// links as well makes a leftover TUN device show up as a difference.
std::string NetworkLab::routing_state() const {
    std::string state;
    for (std::vector<std::string> show :
         {std::vector<std::string>{"-4", "route", "show", "table", "all"},
          {"-6", "route", "show", "table", "all"},
          {"-4", "rule", "show"},
          {"-6", "rule", "show"},
          {"link", "show"}}) {
        show.insert(show.begin(), {"ip", "-n", client_});
        state += must(show);
    }
    return state;
}

void NetworkLab::build() {
    const std::string veth_client = "pl-vc" + std::to_string(getpid());
    const std::string veth_server = "pl-vs" + std::to_string(getpid());
    must({"ip", "netns", "add", client_});
    must({"ip", "netns", "add", server_});
    // Both ends are created directly inside their namespaces, so the pair never appears in the
    // caller's.
    must({"ip", "link", "add", veth_client, "netns", client_, "type", "veth", "peer", "name",
          veth_server, "netns", server_});
    auto at = [](const std::string& ns, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"ip", "-n", ns});
        must(arguments);
    };
    // No link-local addresses: they would appear a moment after the link is up
    // and make the routing state change on its own.
    at(client_, {"link", "set", veth_client, "addrgenmode", "none"});
    at(server_, {"link", "set", veth_server, "addrgenmode", "none"});
    at(client_, {"link", "set", "lo", "up"});
    at(client_, {"addr", "add", "10.200.0.1/30", "dev", veth_client});
    // Without nodad the address would stay tentative during duplicate address detection and could
    // not be used at once.
    at(client_, {"-6", "addr", "add", "fd00:200::1/64", "dev", veth_client, "nodad"});
    at(client_, {"link", "set", veth_client, "up"});
    // Comes after the address and the link are up, since the kernel rejects a gateway it cannot
    // reach.
    at(client_, {"route", "add", "default", "via", "10.200.0.2"});
    at(client_, {"-6", "route", "add", "default", "via", "fd00:200::2"});
    at(server_, {"link", "set", "lo", "up"});
    at(server_, {"addr", "add", "10.200.0.2/30", "dev", veth_server});
    at(server_, {"-6", "addr", "add", "fd00:200::2/64", "dev", veth_server, "nodad"});
    at(server_, {"link", "set", veth_server, "up"});
    // These addresses lie outside the veth's subnets, so the client gets to them only through its
    // default routes, the ones TUN mode's routing has to take over.
    at(server_, {"addr", "add", web_address + "/32", "dev", "lo"});
    at(server_, {"addr", "add", blocked_address + "/32", "dev", "lo"});
    at(server_, {"-6", "addr", "add", web_address_v6 + "/128", "dev", "lo"});
    // `ip netns exec` mounts this over /etc/resolv.conf. /etc/netns itself stays
    // when the lab goes: tests running beside this one may be using it.
    std::filesystem::create_directories("/etc/netns/" + client_);
    std::ofstream("/etc/netns/" + client_ + "/resolv.conf") << "nameserver " << web_address << "\n";
}

// Exit codes are ignored because a build that failed halfway may have left some of this unmade.
void NetworkLab::tear_down() {
    run_program({"ip", "netns", "del", client_});
    run_program({"ip", "netns", "del", server_});
    std::error_code ignored;
    std::filesystem::remove_all("/etc/netns/" + client_, ignored);
}

CoreProcess::CoreProcess(const NetworkLab& lab, const TempDir& home,
                         const std::optional<Unprivileged>& as)
    : lab_(lab) {
    log_path_ = home.path() / "core.log";
    // Each program in this chain replaces itself with the next, so the pid spawned below ends up
    // being the core's and signals reach it.
    std::vector<std::string> arguments = {"ip", "netns", "exec", lab.client()};
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable)
        environment.emplace_back(*variable);
    if (as) {
        // Every right dropped: only the helper's capability can set up TUN mode.
        auto id = std::to_string(as->uid);
        // The shell receives the node as $0 and all that is appended later as "$@". The mount
        // needs root, so it precedes setpriv, and it stays private because "ip netns exec" gives
        // the command its own mount namespace.
        if (!as->tun_node.empty())
            arguments.insert(arguments.end(),
                             {"sh", "-c", "mount --bind \"$0\" /dev/net/tun && exec \"$@\"",
                              as->tun_node.string()});
        arguments.insert(arguments.end(), {"setpriv", "--reuid=" + id, "--regid=" + id,
                                           "--clear-groups", "--inh-caps=-all"});
        environment.push_back("PELORA_TUN_HELPER=" + as->helper.string());
        std::vector<std::filesystem::path> owned = {home.path()};
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
            owned.push_back(entry.path());
        for (const auto& path : owned)
            if (chown(path.c_str(), as->uid, as->uid) != 0)
                throw std::runtime_error("cannot hand " + path.string() + " to the core's user");
    }
    arguments.insert(arguments.end(),
                     {VORTAN_CORE_RUNNER, home.path().string(), std::to_string(controller_port)});
    // argv and envp point into the strings of the two vectors, which must not change from here
    // until the spawn.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Opened before setpriv drops root, so the core writes through an inherited descriptor.
    // Appending keeps the log of an earlier core that used the same home.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_path_.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, "ip", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start the core");
    pid_ = pid;
    // Waits until the controller answers, with up to 300 tries 100 ms apart, about 30 seconds when
    // each call fails at once.
    for (int i = 0; i < 300 && call("GET", "/").first != 200; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

CoreProcess::~CoreProcess() {
    stop(SIGTERM);
}

void CoreProcess::stop(int signal) {
    // A test may stop the core itself; the destructor's call then does nothing. The guard also
    // matters because kill with -1 would signal every process it may.
    if (pid_ <= 0)
        return;
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::pair<int, std::string> CoreProcess::call(const std::string& method, const std::string& path,
                                              const std::string& body) const {
    auto result =
        lab_.in_client({"curl", "-s", "-m", "20", "-X", method, "-d", body, "-w", "\n%{http_code}",
                        "http://127.0.0.1:" + std::to_string(controller_port) + path});
    // The status follows the last newline, so a body may contain newlines: "{}\n200" gives 200 and
    // "{}". When curl itself fails, the status is 0.
    auto cut = result.output.rfind('\n');
    if (result.exit_code != 0 || cut == std::string::npos)
        return {0, ""};
    return {std::atoi(result.output.c_str() + cut + 1), result.output.substr(0, cut)};
}

nlohmann::json CoreProcess::configs() const {
    return nlohmann::json::parse(call("GET", "/configs").second);
}

std::string CoreProcess::log() const {
    std::ifstream in(log_path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

ProcessResult fetch(const NetworkLab& lab, const std::string& url,
                    const std::vector<std::string>& options) {
    // With -f an HTTP error makes curl fail, so callers can go by the exit code alone.
    std::vector<std::string> arguments = {"curl", "-s", "-f", "-m", "10"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(url);
    return lab.in_client(arguments);
}

std::string udp_exchange(const NetworkLab& lab, const std::string& payload) {
    asio::io_context io;
    udp::socket socket(io);
    in_namespace(lab.client(), [&] { socket.open(udp::v4()); });
    socket.send_to(asio::buffer(payload), udp::endpoint(asio::ip::make_address(web_address), 7000));
    timeval wait{10, 0};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[2048];
    // An empty result means that no answer came within ten seconds, as a real one starts with
    // "echo:".
    ssize_t n = recv(socket.native_handle(), buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

bool routing_returns_to(const NetworkLab& lab, const std::string& expected,
                        std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    // Compared before the clock is checked, so even a limit of zero gets one look.
    while (lab.routing_state() != expected) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

} // namespace vortan::testing
