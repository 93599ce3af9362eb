#include "fuzz_core.h"

#include "tun/network_setup.h"

#include <cstdlib>
#include <fstream>
#include <sched.h>
#include <stdexcept>

namespace vortan::fuzz {

namespace {

// Fuzzed requests can switch TUN mode on, which as root would route the whole
// host into the core's device. Where the process may, the core and the
// harness get a network namespace of their own with only loopback in it.
void isolate_network() {
    if (unshare(CLONE_NEWNET) != 0)
        return; // no rights for a namespace, and so none for a TUN device either
    if (auto failure = tun::run_ip({"link", "set", "lo", "up"}))
        throw std::runtime_error("no loopback in the fuzz core's namespace: " + *failure);
}

} // namespace

FuzzCore::FuzzCore(const std::string& extra_config) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vortan-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary home in " + pattern);
    home_ = pattern;
    std::ofstream(home_ / "config.yaml") << "mode: rule\nlog-level: silent\n"
                                         << extra_config << "\nrules:\n  - MATCH,REJECT\n";
    isolate_network();
    core_ = std::make_unique<Core>(2);
    core_->set_home_dir(home_);
    if (auto error = core_->start_service())
        throw std::runtime_error("the fuzz core does not start: " + *error);
}

FuzzCore::~FuzzCore() {
    core_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
}

std::uint16_t free_loopback_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

} // namespace vortan::fuzz
