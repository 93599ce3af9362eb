#include "outbound/tls_client.h"

#include <map>
#include <mutex>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace vortan {

namespace {

using SessionPtr = std::unique_ptr<SSL_SESSION, decltype(&SSL_SESSION_free)>;

// Sessions by server, name and verification, so one never resumes a session
// that was made without verification on a node that verifies.
class SessionCache {
public:
    static SessionCache& instance() {
        static SessionCache cache;
        return cache;
    }

    void store(const std::string& key, SSL_SESSION* session) {
        std::lock_guard lock(mutex_);
        // A bound against a profile with thousands of nodes; dropping all is
        // enough, every server hands out a new ticket at the next handshake.
        if (sessions_.size() >= 512)
            sessions_.clear();
        sessions_.insert_or_assign(key, SessionPtr(session, SSL_SESSION_free));
    }

    // Applies a copy of the stored session to `ssl`, if any.
    void resume(const std::string& key, SSL* ssl) {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(key);
        if (it == sessions_.end())
            return;
        SessionPtr copy(SSL_SESSION_dup(it->second.get()), SSL_SESSION_free);
        if (copy)
            SSL_set_session(ssl, copy.get());
    }

private:
    std::mutex mutex_;
    std::map<std::string, SessionPtr> sessions_;
};

void free_key(void*, void* key, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<std::string*>(key);
}

int key_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, free_key);
    return index;
}

// Servers send TLS 1.3 tickets after the handshake; this takes every one.
// The cache keeps copies: OpenSSL marks the session a connection still uses
// as not resumable when the connection ends without close_notify, as most do.
int on_new_session(SSL* ssl, SSL_SESSION* session) {
    auto* key = static_cast<std::string*>(SSL_get_ex_data(ssl, key_index()));
    if (!key)
        return 0;
    if (auto* copy = SSL_SESSION_dup(session))
        SessionCache::instance().store(*key, copy);
    return 0; // the connection keeps its own
}

ssl::context make_context(bool verify) {
    ssl::context context(ssl::context::tls_client);
    context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                        ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    if (verify) {
        context.set_default_verify_paths();
        context.set_verify_mode(ssl::verify_peer);
    } else {
        context.set_verify_mode(ssl::verify_none);
        // OpenSSL builds and checks the chain even when nothing verifies it.
        SSL_CTX_set_cert_verify_callback(
            context.native_handle(), [](X509_STORE_CTX*, void*) { return 1; }, nullptr);
    }
    SSL_CTX_set_session_cache_mode(context.native_handle(),
                                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context.native_handle(), on_new_session);
    return context;
}

std::string alpn_wire_form(const std::vector<std::string>& protocols) {
    std::string out;
    for (const auto& protocol : protocols) {
        out += static_cast<char>(protocol.size());
        out += protocol;
    }
    return out;
}

[[noreturn]] void setup_failure(const std::string& label, const char* what) {
    throw OutboundError(OutboundFailure::General, label + ": cannot set up TLS (" + what + ")");
}

} // namespace

// Loading the trust store takes a while: one context per mode for the process.
ssl::context& tls_context(bool verify) {
    static ssl::context verifying = make_context(true);
    static ssl::context trusting = make_context(false);
    return verify ? verifying : trusting;
}

void prepare_tls(SSL* ssl, const TlsOptions& options, const std::string& session_key,
                 const std::string& label) {
    boost::system::error_code ec;
    auto literal = asio::ip::make_address(options.server_name, ec);
    bool is_address = !ec;
    // Addresses are not sent as SNI; the certificate must then name the address.
    if (!is_address && !SSL_set_tlsext_host_name(ssl, options.server_name.c_str()))
        setup_failure(label, "server name");
    if (options.verify) {
        bool named = is_address ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl),
                                                                literal.to_string().c_str())
                                : SSL_set1_host(ssl, options.server_name.c_str());
        if (!named)
            setup_failure(label, "name to verify");
    }
    if (!options.alpn.empty()) {
        auto protocols = alpn_wire_form(options.alpn);
        if (SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(protocols.data()),
                                static_cast<unsigned>(protocols.size())) != 0)
            setup_failure(label, "ALPN");
    }
    auto key = std::make_unique<std::string>(session_key + "|" + options.server_name + "|" +
                                             (options.verify ? "verify" : "trust"));
    SessionCache::instance().resume(*key, ssl);
    if (SSL_set_ex_data(ssl, key_index(), key.get()))
        key.release();
}

OutboundError tls_handshake_error(SSL* ssl, const TlsOptions& options,
                                  const boost::system::error_code& ec, const std::string& label) {
    auto verdict = SSL_get_verify_result(ssl);
    if (options.verify && verdict != X509_V_OK)
        return OutboundError(OutboundFailure::Upstream,
                             label + ": the server's certificate was refused (" +
                                 X509_verify_cert_error_string(verdict) +
                                 "); set skip-cert-verify: true to trust it anyway");
    if (ec == beast::error::timeout)
        return OutboundError(OutboundFailure::TimedOut, label + ": the TLS handshake timed out");
    return OutboundError(OutboundFailure::Upstream,
                         label + ": the TLS handshake failed: " + ec.message());
}

awaitable<std::unique_ptr<TlsStream>> tls_handshake(tcp::socket socket, const TlsOptions& options,
                                                    const std::string& label, Deadline deadline) {
    boost::system::error_code ec;
    auto remote = socket.remote_endpoint(ec);
    auto session_key = Destination{remote.address().to_string(), remote.port()}.text();
    auto stream = std::make_unique<TlsStream>(beast::tcp_stream(std::move(socket)),
                                              tls_context(options.verify));
    prepare_tls(stream->native_handle(), options, session_key, label);
    stream->next_layer().expires_at(deadline);
    co_await stream->async_handshake(ssl::stream_base::client,
                                     asio::redirect_error(use_awaitable, ec));
    stream->next_layer().expires_never();
    if (ec)
        throw tls_handshake_error(stream->native_handle(), options, ec, label);
    co_return stream;
}

awaitable<boost::system::error_code> send_close_notify(TlsStream& stream) {
    SSL* ssl = stream.native_handle();
    BIO* engine_output = SSL_get_wbio(ssl);
    std::unique_ptr<BIO, decltype(&BIO_free)> alert(BIO_new(BIO_s_mem()), BIO_free);
    if (!alert || !BIO_up_ref(alert.get()))
        co_return boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
    BIO_up_ref(engine_output);
    // The alert is caught in a memory BIO and written out here, past the
    // engine, which flushes only what its own operations produce.
    SSL_set0_wbio(ssl, alert.get());
    ERR_clear_error();
    int shutdown = SSL_shutdown(ssl);
    SSL_set0_wbio(ssl, engine_output);
    char* record = nullptr;
    auto size = BIO_get_mem_data(alert.get(), &record);
    if (shutdown < 0 || size <= 0)
        co_return boost::system::errc::make_error_code(boost::system::errc::io_error);
    boost::system::error_code ec;
    co_await asio::async_write(stream.next_layer(),
                               asio::buffer(record, static_cast<std::size_t>(size)),
                               asio::redirect_error(use_awaitable, ec));
    co_return ec;
}

} // namespace vortan
