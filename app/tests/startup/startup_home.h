// Runs the whole start-up sequence once in this process against a local
// account service and a temporary application directory.
#pragma once

#include "http_status.h"
#include "main.h"
#include "platform/main_window.h"
#include "run_task.h"
#include "scripted_http_server.h"
#include "utils/constants.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace pelora::test {

struct StartupHome {
    QTemporaryDir dataHome;
    ScriptedHttpServer service;
    MainWindow window;

    StartupHome() {
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        QCoreApplication::setApplicationName(QStringLiteral("Pelora"));
        service.reply("GET", "/api/user/555", {200, {}, "{}"});
        service.reply("GET", "/api/base",
                      {200, {}, R"({"data":{"name":"测试加速器","ver":"120701"}})"});
        qputenv("PELORA_API_CANDIDATES", service.url(QString()).toUtf8());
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

} // namespace pelora::test
