#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace pelora::service {

// Every API answer is HTTP 200 with {"ret", "msg", "data"}; the client reads the
// outcome from "ret".
void replySuccess(httplib::Response& res, nlohmann::json data, const std::string& msg = "ok");
void replyFailure(httplib::Response& res, const std::string& msg);

// The parameter's value, or nothing after answering that it is missing.
std::optional<std::string> requireParam(const httplib::Request& req, httplib::Response& res,
                                        const char* name);

} // namespace pelora::service
