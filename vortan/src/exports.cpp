// The C interface. One core per process, created on first use and kept until
// exit: the host program may call any export at any time and from any thread.
//
// Calling StartRust again returns the address of the controller that already
// runs. Calling StartService again re-reads config.yaml and applies it:
// changed ports are reopened, unchanged ones keep their connections.
#include "vortan/exports.h"

#include "core.h"
#include "wire/authority.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

std::mutex core_mutex;
vortan::Core* process_core = nullptr;
std::string controller_address;

vortan::Core& core() {
    std::lock_guard lock(core_mutex);
    if (!process_core) {
        // Never destroyed: threads of the host may still call in during exit.
        process_core = new vortan::Core(2);
    }
    return *process_core;
}

} // namespace

extern "C" {

unsigned char SetHomeDir(const char* path) {
    if (!path || !*path)
        return 0;
    // The client may hand over its data directory before anything created it.
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (!std::filesystem::is_directory(path, error))
        return 0;
    core().set_home_dir(path);
    return 1;
}

unsigned char VerifyMMDB(const char* path) {
    if (!path)
        return 0;
    auto db = vortan::GeoIpDatabase::open(path);
    return db && db->answers_lookup() ? 1 : 0;
}

char* StartRust(const char* address) {
    if (!address)
        return nullptr;
    auto authority = vortan::wire::parse_authority(address);
    if (!authority || !authority->port)
        return nullptr;
    try {
        auto listening = core().start_controller(authority->host, *authority->port);
        std::lock_guard lock(core_mutex);
        // The returned text stays valid for the life of the process.
        if (controller_address.empty())
            controller_address = listening;
        return controller_address.data();
    } catch (const std::exception& error) {
        core().log().error(error.what());
        return nullptr;
    }
}

unsigned char StartService(void) {
    return core().start_service() ? 0 : 1;
}
}
