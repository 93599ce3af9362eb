// The four C exports, as the client calls them. The core behind them is one
// per process, so this file holds one test.
#include "test_support.h"
#include "vortan/exports.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace vortan::testing {
namespace {

TEST(Exports, StartUpSequenceAsTheClientRunsIt) {
    // Started with a desktop session's low soft limit on descriptors, the core
    // takes the hard limit for its connections.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t hard = limit.rlim_max;
    // The minimum keeps the soft limit from passing a hard limit that is itself below 256, which
    // setrlimit would reject.
    limit.rlim_cur = std::min<rlim_t>(hard, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

    TempDir home;
    auto mixed_port = free_port();
    home.write("config.yaml",
               "# written by the client\nmixed-port: " + std::to_string(mixed_port) + "\n");

    // A regular file cannot hold a directory, so a home below it cannot be created and the call
    // must return 0.
    auto blocker = home.write("a-file", "");
    EXPECT_EQ(SetHomeDir((blocker / "below").c_str()), 0);
    auto fresh = home.path() / "not" / "yet";
    EXPECT_EQ(SetHomeDir(fresh.c_str()), 1);
    EXPECT_TRUE(std::filesystem::is_directory(fresh));
    // The last successful call decides the home. It has to be the directory that holds
    // config.yaml, or StartService below would not find the mixed port.
    EXPECT_EQ(SetHomeDir(home.path().c_str()), 1);
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(limit.rlim_cur, hard);

    auto junk = home.write("junk.mmdb", "not a database");
    EXPECT_EQ(VerifyMMDB(junk.c_str()), 0);
    EXPECT_EQ(VerifyMMDB((home.path() / "absent.mmdb").c_str()), 0);
    auto mmdb = home.path() / "Country.mmdb";
    ASSERT_EQ(run_program({"perl", VORTAN_TEST_DIR "/make_test_mmdb.pl", mmdb.string()}).exit_code,
              0);
    EXPECT_EQ(VerifyMMDB(mmdb.c_str()), 1);

    EXPECT_EQ(StartRust("192.0.2.1:18000"), nullptr) << "the controller must stay on loopback";
    EXPECT_EQ(StartRust("no-port"), nullptr);

    asio::io_context io;
    // The acceptor keeps its port bound while StartRust asks for the same one. The call must still
    // succeed, on a different port that the returned address names.
    tcp::acceptor holder(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto taken = holder.local_endpoint().port();
    const char* address = StartRust(("127.0.0.1:" + std::to_string(taken)).c_str());
    ASSERT_NE(address, nullptr);
    std::string text(address);
    ASSERT_EQ(text.rfind("127.0.0.1:", 0), 0u);
    // The prefix checked above is 10 characters long, so the port's digits begin at index 10.
    auto port = static_cast<std::uint16_t>(std::stoi(text.substr(10)));
    EXPECT_NE(port, taken);
    auto hello = http_call(port, "GET", "/");
    EXPECT_EQ(hello.status, 200);
    EXPECT_FALSE(hello.body.empty());
    // A controller is already running, so asking again, even for port 0, gives the first address
    // back instead of opening another.
    EXPECT_EQ(std::string(StartRust("127.0.0.1:0")), text);

    OriginServer origin;
    ASSERT_EQ(StartService(), 1);
    auto through =
        run_program({"curl", "-s", "-S", "--max-time", "30", "-x",
                     "socks5h://127.0.0.1:" + std::to_string(mixed_port), origin.url("/hello")});
    EXPECT_EQ(through.output, "hello from origin");

    // A second start applies the file again: the port moves.
    auto moved_port = free_port();
    // The file has to be rewritten before the second start, since that call is what makes the core
    // read it again.
    home.write("config.yaml", "mixed-port: " + std::to_string(moved_port) + "\n");
    ASSERT_EQ(StartService(), 1);
    through = run_program({"curl", "-s", "-S", "--max-time", "30", "-x",
                           "http://127.0.0.1:" + std::to_string(moved_port), origin.url("/hello")});
    EXPECT_EQ(through.output, "hello from origin");

    // The bracket is never closed, so the YAML does not parse, and the start must report 0
    // although earlier ones succeeded.
    home.write("config.yaml", "mixed-port: [not, a, port\n");
    EXPECT_EQ(StartService(), 0);
}

} // namespace
} // namespace vortan::testing
