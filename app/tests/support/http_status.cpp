/*
 * Sends one request through a manager of its own and blocks in a nested event loop until the reply
 * finishes.
 */
#include "http_status.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QUrl>
#include <memory>

namespace pelora::test {

int statusOf(const QString& url, const QByteArray& verb, const QByteArray& authorization,
             const QByteArray& body) {
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    if (!authorization.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Authorization"), authorization);
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
    std::unique_ptr<QNetworkReply> reply(body.isEmpty()
                                             ? manager.sendCustomRequest(request, verb)
                                             : manager.sendCustomRequest(request, verb, body));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // A reply that finished before the spy was connected emits no further signal, so without the
    // isFinished check the wait would last the full 30 s.
    if (!reply->isFinished() && !finished.wait(30000))
        return 0;
    // A reply without a status, as after a refused connection, also gives 0.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace pelora::test
