// Runs the whole start-up sequence once in this process against a local
// account service and a temporary application directory.
#pragma once

#include "local_http_server.h"
#include "main.h"
#include "platform/main_window.h"
#include "run_task.h"
#include "utils/constants.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace pelora::test {

struct StartupHome {
    QTemporaryDir dataHome;
    LocalHttpServer service;
    MainWindow window;

    StartupHome() {
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        QCoreApplication::setApplicationName(QStringLiteral("Pelora"));
        service.answer("/api/user/555", 200, "{}");
        service.answer("/api/base", 200, R"({"data":{"name":"测试加速器","ver":"120701"}})");
        service.start();
        qputenv("PELORA_API_CANDIDATES", service.baseUrl().toUtf8());
    }

    QString appDirectory() const { return dataHome.path() + QStringLiteral("/Pelora"); }

    void run() { pelora::test::runTask(pelora::main(window)); }
};

inline QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// "Bearer " and this run's controller secret.
inline QByteArray bearer() {
    return QByteArrayLiteral("Bearer ") + Constants::rustSecret.get().toUtf8();
}

// The status of one request; `authorization` goes out as the Authorization header when
// not empty. 0 when no answer came.
inline int statusOf(const QString& url, const QByteArray& verb = "GET",
                    const QByteArray& authorization = {}, const QByteArray& body = {}) {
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
    if (!reply->isFinished() && !finished.wait(30000))
        return 0;
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace pelora::test
