// The TLS leg of a node: SNI, the system's trust store unless the node skips
// verification, ALPN when the protocol names one, and sessions kept per server
// so a later connection resumes where the server allows it.
#pragma once

#include "asio_prelude.h"
#include "outbound/outbound.h"

#include <memory>
#include <string>
#include <vector>

namespace vortan {

struct TlsOptions {
    std::string server_name; // the SNI and the name the certificate must carry
    bool verify = true;
    std::vector<std::string> alpn;
};

// The process's client context: with the system's trust store when `verify`.
ssl::context& tls_context(bool verify);

// Sets SNI, the name to verify, ALPN and a session kept under `session_key` on
// a fresh stream's SSL object. Throws OutboundError naming `label`.
void prepare_tls(SSL* ssl, const TlsOptions& options, const std::string& session_key,
                 const std::string& label);

// Why a handshake failed: a refused certificate says why and how to trust it.
OutboundError tls_handshake_error(SSL* ssl, const TlsOptions& options,
                                  const boost::system::error_code& ec, const std::string& label);

// Shakes hands over `socket` before `deadline`. Throws OutboundError naming
// `label`.
awaitable<std::unique_ptr<TlsStream>> tls_handshake(tcp::socket socket, const TlsOptions& options,
                                                    const std::string& label, Deadline deadline);

// Ends the client's side of `stream` with close_notify while its reading goes
// on: the server may still answer. Asio's own shutdown would also wait for the
// server's close_notify, reading alongside the reader already running.
awaitable<boost::system::error_code> send_close_notify(TlsStream& stream);

} // namespace vortan
