// TUN mode for a core without rights, in the namespaces of network_lab.h: the
// core runs as an ordinary user and the TUN helper, with CAP_NET_ADMIN as
// installed, does the privileged part. And the helper's refusals, which need
// no root.
#include "tun/descriptor_passing.h"
#include "tun/helper_protocol.h"
#include "tun_lab_test.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vortan::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The processes that run `program`.
std::vector<pid_t> processes_of(const fs::path& program) {
    // A process counts when its /proc exe link equals `program` exactly, so pass the full path of
    // a file that still exists: Linux marks the link of a deleted one. Entries without a readable
    // link are passed over. `program` must not be this test's own binary, since /proc/self would
    // then match and its name is no number for stoi.
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::error_code unreadable;
        if (fs::read_symlink(entry.path() / "exe", unreadable) == program)
            found.push_back(std::stoi(entry.path().filename().string()));
    }
    return found;
}

int processes_running(const fs::path& program) {
    return static_cast<int>(processes_of(program).size());
}

// The lines of `state` (NetworkLab::routing_state) that are routing rules.
std::string rules_of(const std::string& state) {
    std::istringstream lines(state);
    std::string rules, line;
    while (std::getline(lines, line))
        if (line.find(" lookup ") != std::string::npos)
            rules += line + "\n";
    return rules;
}

// Polls every 100 ms and looks at the processes before the clock, so a program that is already
// gone, or never existed, gives true at once, whatever the limit.
bool none_running_within(const fs::path& program, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (processes_running(program) > 0) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// The built helper copied where the core's user may run it, as an install
// leaves it (with the capability) or as a plain copy leaves it (without).
class HelperCopy {
public:
    explicit HelperCopy(bool capable) : path_(folder_.path() / "pelora-tun-helper") {
        fs::copy_file(PELORA_TUN_HELPER_PROGRAM, path_);
        // The core runs under another user, who needs read and search rights on the folder
        // (rwxr-xr-x) to reach the helper in it.
        fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
        // A copy made without the capability counts as usable without running setcap. Only a
        // failed setcap makes usable() false, which SetUp turns into a skip.
        capable_ =
            !capable || run_program({"setcap", "cap_net_admin+ep", path_.string()}).exit_code == 0;
        // Debian's udev opens /dev/net/tun to every user; where it is root's
        // alone (a container), the core's mount namespace gets a node that is.
        struct stat device {};
        // All six read and write bits must be set: a mode of 0660 masks to 0660 and leads to a new
        // node, 0666 leaves the system's device in use and tun_node_ empty.
        if (capable && stat("/dev/net/tun", &device) == 0 && (device.st_mode & 0666) != 0666) {
            tun_node_ = folder_.path() / "tun";
            // st_rdev makes the new node stand for the same device. mknod's mode is cut by the
            // umask, 0666 becoming 0644 under 022, so chmod sets it again.
            if (mknod(tun_node_.c_str(), S_IFCHR | 0666, device.st_rdev) != 0 ||
                chmod(tun_node_.c_str(), 0666) != 0)
                throw std::runtime_error("cannot make " + tun_node_.string());
        }
    }
    const fs::path& path() const { return path_; }
    const fs::path& tun_node() const { return tun_node_; }
    bool usable() const { return capable_; }

private:
    // Declared before path_, which the constructor builds from this folder's path; members are
    // initialised in the order of declaration.
    TempDir folder_;
    fs::path path_;
    fs::path tun_node_;
    bool capable_ = false;
};

// Gives each test a fresh helper copy with its capability, and checks after each that no process
// of that copy is left.
class TunHelperNamespace : public TunLabTest {
protected:
    void SetUp() override {
        TunLabTest::SetUp();
        // A skip in the base's SetUp returns from that function only, so without this check the
        // set-up would go on in a lab that is not there.
        if (IsSkipped())
            return;
        if (run_program({"setpriv", "--version"}).exit_code != 0)
            GTEST_SKIP() << "setpriv (util-linux) is needed to run the core unprivileged";
        helper_ = std::make_unique<HelperCopy>(true);
        if (!helper_->usable())
            GTEST_SKIP() << "setcap (libcap2-bin) is needed to give the helper its capability";
    }
    void TearDown() override {
        // The core goes first, because the helper ends when its peer lets go of the socket.
        // helper_ is null when SetUp skipped before making it.
        stop_core();
        if (helper_) {
            EXPECT_TRUE(none_running_within(helper_->path(), std::chrono::seconds(10)));
        }
        TunLabTest::TearDown();
    }

    // `helper` may be another path than the fixture's own copy, but the device node is taken from
    // helper_, so SetUp must have made that first.
    std::unique_ptr<CoreProcess> unprivileged_core(const fs::path& helper) {
        return std::make_unique<CoreProcess>(*lab_, home_,
                                             Unprivileged{65534, helper, helper_->tun_node()});
    }

    std::unique_ptr<HelperCopy> helper_;
};

TEST_F(TunHelperNamespace, AnUnprivilegedCoreGetsTunModeFromTheHelperAndSwitchingOffRestores) {
    core_ = unprivileged_core(helper_->path());
    ASSERT_EQ(core_->call("PATCH", "/configs", R"({"tun": {"enable": true}})").first, 204);
    // A 204 does not prove that TUN mode is on: the PATCH is answered so even when the device
    // cannot be created. The configs tell the outcome and tun-error the reason.
    auto configs = core_->configs();
    ASSERT_EQ(configs["tun"]["enable"], true) << configs["tun-error"];
    EXPECT_EQ(configs["tun-error"], "");
    EXPECT_NE(core_->log().find("asking the TUN helper " + helper_->path().string()),
              std::string::npos);
    EXPECT_EQ(processes_running(helper_->path()), 1);

    // The name resolves to an address in 198.18., yet the log line checked below names
    // web.test:80, so the core has turned the address back into the name.
    auto looked_up = lab_->in_client({"getent", "ahostsv4", "web.test"});
    EXPECT_EQ(looked_up.output.rfind("198.18.", 0), 0u) << looked_up.output;
    auto page = fetch(*lab_, "http://web.test/hello");
    EXPECT_EQ(page.exit_code, 0);
    EXPECT_EQ(page.output, "hello from /hello");
    EXPECT_NE(core_->log().find(" --> web.test:80 match no rule matched"), std::string::npos);
    EXPECT_EQ(udp_exchange(*lab_, "ping"), "echo:ping");
    // The core's own connections bypass the device, so delay tests still work.
    auto delay = core_->call("GET", "/proxies/DIRECT/delay?timeout=5000&url=http%3A%2F%2F" +
                                        web_address + "%2Fdelay");
    EXPECT_EQ(delay.first, 200) << delay.second;

    ASSERT_EQ(core_->call("PATCH", "/configs", R"({"tun": {"enable": false}})").first, 204);
    EXPECT_EQ(core_->configs()["tun"]["enable"], false);
    expect_routing_restored();
    // The answer to the PATCH is not taken as proof that the helper has exited, hence the wait.
    EXPECT_TRUE(none_running_within(helper_->path(), std::chrono::seconds(10)));

    // On again: a fresh helper, the same result.
    ASSERT_EQ(core_->call("PATCH", "/configs", R"({"tun": {"enable": true}})").first, 204);
    ASSERT_EQ(core_->configs()["tun"]["enable"], true);
    EXPECT_EQ(fetch(*lab_, "http://web.test/again").output, "hello from /again");
}

TEST_F(TunHelperNamespace, AKilledUnprivilegedCoreLeavesNothingBehind) {
    core_ = unprivileged_core(helper_->path());
    ASSERT_EQ(core_->call("PATCH", "/configs", R"({"tun": {"enable": true}})").first, 204);
    ASSERT_EQ(core_->configs()["tun"]["enable"], true) << core_->configs()["tun-error"];
    // Without this difference the check for restored routing would pass even if TUN mode had
    // changed nothing.
    ASSERT_NE(lab_->routing_state(), before_);
    // SIGKILL leaves the core no chance to clean up, so the routing must come back without its
    // help.
    core_->stop(SIGKILL);
    expect_routing_restored();
    EXPECT_TRUE(none_running_within(helper_->path(), std::chrono::seconds(10)));

    core_ = unprivileged_core(helper_->path());
    ASSERT_EQ(core_->call("PATCH", "/configs", R"({"tun": {"enable": true}})").first, 204);
    ASSERT_EQ(core_->configs()["tun"]["enable"], true);
    EXPECT_EQ(fetch(*lab_, "http://web.test/after").output, "hello from /after");
    core_->stop(SIGTERM);
    expect_routing_restored();
}

TEST_F(TunHelperNamespace, AKilledHelperLeavesNoRuleBehind) {
    core_ = unprivileged_core(helper_->path());
    ASSERT_EQ(core_->call("PATCH", "/configs", R"({"tun": {"enable": true}})").first, 204);
    ASSERT_EQ(core_->configs()["tun"]["enable"], true) << core_->configs()["tun-error"];
    // Rules alone are compared here and below, since the device outlives the helper and the full
    // state may still differ from before_.
    ASSERT_NE(rules_of(lab_->routing_state()), rules_of(before_));
    auto helpers = processes_of(helper_->path());
    // Exactly one, so that front() exists and the signal hits the helper this core started.
    ASSERT_EQ(helpers.size(), 1u);
    ASSERT_EQ(kill(helpers.front(), SIGKILL), 0);

    // The device is the core's until it lets go; no rule sends traffic to it.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The loop ends on success or after ten seconds; the check after it decides which it was.
    while (rules_of(lab_->routing_state()) != rules_of(before_) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(rules_of(lab_->routing_state()), rules_of(before_));
    EXPECT_EQ(fetch(*lab_, "http://" + web_address + "/direct").exit_code, 0);

    // Once the core gives up the device, the whole routing state must match again, not just the
    // rules.
    ASSERT_EQ(core_->call("PATCH", "/configs", R"({"tun": {"enable": false}})").first, 204);
    expect_routing_restored();
}

TEST_F(TunHelperNamespace, WithoutAUsableHelperTunStaysOffAndSaysWhatToDo) {
    // The file exists and can be run but has no capability. The other case points into a folder
    // that is never created.
    HelperCopy plain(false);
    const fs::path missing = plain.path().parent_path() / "absent" / "pelora-tun-helper";
    struct Case {
        fs::path helper;
        std::string advice;
    };
    const Case cases[] = {
        {plain.path(), "and the TUN helper " + plain.path().string() +
                           " lacks CAP_NET_ADMIN: give it with \"sudo setcap cap_net_admin+ep " +
                           plain.path().string() + "\""},
        {missing, "the TUN helper " + missing.string() +
                      " that would create it is not installed: install Pelora with \"sudo cmake "
                      "--install BUILD-FOLDER\", or start it as administrator"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.helper.string());
        core_ = unprivileged_core(c.helper);
        ASSERT_EQ(core_->call("PATCH", "/configs", R"({"tun": {"enable": true}})").first, 204);
        auto configs = core_->configs();
        EXPECT_EQ(configs["tun"]["enable"], false);
        auto reason = configs["tun-error"].get<std::string>();
        // The opening words are the same for both cases; the advice after them tells them apart.
        EXPECT_EQ(reason.rfind("creating the TUN device pelora-tun needs administrator rights "
                               "(CAP_NET_ADMIN), ",
                               0),
                  0u)
            << reason;
        EXPECT_NE(reason.find(c.advice), std::string::npos) << reason;
        EXPECT_EQ(lab_->routing_state(), before_);
        // Assigning a new core in the next round would start it before the old one is destroyed,
        // so the old one is ended here, which also lets the helper check see the final state.
        core_.reset();
        EXPECT_TRUE(none_running_within(c.helper, std::chrono::seconds(10)));
    }
}

// The helper started the way the core starts it, its end of the pair as descriptor 3.
struct StartedHelper {
    // The caller owns both: it closes the socket and collects the process with exit_status.
    pid_t pid = -1;
    int socket = -1;
};

StartedHelper start_helper(const std::vector<std::string>& arguments) {
    int pair[2];
    // SOCK_SEQPACKET keeps message boundaries, so one send is one request. Close-on-exec keeps
    // both ends out of the helper except for the copy made by dup2 below.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        throw std::runtime_error("no socket pair");
    // If the helper's end already has the wanted number, dup2 onto itself may leave close-on-exec
    // set and the helper would start without its socket. Asking for a number at least one higher,
    // 4 when the wanted one is 3, makes the dup2 a real copy.
    if (pair[1] == tun::helper::inherited_socket) {
        int moved = fcntl(pair[1], F_DUPFD_CLOEXEC, tun::helper::inherited_socket + 1);
        close(pair[1]);
        pair[1] = moved;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], tun::helper::inherited_socket);
    // argv needs writable strings, so the arguments are copied; the copies must live until
    // posix_spawn returns. The null pointer after them ends the list.
    std::vector<std::string> words = arguments;
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    char* no_environment[] = {nullptr};
    StartedHelper started;
    int spawned =
        posix_spawn(&started.pid, argv[0], &actions, nullptr, argv.data(), no_environment);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy of the helper's end closed, the helper holds the last one, so a
    // receive here sees the end if the helper dies.
    close(pair[1]);
    if (spawned != 0)
        throw std::runtime_error("cannot start the helper");
    started.socket = pair[0];
    return started;
}

// Blocks until the process ends and collects it. Death by a signal gives -1, which no ordinary
// exit status (0 to 255) can be mistaken for.
int exit_status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TunHelperProgram, AnswersOnlyTheRequestsItServes) {
    auto helper = start_helper({PELORA_TUN_HELPER_PROGRAM});
    int unix_pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, unix_pair), 0);
    struct Case {
        std::string request;
        int attached;
    };
    // `attached` is the descriptor sent along, -1 for none. The fourth request is well formed and
    // is refused for its descriptor alone.
    const Case refused[] = {
        {"close", -1},
        {"open pelora-tun 9000 198.18.0.1/16 route; ip link del eth0", -1},
        {"open ../x 9000 198.18.0.1/16 route", -1},
        {"open pelora-tun 9000 198.18.0.1/16 route", unix_pair[0]}, // nothing may come along
        {"mark", -1},                                               // without its socket
        {"mark", unix_pair[0]},                                     // not an IP socket
        {std::string(300, 'a'), -1},
    };
    // One helper gets all the requests in turn, so a refusal must not end it: the next case still
    // needs an answer.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.request.substr(0, 60));
        ASSERT_TRUE(tun::send_message(helper.socket, c.request, c.attached));
        auto answer = tun::receive_message(helper.socket, tun::helper::max_message);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->text.rfind("error refused: ", 0), 0u) << answer->text;
        EXPECT_TRUE(answer->descriptors.empty());
    }
    close(unix_pair[0]);
    close(unix_pair[1]);
    // Letting go ends it, having set up nothing.
    close(helper.socket);
    EXPECT_EQ(exit_status(helper.pid), 0);
}

TEST(TunHelperProgram, ServesNobodyButThePairItWasStartedWith) {
    auto with_argument = start_helper({PELORA_TUN_HELPER_PROGRAM, "--open"});
    // The socket is closed only after the wait, so the helper must have exited because of the
    // argument and not because its peer went away.
    EXPECT_EQ(exit_status(with_argument.pid), 2);
    close(with_argument.socket);
    EXPECT_EQ(run_program({PELORA_TUN_HELPER_PROGRAM}).exit_code, 2);
}

} // namespace
} // namespace vortan::testing
