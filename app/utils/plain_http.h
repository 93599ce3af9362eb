#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QUrl>

namespace pelora {

// An answer of a plain HTTP call. `status` is 0 when no HTTP answer arrived, or
// when the answer had not ended by the time limit.
struct PlainReply {
    int status = 0;
    QByteArray body;
};

// One request on a connection of its own, closed when it ends: the start-up probe,
// the base information and the account calls. None throws for HTTP or connection
// failures; the status tells. The limit covers connection, request and the whole
// answer; 0 sets none.
QCoro::Task<PlainReply> plainGet(QUrl url, int timeoutMs = 0);
QCoro::Task<PlainReply> plainPostForm(QUrl url, QByteArray formBody, int timeoutMs = 0);

} // namespace pelora
