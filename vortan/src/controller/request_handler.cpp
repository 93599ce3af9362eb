/*
 * Turns one parsed HTTP request into one response. handle_request lets refuse_outsider turn away
 * foreign or unauthorized callers, splits the target with parse_target, and picks a handler by
 * path. The handlers check method and input, act through Core, and word failures as a JSON
 * "message". They keep no state between requests, and the delay tests are the ones that suspend
 * while Core works.
 */
#include "request_handler.h"

#include "controller/connection_routes.h"
#include "core.h"
#include "wire/authority.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <variant>

namespace vortan {

std::string json_text(const nlohmann::json& value) {
    // An indent of -1 gives compact text on one line.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ControllerResponse json_response(const ControllerRequest& request, http::status status,
                                 const std::string& body) {
    ControllerResponse response{status, request.version()};
    response.set(http::field::server, "vortan");
    // A 204 response carries no body, so whatever was passed as body is dropped, and so is the
    // content type.
    if (status != http::status::no_content) {
        response.set(http::field::content_type, "application/json; charset=utf-8");
        response.body() = body;
    }
    // Version and keep-alive follow the request, so a client that asked to close gets a closing
    // answer. prepare_payload comes after the body is set because it derives Content-Length from
    // it.
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    return response;
}

ControllerResponse message_response(const ControllerRequest& request, http::status status,
                                    const std::string& message) {
    return json_response(request, status, json_text({{"message", message}}));
}

namespace {

bool is_loopback_address_text(std::string_view host) {
    if (host == "localhost")
        return true;
    boost::system::error_code ec;
    auto address = asio::ip::make_address(std::string(host), ec);
    return !ec && address.is_loopback();
}

} // namespace

// Splits off an optional port first; text that does not parse as an authority counts as not
// loopback.
bool is_loopback_host(std::string_view host) {
    auto authority = wire::parse_authority(host);
    return authority && is_loopback_address_text(authority->host);
}

bool is_loopback_origin(std::string_view origin) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (origin.starts_with(scheme)) {
            auto authority = origin.substr(scheme.size());
            // One trailing slash is tolerated, as it is no part of the authority.
            if (authority.ends_with('/'))
                authority.remove_suffix(1);
            return is_loopback_host(authority);
        }
    }
    return false;
}

namespace {

std::optional<ControllerResponse> refuse_foreign(const ControllerRequest& request) {
    auto host = request.find(http::field::host);
    // A missing Host is refused like a foreign one.
    if (host == request.end() || !is_loopback_host(host->value()))
        return message_response(request, http::status::forbidden,
                                "the controller answers only requests for a loopback Host");
    auto origin = request.find(http::field::origin);
    // A missing Origin is accepted, because clients other than browsers usually send none.
    if (origin != request.end() && !is_loopback_origin(origin->value()))
        return message_response(request, http::status::forbidden,
                                "requests from origin " + std::string(origin->value()) +
                                    " are not allowed");
    return std::nullopt;
}

std::optional<ControllerResponse> refuse_unauthorized(const Core& core,
                                                      const ControllerRequest& request) {
    auto authorization = request.find(http::field::authorization);
    // A missing header is passed on as an empty text, so Core alone decides whether the request
    // may go on without a credential.
    if (core.controller_authorized(authorization == request.end() ? std::string_view{}
                                                                  : authorization->value()))
        return std::nullopt;
    auto response = message_response(request, http::status::unauthorized,
                                     "the controller needs its secret: Authorization: Bearer …");
    // HTTP requires a 401 to name the scheme the client should use.
    response.set(http::field::www_authenticate, "Bearer");
    return response;
}

} // namespace

std::optional<ControllerResponse> refuse_outsider(const Core& core,
                                                  const ControllerRequest& request) {
    // The checks that need no secret come first, so a foreign page gets the same 403 whether or
    // not its token would match.
    if (auto refusal = refuse_foreign(request))
        return refusal;
    return refuse_unauthorized(core, request);
}

// Decodes byte by byte: "a%20b" becomes "a b", and a character of several UTF-8 bytes is put
// together from several escapes. The result may be invalid UTF-8 or hold a zero byte. Whether '+'
// means a space depends on the place: it does in a query, but not in a path.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Two characters must follow the '%': in "%4" i is 0 and the size is 2, so the text is
            // refused before anything is read past its end.
            if (i + 2 >= text.size())
                return std::nullopt;
            int value = 0;
            auto begin = text.data() + i + 1;
            auto [end, ec] = std::from_chars(begin, begin + 2, value, 16);
            // from_chars may stop early: "4g" yields 4 after one character, which the end test
            // catches.
            if (ec != std::errc{} || end != begin + 2)
                return std::nullopt;
            out.push_back(static_cast<char>(value));
            // Skips the two digits; the loop's own step skips the '%'.
            i += 2;
        } else if (c == '+' && plus_is_space) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Splits at the first '?'. The query is decoded here but the path is not, so that an encoded slash
// in a proxy name cannot be taken for a path separator later.
std::optional<ParsedTarget> parse_target(std::string_view target) {
    ParsedTarget parsed;
    auto question = target.find('?');
    // Without a '?' the position is npos, and substr then takes the whole target.
    parsed.path = std::string(target.substr(0, question));
    if (question == std::string_view::npos)
        return parsed;
    auto query = target.substr(question + 1);
    while (!query.empty()) {
        auto amp = query.find('&');
        auto pair = query.substr(0, amp);
        // Cuts off the pair just taken; without another '&' the rest becomes empty, which ends the
        // loop.
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        // Stray separators, as in "a=1&&b=2", are skipped.
        if (pair.empty())
            continue;
        // Splits at the first '=', so a value may hold more of them. A key without '=' gets an
        // empty value.
        auto eq = pair.find('=');
        auto key = percent_decode(pair.substr(0, eq), true);
        auto value = percent_decode(
            eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
        // One broken escape fails the whole target, which handle_request answers with 400.
        if (!key || !value)
            return std::nullopt;
        // A repeated key overwrites the earlier one: "a=1&a=2" leaves 2.
        parsed.query[*key] = *value;
    }
    return parsed;
}

namespace {

using Status = http::status;

ControllerResponse method_not_allowed(const ControllerRequest& request) {
    return message_response(request, Status::method_not_allowed,
                            "method " + std::string(request.method_string()) +
                                " is not allowed on " + std::string(request.target()));
}

std::optional<nlohmann::json> parse_body(const ControllerRequest& request) {
    // The last argument turns exceptions off; malformed text then yields a discarded value, which
    // becomes nullopt. An empty body is malformed too.
    auto body = nlohmann::json::parse(request.body(), nullptr, false);
    if (body.is_discarded())
        return std::nullopt;
    return body;
}

// GET reads the settings, PATCH changes some, PUT loads a profile file. Core returns an error text
// when it refuses a change, and that text becomes the message of a 400.
ControllerResponse handle_configs(Core& core, const ControllerRequest& request) {
    switch (request.method()) {
    case http::verb::get:
        return json_response(request, Status::ok, json_text(settings_to_json(core.settings())));
    case http::verb::patch: {
        auto body = parse_body(request);
        if (!body)
            return message_response(request, Status::bad_request, "the body is not JSON");
        // Any valid JSON gets this far, an array or a number too, so patch_settings has to judge
        // the shape itself.
        if (auto error = core.patch_settings(*body))
            return message_response(request, Status::bad_request, *error);
        return json_response(request, Status::no_content, {});
    }
    case http::verb::put: {
        auto body = parse_body(request);
        if (!body || !body->is_object())
            return message_response(request, Status::bad_request, "the body is not a JSON object");
        auto path = body->find("path");
        // The order matters: get<std::string> throws on a value of another type, so is_string has
        // to come first.
        if (path == body->end() || !path->is_string() || path->get<std::string>().empty())
            return message_response(request, Status::bad_request,
                                    "the body needs \"path\": the profile file to load");
        if (auto error = core.load_profile(path->get<std::string>()))
            return message_response(request, Status::bad_request, *error);
        return json_response(request, Status::no_content, {});
    }
    default:
        return method_not_allowed(request);
    }
}

ControllerResponse handle_select(Core& core, const ControllerRequest& request,
                                 const std::string& group) {
    auto body = parse_body(request);
    // contains comes before the subscript, since operator[] on a mutable object would insert a
    // missing "name" as null.
    if (!body || !body->is_object() || !body->contains("name") || !(*body)["name"].is_string())
        return message_response(request, Status::bad_request,
                                "the body needs \"name\": the member to use");
    auto member = (*body)["name"].get<std::string>();
    // Each outcome maps to its own answer: an unknown group is a 404, as the path names it, while
    // an unknown member is a 400, as the body names it.
    switch (core.proxies()->select(group, member)) {
    case SelectOutcome::Done:
        core.log().info("group '" + group + "' now uses '" + member + "'");
        return json_response(request, Status::no_content, {});
    case SelectOutcome::UnknownGroup:
        return message_response(request, Status::not_found, "no group named '" + group + "'");
    case SelectOutcome::NotSelector:
        return message_response(request, Status::bad_request,
                                "'" + group +
                                    "' chooses by itself; only Selector groups accept a choice");
    case SelectOutcome::UnknownMember:
        return message_response(request, Status::bad_request,
                                "'" + member + "' is not a member of '" + group + "'");
    }
    // Reached if select returns a value that has no case above.
    return message_response(request, Status::internal_server_error, "unexpected outcome");
}

struct DelayParameters {
    std::string url;
    std::chrono::milliseconds timeout{};
};

// The "timeout" and "url" of a delay test's query, or the answer that refuses them.
std::variant<DelayParameters, ControllerResponse> delay_parameters(const ControllerRequest& request,
                                                                   const ParsedTarget& target) {
    auto timeout_text = target.query.find("timeout");
    auto url = target.query.find("url");
    // Zero stands for a missing or unusable timeout, so the range check below refuses these cases
    // along with bad numbers.
    int timeout_ms = 0;
    if (timeout_text != target.query.end()) {
        const auto& text = timeout_text->second;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), timeout_ms);
        // "5000ms" stops at the 'm' and an overflowing number sets ec; both fall back to 0.
        if (ec != std::errc{} || end != text.data() + text.size())
            timeout_ms = 0;
    }
    if (timeout_ms <= 0 || timeout_ms > 60000)
        return message_response(request, Status::bad_request,
                                "timeout must be a number of milliseconds from 1 to 60000");
    if (url == target.query.end() || url->second.empty())
        return message_response(request, Status::bad_request, "url is missing");
    return DelayParameters{url->second, std::chrono::milliseconds(timeout_ms)};
}

// The parameters are references held across a suspension. They stay valid because handle_request
// awaits this coroutine directly and keeps the target and the name in its own frame.
awaitable<ControllerResponse> handle_delay(Core& core, const ControllerRequest& request,
                                           const std::string& name, const ParsedTarget& target) {
    if (request.method() != http::verb::get)
        co_return method_not_allowed(request);
    if (!core.proxies()->contains(name))
        co_return message_response(request, Status::not_found, "no proxy named '" + name + "'");
    auto parameters = delay_parameters(request, target);
    // get_if gives null when the variant holds parameters, so the std::get below cannot throw.
    if (auto* refusal = std::get_if<ControllerResponse>(&parameters))
        co_return std::move(*refusal);
    const DelayParameters& test = std::get<DelayParameters>(parameters);
    auto result = co_await core.test_delay(name, test.url, test.timeout);
    // A positive delay means success; otherwise timed_out separates a 408 from a 503 that carries
    // the error text.
    if (result.delay_ms > 0)
        co_return json_response(request, Status::ok,
                                nlohmann::json{{"delay", result.delay_ms}}.dump());
    if (result.timed_out)
        co_return message_response(request, Status::request_timeout, "Timeout");
    co_return message_response(request, Status::service_unavailable,
                               "An error occurred in the delay test: " + result.error);
}

// Many tests at once, for a whole group: the body lists the names, the answer
// maps each to its delay (0 when its test failed).
awaitable<ControllerResponse> handle_delays(Core& core, const ControllerRequest& request,
                                            const ParsedTarget& target) {
    if (request.method() != http::verb::post)
        co_return method_not_allowed(request);
    auto parameters = delay_parameters(request, target);
    if (auto* refusal = std::get_if<ControllerResponse>(&parameters))
        co_return std::move(*refusal);
    auto body = parse_body(request);
    // Points into body, which has to stay alive and unchanged while names is in use.
    const nlohmann::json* names = nullptr;
    if (body && body->is_object() && body->contains("names"))
        names = &(*body)["names"];
    // Short-circuiting keeps all_of from running on a null pointer or on something that is no
    // array.
    if (!names || !names->is_array() ||
        !std::all_of(names->begin(), names->end(), [](const auto& n) { return n.is_string(); }))
        co_return message_response(request, Status::bad_request,
                                   "the body needs \"names\": the proxies to test, as texts");
    // Repeated names are tested once, in the order they first appear: ["a","b","a"] becomes a, b.
    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (const auto& name : *names) {
        auto text = name.get<std::string>();
        // insert copies the text, so it can still be moved into the list afterwards.
        if (seen.insert(text).second)
            unique.push_back(std::move(text));
    }
    const DelayParameters& test = std::get<DelayParameters>(parameters);
    auto results = co_await core.test_delays(unique, test.url, test.timeout);
    // Starts as an object, so an empty list of names answers {} and not null.
    nlohmann::json delays = nlohmann::json::object();
    // Results are matched to names by position, so test_delays must return one result per name in
    // the same order.
    for (std::size_t i = 0; i < unique.size(); ++i)
        delays[unique[i]] = results[i].delay_ms;
    co_return json_response(request, Status::ok, json_text({{"delays", delays}}));
}

} // namespace

awaitable<ControllerResponse> handle_request(Core& core, const ControllerRequest& request) {
    // Has to stay ahead of all routing, so that no handler runs for a refused request.
    if (auto refusal = refuse_outsider(core, request))
        co_return *refusal;
    auto target = parse_target(request.target());
    if (!target)
        co_return message_response(request, Status::bad_request, "malformed query");
    const auto& path = target->path;
    if (path == "/") {
        if (request.method() != http::verb::get)
            co_return method_not_allowed(request);
        co_return json_response(request, Status::ok, R"({"hello":"vortan"})");
    }
    if (path == "/configs")
        co_return handle_configs(core, request);
    // The slash in the prefix keeps a path such as "/connectionsx" out. std::size counts the
    // literal's closing zero, hence the minus one: 13 - 1 = 12 characters go, and "/connections/7"
    // leaves "/7".
    if (path == "/connections" || path.starts_with("/connections/"))
        co_return handle_connections(core, request,
                                     std::string_view(path).substr(std::size("/connections") - 1));
    if (path == "/delays")
        co_return co_await handle_delays(core, request, *target);
    if (path == "/proxies") {
        if (request.method() != http::verb::get)
            co_return method_not_allowed(request);
        co_return json_response(request, Status::ok, json_text(core.proxies()->listing()));
    }
    constexpr std::string_view prefix = "/proxies/";
    if (path.starts_with(prefix)) {
        std::string_view rest = path;
        rest.remove_prefix(prefix.size());
        bool delay = false;
        // The slash is part of the suffix, so "/proxies/delay" still means a proxy called "delay",
        // while "/proxies/a/delay" tests "a". The 6 is the length of "/delay".
        if (rest.ends_with("/delay")) {
            rest.remove_suffix(6);
            delay = true;
        }
        auto name = percent_decode(rest, false);
        // The slash is looked for in the encoded text: "a%2Fb" is accepted as the name "a/b", but
        // a plain "a/b" is refused. An empty name, as in "/proxies//delay", is refused as well.
        if (!name || name->empty() || rest.find('/') != std::string_view::npos)
            co_return message_response(request, Status::bad_request, "malformed proxy name");
        if (delay)
            co_return co_await handle_delay(core, request, *name, *target);
        if (request.method() == http::verb::get) {
            auto entry = core.proxies()->entry(*name);
            if (!entry)
                co_return message_response(request, Status::not_found,
                                           "no proxy named '" + *name + "'");
            co_return json_response(request, Status::ok, json_text(*entry));
        }
        // PUT on a proxy path chooses a member, with the name taken as the group.
        if (request.method() == http::verb::put)
            co_return handle_select(core, request, *name);
        co_return method_not_allowed(request);
    }
    co_return message_response(request, Status::not_found, "no such endpoint: " + path);
}

} // namespace vortan
