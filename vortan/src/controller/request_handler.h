// The controller's REST API: a function from request to response.
#pragma once

#include "asio_prelude.h"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vortan {

class Core;

using ControllerRequest = http::request<http::string_body>;
using ControllerResponse = http::response<http::string_body>;

// JSON text of values that may hold outside bytes (paths, proxy names, log
// lines): invalid UTF-8 becomes U+FFFD instead of failing the whole answer.
std::string json_text(const nlohmann::json& value);

// A JSON response in the controller's form.
ControllerResponse json_response(const ControllerRequest& request, http::status status,
                                 const std::string& body);
ControllerResponse message_response(const ControllerRequest& request, http::status status,
                                    const std::string& message);

// The refusal for a request the controller must not serve: 403 for a Host that
// is not loopback (DNS rebinding) or a foreign browser Origin, then 401 without
// the controller's secret when it has one. Plain requests and WebSocket upgrades
// both pass here first.
std::optional<ControllerResponse> refuse_outsider(const Core& core,
                                                  const ControllerRequest& request);

bool is_loopback_host(std::string_view host);
bool is_loopback_origin(std::string_view origin);

// Nothing when the text holds a broken escape.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space);

struct ParsedTarget {
    std::string path; // still percent-encoded
    std::map<std::string, std::string> query;
};
std::optional<ParsedTarget> parse_target(std::string_view target);

awaitable<ControllerResponse> handle_request(Core& core, const ControllerRequest& request);

} // namespace vortan
