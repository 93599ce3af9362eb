/*
 * Runs the SOCKS5 handshake and hands the client on. It reads the greeting, chooses the method
 * without authentication, reads the request, and then either serves a UDP association or connects
 * and tunnels. Each message is parsed from the bytes read ahead and consumed by its exact size, so
 * whatever the client sent early stays for the next step, in the end the relay.
 */
#include "inbound/socks5_session.h"

#include "core.h"
#include "inbound/udp_association.h"
#include "wire/socks5.h"

namespace vortan {

namespace socks5 = wire::socks5;

namespace {

// Folds the outbound failures into the fewer SOCKS5 reply codes: a timeout is reported as an
// unreachable host, and an upstream failure as a general one. The last return covers values
// outside the enumeration.
socks5::Reply reply_for(OutboundFailure failure) {
    switch (failure) {
    case OutboundFailure::Rejected:
        return socks5::Reply::NotAllowed;
    case OutboundFailure::Refused:
        return socks5::Reply::ConnectionRefused;
    case OutboundFailure::Unreachable:
    case OutboundFailure::TimedOut:
        return socks5::Reply::HostUnreachable;
    case OutboundFailure::Upstream:
    case OutboundFailure::General:
        return socks5::Reply::GeneralFailure;
    }
    return socks5::Reply::GeneralFailure;
}

// GCC 12 destroys temporaries of a co_await expression twice, so the bytes are
// a named local.
awaitable<bool> answer(InboundConnection& connection, socks5::Reply reply) {
    std::string bytes = socks5::encode_reply(reply, Destination{"0.0.0.0", 0});
    bool sent = co_await connection.send(std::move(bytes));
    co_return sent;
}

} // namespace

awaitable<void> serve_socks5(std::shared_ptr<InboundConnection> connection) {
    auto& core = connection->core();
    const auto& peer = connection->peer();
    auto greeting = socks5::read_greeting(connection->buffered());
    // The message's length is unknown until enough of it has arrived, so the loop asks for one
    // byte more than it has and parses again from the start. For the greeting 05 01 00 with one
    // byte buffered, ensure(2) may already bring all three.
    while (greeting.status == socks5::Status::Incomplete) {
        bool more = co_await connection->ensure(connection->buffered().size() + 1);
        if (!more)
            co_return;
        greeting = socks5::read_greeting(connection->buffered());
    }
    if (greeting.status != socks5::Status::Complete) {
        core.log().warning("[SOCKS5] " + peer + " sent a malformed greeting");
        co_return;
    }
    // Must come before the request is parsed, which starts at the front of the buffer.
    connection->buffer().consume(greeting.size);
    if (!greeting.offers_no_authentication) {
        core.log().warning("[SOCKS5] " + peer + " offers no method without authentication");
        // The client is told that no method fits before the session ends.
        std::string refusal = socks5::encode_method_choice(socks5::Method::NoAcceptable);
        co_await connection->send(std::move(refusal));
        co_return;
    }
    std::string choice = socks5::encode_method_choice(socks5::Method::NoAuthentication);
    bool accepted = co_await connection->send(std::move(choice));
    if (!accepted)
        co_return;

    auto request = socks5::read_request(connection->buffered());
    while (request.status == socks5::Status::Incomplete) {
        bool more = co_await connection->ensure(connection->buffered().size() + 1);
        if (!more)
            co_return;
        request = socks5::read_request(connection->buffered());
    }
    switch (request.status) {
    // The loop above leaves no incomplete request; the case is there to cover the enumeration.
    case socks5::Status::Incomplete:
        co_return;
    case socks5::Status::Malformed:
        core.log().warning("[SOCKS5] " + peer + " sent a malformed request");
        co_await answer(*connection, socks5::Reply::GeneralFailure);
        co_return;
    case socks5::Status::UnsupportedAddressType:
        co_await answer(*connection, socks5::Reply::AddressTypeNotSupported);
        co_return;
    case socks5::Status::Complete:
        break;
    }
    // What remains is the client's own data, which tunnel() passes upstream.
    connection->buffer().consume(request.size);
    if (request.command == socks5::Command::UdpAssociate) {
        co_await serve_udp_association(connection, request.destination);
        co_return;
    }
    if (request.command != socks5::Command::Connect) {
        core.log().warning("[SOCKS5] " + peer + " asked for unsupported command " +
                           std::to_string(static_cast<int>(request.command)));
        co_await answer(*connection, socks5::Reply::CommandNotSupported);
        co_return;
    }
    // Port 0 cannot be connected to, so the request is turned down before any routing.
    if (request.destination.port == 0) {
        co_await answer(*connection, socks5::Reply::AddressTypeNotSupported);
        co_return;
    }
    // The default opening may wait for the client's first bytes, which suits this path because
    // tunnel() follows.
    bool connected = co_await connection->connect_to(request.destination, "SOCKS5");
    if (!connected) {
        co_await answer(*connection, reply_for(connection->failure()));
        co_return;
    }
    // Has to precede the relay: the client expects this reply before any byte from the
    // destination.
    bool answered = co_await answer(*connection, socks5::Reply::Succeeded);
    if (!answered)
        co_return;
    co_await connection->tunnel();
}

} // namespace vortan
