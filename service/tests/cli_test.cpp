/*
 * Runs the built service binary as a child process and checks what a user of the command line
 * sees: the first line on stdout, the reaction to signals and the exit status. A test starts the
 * process, reads the first line, takes the port from it, talks HTTP to that port and then stops
 * the process. Reading the line first matters, because with port 0 it is the only source of the
 * port number. The option parser is also called directly, without a process, for its values and
 * its rejections.
 */
#include "service_fixture.h"

#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace pelora::service::test {
namespace {

// The real pelora-service binary as a child process.
class ServiceProcess {
public:
    // Starts the child with its stdout on a pipe that `firstLine` reads; stderr stays that of the
    // test. The binary's path is put in front of `args` as argv[0].
    explicit ServiceProcess(const std::vector<std::string>& args) {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe failed");
        // Built before fork: the child only makes async-signal-safe calls until exec.
        std::vector<char*> argv{const_cast<char*>(PELORA_SERVICE_BINARY)};
        // These pointers lead into the caller's strings, which must stay unchanged until the fork
        // has copied them.
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // After dup2 the child's stdout is the pipe, so both original descriptors can be
            // closed.
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execv(PELORA_SERVICE_BINARY, argv.data());
            // Reached only if execv failed. `_exit` skips the exit handlers and stdio buffers
            // copied from the test process; 127 cannot be mistaken for the 0 or 2 the tests
            // expect.
            _exit(127);
        }
        // The parent must drop its copy of the write end, or `firstLine` would never see end of
        // file from a child that exits without printing.
        close(fds[1]);
        output_ = fdopen(fds[0], "r");
    }

    ~ServiceProcess() {
        // Once `stop` has reaped the child, its pid may belong to another process, so it must not
        // be signalled again.
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_)
            fclose(output_);
    }

    // Blocks until the child prints a line or closes its stdout. End of file without output gives
    // an empty string, which is how the usage test sees that nothing was printed.
    std::string firstLine() {
        char line[256] = {};
        if (!fgets(line, sizeof line, output_))
            return {};
        std::string text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

    // Waits (with a generous deadline) for the exit status.
    int stop(int signal) {
        // Signal 0 means only wait: the child is expected to end by itself.
        if (signal != 0)
            kill(pid_, signal);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{60};
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs. On a timeout `exited_` stays
        // false, so the destructor kills and reaps the child.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds{20});
        }
        exited_ = true;
        // A child killed by the signal gives -1, so expecting 0 after SIGTERM or SIGINT demands
        // that the service catches the signal and exits normally.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    FILE* output_ = nullptr;
    bool exited_ = false;
};

int portOf(const std::string& line) {
    const std::string prefix = "listening on 127.0.0.1:";
    if (line.rfind(prefix, 0) != 0)
        throw std::runtime_error("unexpected first line: " + line);
    return std::stoi(line.substr(prefix.size()));
}

TEST(ServiceCommandLine, PortZeroIsReportedAndDataSurvivesARestart) {
    TempDir dir;
    const std::vector<std::string> args{"--listen", "127.0.0.1:0", "--data",
                                        (dir.path() / "data").string()};
    {
        ServiceProcess service(args);
        const int port = portOf(service.firstLine());
        ASSERT_GT(port, 0);
        httplib::Client cli("127.0.0.1", port);
        auto probe = cli.Get("/api/user/555?access_token=730419");
        // An httplib result is false when no response came; the assertion stops the test before it
        // is dereferenced.
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->status, 200);
        auto reg = cli.Post("/auth/register", httplib::Params{{"email", "kept@pelora.local"},
                                                              {"passwd", "kept1234"},
                                                              {"repasswd", "kept1234"},
                                                              {"code", ""}});
        ASSERT_TRUE(reg);
        EXPECT_EQ(nlohmann::json::parse(reg->body).at("ret"), 1);
        EXPECT_EQ(service.stop(SIGTERM), 0);
    }
    // The same arguments mean the same data directory, but port 0 may give another port, so it is
    // read again.
    ServiceProcess again(args);
    const int port = portOf(again.firstLine());
    httplib::Client cli("127.0.0.1", port);
    auto login = cli.Post("/api/token",
                          httplib::Params{{"email", "kept@pelora.local"}, {"passwd", "kept1234"}});
    ASSERT_TRUE(login);
    const auto answer = nlohmann::json::parse(login->body);
    ASSERT_EQ(answer.at("ret"), 1);
    // Seeding happens on the first start only: the new account kept id 3.
    EXPECT_EQ(answer["data"]["user_id"], 3);
    auto packages =
        cli.Get("/api/package?access_token=" + answer["data"]["token"].get<std::string>());
    ASSERT_TRUE(packages);
    EXPECT_EQ(nlohmann::json::parse(packages->body).at("data").size(), 3u);
    EXPECT_EQ(again.stop(SIGINT), 0);
}

TEST(ServiceCommandLine, BadArgumentsEndWithUsage) {
    // In order: no data directory, no listen address, a port above 65535, a lifetime that is not a
    // number, and an unknown option.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--listen", "127.0.0.1:0"},
             {"--data", "/tmp"},
             {"--listen", "127.0.0.1:99999", "--data", "/tmp"},
             {"--listen", "127.0.0.1:0", "--data", "/tmp", "--token-lifetime", "soon"},
             {"--listen", "127.0.0.1:0", "--data", "/tmp", "--bogus", "1"}}) {
        ServiceProcess service(args);
        EXPECT_EQ(service.firstLine(), "") << args.back();
        EXPECT_EQ(service.stop(0), 2) << args.back();
    }
}

TEST(ServiceOptionsParsing, ReadsEveryOption) {
    const auto options = parseServiceOptions(
        {"--listen", "127.0.0.1:8080", "--data", "/var/lib/x", "--latest-version", "130000",
         "--token-lifetime", "60", "--node-delays", "10,20", "--profile-update-hours", "12",
         "--app-name", "测试"});
    EXPECT_EQ(options.listenHost, "127.0.0.1");
    EXPECT_EQ(options.listenPort, 8080);
    EXPECT_EQ(options.dataDir, "/var/lib/x");
    EXPECT_EQ(options.latestVersion, "130000");
    EXPECT_EQ(options.tokenLifetime, std::chrono::seconds{60});
    EXPECT_EQ(options.nodeDelays,
              (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds{10},
                                                      std::chrono::milliseconds{20}}));
    EXPECT_EQ(options.profileUpdateHours, 12);
    EXPECT_EQ(options.appName, "测试");
    // No colon, an empty port, an empty host, IPv6 without brackets, a port one too high, and text
    // between bracket and colon.
    for (const char* listen :
         {"nohost", "127.0.0.1:", ":8080", "::1:8080", "127.0.0.1:65536", "[::1]x:80"})
        EXPECT_THROW(parseServiceOptions({"--listen", listen, "--data", "/x"}),
                     std::invalid_argument)
            << listen;
    // The brackets only separate the IPv6 address from the port and are not part of the stored
    // host.
    const auto v6 = parseServiceOptions({"--listen", "[::1]:9000", "--data", "/x"});
    EXPECT_EQ(v6.listenHost, "::1");
    EXPECT_EQ(v6.listenPort, 9000);
    EXPECT_THROW(
        parseServiceOptions({"--listen", "127.0.0.1:0", "--data", "/x", "--node-delays", "10,,20"}),
        std::invalid_argument);
}

} // namespace
} // namespace pelora::service::test
