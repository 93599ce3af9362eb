#pragma once

#include "attempt_limits.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace pelora::service {

// Everything the service is told on its command line.
struct ServiceOptions {
    std::string listenHost = "127.0.0.1";
    int listenPort = 0;
    std::filesystem::path dataDir;
    std::string latestVersion = "120701";
    std::string appName = "Pelora加速器";
    std::chrono::seconds tokenLifetime{30 * 24 * 3600};
    // Added latency of each live proxy node, one node per entry.
    std::vector<std::chrono::milliseconds> nodeDelays{std::chrono::milliseconds{20},
                                                      std::chrono::milliseconds{80},
                                                      std::chrono::milliseconds{200}};
    int profileUpdateHours = 24;
    // Failed logins, per client address and per email, before further tries wait.
    AttemptLimit loginsPerAddress{20, std::chrono::minutes(15)};
    AttemptLimit loginsPerEmail{5, std::chrono::minutes(15)};
    // Registration attempts, per client address and per email.
    AttemptLimit registrationsPerAddress{10, std::chrono::hours(1)};
    AttemptLimit registrationsPerEmail{5, std::chrono::hours(1)};
};

// Parses argv; throws std::invalid_argument with a message naming the bad option.
ServiceOptions parseServiceOptions(const std::vector<std::string>& args);

std::string serviceUsage();

} // namespace pelora::service
