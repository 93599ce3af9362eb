#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace pelora::test {

// A real HTTP server on 127.0.0.1 for client tests. It runs on a thread of its
// own, answers with the handlers the test installs and records every request.
class LocalHttpServer {
public:
    struct RecordedRequest {
        std::string method;
        std::string path;
        std::multimap<std::string, std::string> params;
        std::multimap<std::string, std::string> headers;
        std::string body;
    };
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    void get(const std::string& pattern, Handler handler);
    void post(const std::string& pattern, Handler handler);
    // Answers every GET of pattern with a fixed status and body.
    void answer(const std::string& pattern, int status, const std::string& body = {},
                const std::string& contentType = "application/json");

    // Starts listening; handlers may be added before or after.
    void start();
    void stop();

    int port() const { return _port; }
    QString baseUrl() const;

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsTo(const std::string& path) const;

private:
    void record(const httplib::Request& request);

    std::unique_ptr<httplib::Server> _server;
    std::thread _thread;
    int _port = 0;
    mutable std::mutex _mutex;
    std::vector<RecordedRequest> _requests;
};

// A port on 127.0.0.1 that refuses connections: bound, then closed.
int refusedPort();

} // namespace pelora::test
