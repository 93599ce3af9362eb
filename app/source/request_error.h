#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>

namespace pelora {

// A failed HTTP call: a status outside 200..299 (status and body kept), or a
// connection, time-out or transfer failure (status 0).
class RequestError : public std::runtime_error {
public:
    RequestError(const QString& message, int status = 0, QByteArray body = {})
        : std::runtime_error(message.toStdString()), _status(status), _body(std::move(body)) {}

    int status() const { return _status; }
    const QByteArray& body() const { return _body; }

private:
    int _status;
    QByteArray _body;
};

} // namespace pelora
