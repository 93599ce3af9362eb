/*
 * Answers the controller's requests about live connections: a snapshot of all of them, closing
 * all, or closing one by id. handle_connections first settles the bare path, then treats what is
 * left as an id, and acts through Core's connection table. Refusals go out through
 * message_response, successful closes as an empty 204.
 */
#include "controller/connection_routes.h"

#include "core.h"

#include <charconv>

namespace vortan {

nlohmann::json connections_snapshot(Core& core) {
    // The two totals are loaded one after the other while traffic goes on, so they need not belong
    // to the same instant.
    return {{"uploadTotal", core.traffic().up.load()},
            {"downloadTotal", core.traffic().down.load()},
            {"connections", core.connections().listing()}};
}

ControllerResponse handle_connections(Core& core, const ControllerRequest& request,
                                      std::string_view rest) {
    auto refuse_method = [&] {
        return message_response(request, http::status::method_not_allowed,
                                "method " + std::string(request.method_string()) +
                                    " is not allowed on " + std::string(request.target()));
    };
    if (rest.empty() || rest == "/") {
        switch (request.method()) {
        case http::verb::get:
            return json_response(request, http::status::ok, json_text(connections_snapshot(core)));
        case http::verb::delete_:
            core.connections().close_all();
            core.log().info("closing every connection, as the controller asked");
            return json_response(request, http::status::no_content, {});
        default:
            return refuse_method();
        }
    }
    // rest is not empty here, so substr(1) cannot throw; "/42" gives "42".
    auto id_text = rest.substr(1);
    std::uint64_t id = 0;
    auto [end, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
    // from_chars stops at the first character that is no digit, so "42x" parses as 42 and is
    // caught by the end test; a number too large for 64 bits sets ec. This check precedes the
    // method check, so GET on "/abc" answers 400 and GET on "/42" answers 405.
    if (!rest.starts_with('/') || ec != std::errc{} || end != id_text.data() + id_text.size())
        return message_response(request, http::status::bad_request,
                                "a connection's id is a number, not '" + std::string(id_text) +
                                    "'");
    if (request.method() != http::verb::delete_)
        return refuse_method();
    if (!core.connections().close(id))
        return message_response(request, http::status::not_found,
                                "no connection " + std::string(id_text) +
                                    "; it may have ended already");
    core.log().debug("closing connection " + std::string(id_text) + ", as the controller asked");
    return json_response(request, http::status::no_content, {});
}

} // namespace vortan
