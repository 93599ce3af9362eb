#pragma once

#include "utils/failure.h"

#include <QByteArray>
#include <QString>

namespace pelora {

// A failed HTTP call: a status outside 200..299 (status and body kept), or a
// connection, time-out or transfer failure (status 0).
class RequestError : public KindedFailure {
public:
    RequestError(FailureKind kind, const QString& message, int status = 0, QByteArray body = {})
        : KindedFailure(kind, message, status), _body(std::move(body)) {}

    const QByteArray& body() const { return _body; }

private:
    QByteArray _body;
};

} // namespace pelora
