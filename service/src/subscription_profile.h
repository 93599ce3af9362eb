#pragma once

#include "account_store.h"
#include "proxy_nodes.h"

#include <string>
#include <string_view>
#include <vector>

namespace pelora::service {

// The YAML profile in the core's format: every node, a Selector and a URLTest
// group over them, and rules that end in MATCH.
std::string buildProfileYaml(const std::vector<ProxyNode>& nodes, const std::string& delayTestUrl);

// attachment; filename="ascii"; filename*=UTF-8''percent-encoded-utf8
std::string contentDisposition(std::string_view asciiName, std::string_view utf8Name);

// upload=..; download=..; total=..; expire=<unix seconds>
std::string subscriptionUserinfo(const UserRecord& user);

std::string percentEncodeUtf8(std::string_view text);

} // namespace pelora::service
