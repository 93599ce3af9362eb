// The profile loader: the input is the text of a profile or config.yaml, read
// as the core reads one (proxies, groups, rules, then the general settings),
// and the proxy set built from it lists and resolves every name it holds, as
// the controller does.
#include "controller/request_handler.h"
#include "profile.h"
#include "routing/proxy_set.h"
#include "settings.h"

#include <cstdint>

using namespace vortan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    YAML::Node root;
    try {
        root = YAML::Load(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const YAML::Exception&) {
        return 0;
    }
    static LogHub log;
    auto read = read_profile(root, true, log);
    std::vector<std::string> problems;
    apply_yaml_settings(Settings{}, root, problems);
    ProxySet proxies(read.profile);
    json_text(proxies.listing());
    for (const auto& group : read.profile.groups) {
        proxies.resolve(group.name, "example.com");
        for (const auto& member : group.members)
            proxies.select(group.name, member);
    }
    return 0;
}
