#include "utils/plain_http.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <memory>
#include <optional>

namespace pelora {

namespace {

QCoro::Task<PlainReply> send(QUrl url, std::optional<QByteArray> formBody, int timeoutMs) {
    // The reply may finish inside one of its own signals (an abort from the deadline),
    // which resumes this coroutine there; deleting the manager and its replies later
    // keeps them alive until that signal has returned.
    std::unique_ptr<QNetworkAccessManager, void (*)(QNetworkAccessManager*)> manager(
        new QNetworkAccessManager, [](QNetworkAccessManager* m) { m->deleteLater(); });
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    QNetworkReply* reply = nullptr;
    if (formBody) {
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/x-www-form-urlencoded; charset=utf-8"));
        reply = manager->post(request, *formBody);
    } else {
        reply = manager->get(request);
    }
    // Shared with the timer, which may outlive this frame until the reply goes.
    const auto timedOut = std::make_shared<bool>(false);
    if (timeoutMs > 0)
        QTimer::singleShot(timeoutMs, reply, [reply, timedOut] {
            *timedOut = true;
            reply->abort();
        });
    co_await reply;

    PlainReply answer;
    // Headers that came before the limit struck are no answer: the body is cut.
    if (*timedOut)
        co_return answer;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    answer.status = status.isValid() ? status.toInt() : 0;
    answer.body = reply->readAll();
    co_return answer;
}

} // namespace

QCoro::Task<PlainReply> plainGet(QUrl url, int timeoutMs) {
    PlainReply reply = co_await send(std::move(url), std::nullopt, timeoutMs);
    co_return reply;
}

QCoro::Task<PlainReply> plainPostForm(QUrl url, QByteArray formBody, int timeoutMs) {
    PlainReply reply = co_await send(std::move(url), std::move(formBody), timeoutMs);
    co_return reply;
}

} // namespace pelora
