#pragma once

#include <QTcpServer>

namespace pelora::test {

// A controller stand-in on 127.0.0.1 that answers every request with one fixed
// status and no body: the real core always greets with 200.
class GreetingStub : public QTcpServer {
public:
    explicit GreetingStub(int status);

    int port() const { return serverPort(); }

private:
    void answer();

    int _status;
};

} // namespace pelora::test
