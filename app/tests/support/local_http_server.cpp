/*
 * Wraps an httplib server that listens on its own thread, while the test installs handlers and
 * reads back what arrived. httplib's logger hook feeds each request into a list that the server's
 * threads and the test share under a mutex. start() binds, launches the thread and waits for it;
 * stop() ends the loop and joins, and the destructor calls it too.
 */
#include "local_http_server.h"

#include <QTcpServer>
#include <chrono>
#include <httplib.h>
#include <stdexcept>

namespace pelora::test {

LocalHttpServer::LocalHttpServer() : _server(std::make_unique<httplib::Server>()) {
    // One request per connection, so that stopping never waits for idle keep-alives.
    _server->set_keep_alive_max_count(1);
    _server->set_logger(
        [this](const httplib::Request& request, const httplib::Response&) { record(request); });
}

LocalHttpServer::~LocalHttpServer() {
    stop();
}

void LocalHttpServer::get(const std::string& pattern, Handler handler) {
    _server->Get(pattern, std::move(handler));
}

void LocalHttpServer::post(const std::string& pattern, Handler handler) {
    _server->Post(pattern, std::move(handler));
}

// The handler outlives this call, so it captures its own copies of the status, body and content
// type.
void LocalHttpServer::answer(const std::string& pattern, int status, const std::string& body,
                             const std::string& contentType) {
    get(pattern, [status, body, contentType](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(body, contentType.c_str());
    });
}

void LocalHttpServer::start() {
    // Binding on the caller's thread makes the port known, and a failure throwable, before the
    // listening thread exists.
    _port = _server->bind_to_any_port("127.0.0.1");
    if (_port <= 0)
        throw std::runtime_error("the test HTTP server cannot bind to 127.0.0.1");
    _thread = std::thread([this] { _server->listen_after_bind(); });
    // Returns only once the loop runs, so that a following request or stop() meets a running
    // server.
    while (!_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void LocalHttpServer::stop() {
    // Not joinable before start() or after an earlier stop(), so repeated calls do nothing.
    if (_thread.joinable()) {
        _server->stop();
        _thread.join();
    }
}

QString LocalHttpServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(_port);
}

void LocalHttpServer::record(const httplib::Request& request) {
    std::lock_guard lock(_mutex);
    _requests.push_back(RecordedRequest{request.method,
                                        request.path,
                                        {request.params.begin(), request.params.end()},
                                        {request.headers.begin(), request.headers.end()},
                                        request.body});
}

std::vector<LocalHttpServer::RecordedRequest> LocalHttpServer::requests() const {
    std::lock_guard lock(_mutex);
    return _requests;
}

std::vector<LocalHttpServer::RecordedRequest>
LocalHttpServer::requestsTo(const std::string& path) const {
    std::vector<RecordedRequest> matching;
    // requests() takes the lock and returns a copy; locking here as well would deadlock, as the
    // mutex is not recursive.
    for (const RecordedRequest& request : requests()) {
        if (request.path == path)
            matching.push_back(request);
    }
    return matching;
}

int refusedPort() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        throw std::runtime_error("cannot find a free port on 127.0.0.1");
    // Read before close(), after which serverPort() gives 0.
    const int port = server.serverPort();
    server.close();
    return port;
}

} // namespace pelora::test
