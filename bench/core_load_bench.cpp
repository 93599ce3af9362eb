// The core under load and abuse, in a process of its own so that its memory and
// descriptors can be read: thousands of idle tunnels held open through the mixed
// port, hundreds of clients hammering the controller with good and malformed
// requests while a bulk transfer runs, then everyone leaves.
// Usage: vortan_core_load_bench [idle tunnels (5000)] [controller clients (500)]
//                               [requests per client (20)] [transfer MiB (512)]
// All of it twice. Exits non-zero when the transfer falls short, a request gets
// the wrong kind of answer or none, descriptors stay behind, or the second round
// leaves the core with more memory than the first did.
#include "core.h"
#include "test_support.h"
#include "wire/socks5.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vortan;
using namespace vortan::testing;
namespace socks5 = vortan::wire::socks5;

namespace {

// One reading of a process, taken from /proc. A field keeps 0 when its source yields nothing, for
// example a status file without a VmRSS line.
struct Usage {
    long rss_kib = 0;
    std::size_t descriptors = 0;
};

// Reads another process from outside, so it needs no help from the core and can run while the core
// is busy. A status file that cannot be opened merely leaves rss_kib at 0, but the directory
// iterator throws when the fd directory cannot be listed, which ends the run through main's outer
// handler.
Usage usage_of(pid_t pid) {
    Usage usage;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The offset 6 skips "VmRSS:"; strtol then passes over the blanks and stops at the unit. A
    // line "VmRSS:   20480 kB" gives 20480, which print_usage shows as 20.0 MiB.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            usage.rss_kib = std::strtol(line.c_str() + 6, nullptr, 10);
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++usage.descriptors;
    return usage;
}

void print_usage(const char* when, const Usage& usage) {
    std::printf("%-28s rss %7.1f MiB, %6zu descriptors\n", when, usage.rss_kib / 1024.0,
                usage.descriptors);
}

// The core in a child process, until SIGTERM; the controller's port comes back
// through a pipe.
pid_t start_core_process(const TempDir& home, std::uint16_t mixed_port, std::uint16_t& controller) {
    // Created before the fork so that both processes inherit it. The child writes one port number
    // into it, and the parent's read doubles as the wait for the core to be up.
    int report[2];
    if (::pipe(report) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // The child must never return from this branch: it holds copies of main's objects, and
    // unwinding would run their destructors a second time. Hence _exit on failure and an endless
    // pause on success.
    if (pid == 0) {
        ::close(report[0]);
        home.write("config.yaml", "mixed-port: " + std::to_string(mixed_port) +
                                      "\nlog-level: silent\nrules:\n  - MATCH,DIRECT\n");
        // Built after the fork, because fork copies only the calling thread: threads started by a
        // core made earlier would not exist in the child.
        Core core(2);
        core.set_home_dir(home.path());
        if (auto error = core.start_service()) {
            std::fprintf(stderr, "core: %s\n", error->c_str());
            ::_exit(2);
        }
        const std::string address = core.start_controller("127.0.0.1", 0);
        const std::uint16_t port =
            static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
        if (::write(report[1], &port, sizeof port) != sizeof port)
            ::_exit(3);
        for (;;)
            ::pause();
    }
    ::close(report[1]);
    // The parent has closed its own write end first. If the child exits early, no writer is left
    // and the read returns 0 instead of waiting for ever; that short count becomes the exception.
    if (::read(report[0], &controller, sizeof controller) != sizeof controller)
        throw std::runtime_error("the core process did not start");
    ::close(report[0]);
    return pid;
}

// A listener that accepts and holds every connection: the far end of the idle tunnels.
class Sink {
public:
    Sink() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        // The first accept is queued before the thread starts, since io_context::run returns at
        // once when there is no work. Each completion queues the next accept, which keeps the loop
        // alive until stop().
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Sink() {
        io_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    // Closes the far ends, so that the tunnels end on both sides.
    void close_all() {
        // Posted rather than done here, because held_ belongs to the thread running io_ and has no
        // lock. The call returns before the sockets are closed.
        asio::post(io_, [this] { held_.clear(); });
    }

private:
    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            if (!ec)
                held_.push_back(std::move(socket));
            accept();
        });
    }
    // Declared first so that it is destroyed last: the acceptor and the held sockets refer to it.
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::vector<tcp::socket> held_;
    std::thread thread_;
};

// A SOCKS5 tunnel to the sink, left idle.
int open_tunnel(std::uint16_t mixed_port, std::uint16_t sink_port) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), mixed_port});
    // Greeting and request go out in one write, without waiting for the method choice, which saves
    // a round trip per tunnel. That works because only the method without authentication is of use
    // here.
    const std::string request =
        socks5::encode_greeting(false) +
        *socks5::encode_request(socks5::Command::Connect, Destination{"127.0.0.1", sink_port});
    asio::write(socket, asio::buffer(request));
    // A core out of descriptors leaves the request waiting; that is reported.
    timeval limit{10, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Two bytes of method choice, then ten of reply: four fixed bytes, an IPv4 address of four and
    // a port of two. Byte 1 is thus the chosen method (0 is no authentication) and byte 3 the
    // reply code (0 is success).
    std::array<char, 2 + 10> answer;
    boost::system::error_code ec;
    asio::read(socket, asio::buffer(answer), ec);
    if (ec)
        throw std::runtime_error("no answer to a tunnel request within 10 s: " + ec.message());
    if (answer[1] != 0 || answer[3] != 0)
        throw std::runtime_error("a tunnel was refused");
    // Gives up ownership, so the descriptor outlives both the socket and its io_context. The
    // caller has to close it.
    return socket.release();
}

// Nothing is sent through an idle tunnel, so a descriptor with anything to report has ended: a
// close makes it readable, and hang-ups and errors are reported even though only POLLIN was asked
// for. The zero timeout makes this a check, not a wait.
bool still_open(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 0;
}

struct Exchange {
    std::string request;
    int lowest; // the answer's status must lie in [lowest, lowest + 99]
};

// Good requests and the malformed ones every client also sends.
std::vector<Exchange> exchanges() {
    // Content-Length is always computed from the body, so the requests with bad JSON are still
    // framed correctly and test the handling of the content alone.
    const auto request = [](const std::string& head, const std::string& body = "") {
        return head + "\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    // Four good requests and seven bad ones. The good PATCH sets the log level the core was
    // started with, so clients do not change the configuration under one another.
    return {
        {request("GET /configs HTTP/1.1"), 200},
        {request("GET /proxies HTTP/1.1"), 200},
        {request("GET /proxies/DIRECT HTTP/1.1"), 200},
        {request("PATCH /configs HTTP/1.1", R"({"log-level": "silent"})"), 200},
        {request("PATCH /configs HTTP/1.1", "{not json"), 400},
        {request("PATCH /configs HTTP/1.1", R"({"mixed-port": 99999})"), 400},
        {request("PUT /configs HTTP/1.1", R"({"path": 5})"), 400},
        {request("GET /no-such-thing HTTP/1.1"), 400},
        {request("GET /proxies/%ZZ HTTP/1.1"), 400},
        {"HELLO\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(200 * 1024, 'x') + "\r\n\r\n",
         400},
    };
}

// Shared by all client threads of a round. The counters are atomic; the mutex guards only the set,
// which is touched just for unexpected answers. Main reads everything after joining the threads.
struct Tally {
    std::atomic<long> right{0};
    std::atomic<long> wrong{0};
    std::atomic<long> silent{0};
    std::mutex mutex;
    std::set<std::string> surprises; // the first line of each request answered wrongly
};

// The status of the answer, 0 when the controller closed without one.
int exchange_status(std::uint16_t port, const std::string& bytes) {
    const RawAnswer answer = raw_exchange(port, bytes, std::chrono::seconds(60));
    // "HTTP/1.1 " is 9 characters and the status 3 more, hence the minimum of 12. "HTTP/1.1 404
    // Not Found" gives 404; anything that does not start this way counts as no answer.
    if (answer.bytes.rfind("HTTP/1.1 ", 0) != 0 || answer.bytes.size() < 12)
        return 0;
    return std::atoi(answer.bytes.c_str() + 9);
}

// Fetches the big file with the absolute URL form that HTTP proxies take, and counts what arrives,
// headers included. End of stream and a broken connection both just end the loop; a transfer cut
// short shows only as a total below the file size.
std::size_t transfer(std::uint16_t mixed_port, std::uint16_t web_port) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), mixed_port});
    const std::string request = "GET http://127.0.0.1:" + std::to_string(web_port) +
                                "/big HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    asio::write(socket, asio::buffer(request));
    std::vector<char> buffer(1 << 20);
    std::size_t total = 0;
    boost::system::error_code ec;
    for (;;) {
        const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
        if (ec)
            break;
        total += n;
    }
    return total;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int idle = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 500;
    const int requests = argc > 3 ? std::atoi(argv[3]) : 20;
    const std::size_t megabytes = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 512;
    bool failed = false;
    try {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        // Raised before the fork so that the core inherits it. Every idle tunnel takes two
        // descriptors in this process alone, the client end and the sink's end: 5000 tunnels need
        // 10000.
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);

        TempDir dir;
        const std::uint16_t web_port = free_port();
        auto nginx = start_nginx(web_port, dir);
        {
            // ftruncate sets the size without writing data, so the file is sparse and quick to
            // make however large the transfer.
            const auto path = dir.path() / "www" / "big";
            const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
            if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(megabytes << 20)) != 0)
                throw std::runtime_error("cannot write " + path.string());
            ::close(fd);
        }
        TempDir home;
        const std::uint16_t mixed_port = free_port();
        std::uint16_t controller = 0;
        const pid_t core = start_core_process(home, mixed_port, controller);
        if (!wait_for_port(mixed_port))
            throw std::runtime_error("the mixed port did not open");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // The descriptor baseline for both rounds, so whatever the first round leaves behind still
        // counts in the second.
        const Usage start = usage_of(core);
        print_usage("started:", start);

        Usage first_after;
        for (int round = 1; round <= 2; ++round) {
            std::printf("round %d\n", round);
            Sink sink;
            std::vector<int> tunnels;
            tunnels.reserve(static_cast<std::size_t>(idle));
            // Caught here so that a failed tunnel ends only the opening. The round goes on with
            // those already open, and the lower held count fails the run at its end.
            try {
                for (int i = 0; i < idle; ++i)
                    tunnels.push_back(open_tunnel(mixed_port, sink.port()));
            } catch (const std::exception& error) {
                std::printf("opening tunnel %zu failed: %s\n", tunnels.size() + 1, error.what());
            }
            print_usage("idle tunnels open:", usage_of(core));

            std::size_t transferred = 0;
            std::thread bulk([&] { transferred = transfer(mixed_port, web_port); });
            const std::vector<Exchange> kinds = exchanges();
            Tally tally;
            std::vector<std::thread> hammering;
            // The client number is captured by value because the loop changes it while threads are
            // starting. The rest is captured by reference and outlives the threads, which are
            // joined within the round.
            for (int client = 0; client < clients; ++client)
                hammering.emplace_back([&, client] {
                    for (int i = 0; i < requests; ++i) {
                        // Each client starts at a different kind and walks on from there: client 3
                        // begins with kind 3, and its request 9 is (3 + 9) % 11 = kind 1. It takes
                        // at least 11 requests for one client to send every kind.
                        const Exchange& kind =
                            kinds[static_cast<std::size_t>(client + i) % kinds.size()];
                        const int status = exchange_status(controller, kind.request);
                        if (status >= kind.lowest && status < kind.lowest + 100) {
                            ++tally.right;
                            continue;
                        }
                        ++(status == 0 ? tally.silent : tally.wrong);
                        std::lock_guard lock(tally.mutex);
                        tally.surprises.insert(kind.request.substr(0, kind.request.find('\r')) +
                                               " -> " +
                                               (status ? std::to_string(status) : "closed"));
                    }
                });
            // Memory is sampled here and once more after all threads are done, and the larger
            // value is kept; a spike between the two goes unseen. The descriptor count comes from
            // this sample alone.
            Usage peak = usage_of(core);
            for (auto& thread : hammering)
                thread.join();
            bulk.join();
            peak.rss_kib = std::max(peak.rss_kib, usage_of(core).rss_kib);

            // Counted before this side closes anything, so a tunnel missing here was dropped
            // during the load or never opened.
            int held = 0;
            for (int fd : tunnels)
                held += still_open(fd);
            std::printf("idle tunnels held:           %d of %d asked for\n", held, idle);
            std::printf("controller answers:          %ld as expected, %ld of the wrong kind, "
                        "%ld closed without an answer (of %d)\n",
                        tally.right.load(), tally.wrong.load(), tally.silent.load(),
                        clients * requests);
            std::printf("transfer during the load:    %zu of %zu MiB\n", transferred >> 20,
                        megabytes);
            for (const std::string& surprise : tally.surprises)
                std::printf("  unexpected: %s\n", surprise.c_str());
            print_usage("under load (peak seen):", peak);

            for (int fd : tunnels)
                ::close(fd);
            sink.close_all();
            std::this_thread::sleep_for(std::chrono::seconds(5));
            const Usage after = usage_of(core);
            print_usage("5 s after everyone left:", after);

            // The core keeps a few dozen empty pipe pairs for later transfers.
            failed = failed || held != idle || tally.wrong > 0 || tally.silent > 0 ||
                     transferred < (megabytes << 20) || after.descriptors > start.descriptors + 64;
            // What a second round leaves on top of the first is kept for good.
            if (round == 2 && after.rss_kib > first_after.rss_kib + first_after.rss_kib / 10) {
                // The allowance is a tenth: after a first round ending at 40000 KiB, the second
                // may end at up to 44000.
                std::puts("memory grew from one round to the next");
                failed = true;
            }
            // Assigned after the comparison, so that round 2 is held against round 1 and not
            // against itself.
            first_after = after;
        }
        ::kill(core, SIGTERM);
        ::waitpid(core, nullptr, 0);
    } catch (const std::exception& error) {
        // Exit code 2 means the bench could not be carried out, while 1 means it ran and the core
        // fell short.
        std::fprintf(stderr, "core_load_bench: %s\n", error.what());
        return 2;
    }
    std::puts(failed ? "RESULT: FAILED" : "RESULT: held, answered and returned");
    return failed ? 1 : 0;
}
