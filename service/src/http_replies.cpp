/*
 * Writes the JSON envelope that API handlers send back, with ret 1 for success and 0 for failure,
 * and checks for a required request parameter.
 */
#include "http_replies.h"

namespace pelora::service {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";

} // namespace

void replySuccess(httplib::Response& res, nlohmann::json data, const std::string& msg) {
    // Compact output. With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the
    // default handler would make dump throw.
    res.set_content(nlohmann::json{{"ret", 1}, {"msg", msg}, {"data", std::move(data)}}.dump(
                        -1, ' ', false, nlohmann::json::error_handler_t::replace),
                    kJsonType);
}

void replyFailure(httplib::Response& res, const std::string& msg) {
    res.set_content(nlohmann::json{{"ret", 0}, {"msg", msg}, {"data", nullptr}}.dump(
                        -1, ' ', false, nlohmann::json::error_handler_t::replace),
                    kJsonType);
}

std::optional<std::string> requireParam(const httplib::Request& req, httplib::Response& res,
                                        const char* name) {
    // This tests presence alone: a parameter sent with an empty value passes and comes back as an
    // empty string.
    if (!req.has_param(name)) {
        replyFailure(res, std::string("缺少参数 ") + name);
        return std::nullopt;
    }
    return req.get_param_value(name);
}

} // namespace pelora::service
