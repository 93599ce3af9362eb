// The Chinese description of every kind of failure, and the kinds real failures
// of the download client are given.
#include "bean/object_reader.h"
#include "free_port.h"
#include "run_task.h"
#include "scripted_http_server.h"
#include "source/request.h"
#include "source/request_error.h"
#include "temp_home.h"
#include "utils/constants.h"
#include "utils/failure.h"
#include "utils/message_exception.h"
#include "utils/tun_failure.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <functional>
#include <memory>

using namespace pelora;
using namespace Qt::Literals::StringLiterals;
using namespace pelora::test;
using Reply = ScriptedHttpServer::Reply;

using Thrower = std::function<void()>;
// Follows a failure from exception to text: failureKindOf sorts it into a kind and describeFailure
// words it for the user. Exceptions thrown on purpose cover the kinds one by one; then Request
// runs into real failures against a scripted HTTP server, a plain-text TCP server and a blocked
// path. tunFailureText stands apart and is checked as a mapping from one string to another.
// initTestCase sets up the servers and the client before any data table is built, so the tables
// can use their ports. The declarations here let the tables hold functions and kinds as columns.
Q_DECLARE_METATYPE(Thrower)
Q_DECLARE_METATYPE(pelora::FailureKind)

class FailureTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> _home;
    // Declared before _request, so the client is destroyed first and never outlives the server it
    // talks to.
    std::unique_ptr<ScriptedHttpServer> _server;
    std::unique_ptr<Request> _request;
    // Answers every connection with plain text, which no TLS handshake accepts.
    QTcpServer _plain;

    // The kind and description of what `task` threw; fails the test when it did not.
    template <typename T> std::pair<FailureKind, QString> caught(QCoro::Task<T> task) {
        try {
            // Rethrows what the coroutine threw, which makes the handler below work for
            // asynchronous failures too.
            runTask(std::move(task));
        } catch (const std::exception& error) {
            // Both values are worked out here because the exception lives only as long as the
            // handler.
            return {failureKindOf(error), describeFailure(error)};
        }
        // QFAIL contains a plain return, which a function with a result cannot use, so a task that
        // succeeds ends the whole run.
        qFatal("the task did not fail");
    }

private slots:
    void initTestCase() {
        _home = std::make_unique<TempHome>();
        _server = std::make_unique<ScriptedHttpServer>();
        // Every other path is never answered; handlers added later win.
        Reply silent;
        silent.silent = true;
        _server->reply("GET", "/", silent);
        // Must come after the silent handler for "/", which would otherwise take this path too and
        // turn the 404 into a timeout.
        _server->reply("GET", "/missing", Reply{404, {}, "gone"});
        // Both constants are set before the client is created, so it meets the right values
        // whenever it reads them.
        Constants::homeDir.set(_home->appHome());
        Constants::rustAddr.set(_server->address());
        _request = std::make_unique<Request>();
        // Port 0 lets the system pick a free port; the table of download failures asks for it
        // later.
        QVERIFY(_plain.listen(QHostAddress::LocalHost, 0));
        connect(&_plain, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied. The
            // sockets are children of the server and go with it.
            while (QTcpSocket* socket = _plain.nextPendingConnection())
                socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        });
    }

    // What the core says when TUN stays off, as the TUN switch shows it.
    void tunFailuresSayWhatToDo_data() {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("notice");
        // The shared opening of several reasons. Alone it says nothing about the remedy; the part
        // that follows it decides the advice.
        const QString noRights =
            u"creating the TUN device pelora-tun needs administrator rights (CAP_NET_ADMIN)"_s;
        // Without a reason the notice is the bare sentence, with no colon and no empty brackets.
        QTest::newRow("nothing said") << QString() << u"Tun模式未能开启"_s;
        const QString missing =
            noRights + u", and the TUN helper /opt/p/pelora-tun-helper that would create it is "
                       u"not installed: install Pelora with \"sudo cmake --install "
                       u"BUILD-FOLDER\", or start it as administrator"_s;
        // The pattern for known reasons: the fixed opening, the advice in Chinese, then the core's
        // whole reason in full-width brackets, so that no detail is lost.
        QTest::newRow("helper missing") << missing
                                        << u"Tun模式未能开启: 未安装 TUN 助手 "
                                           u"pelora-tun-helper，请以管理员身份安装 Pelora（sudo "
                                           u"cmake --install 构建目录），或以管理员身份运行（"_s +
                                               missing + u"）"_s;
        const QString lackingHelper = u", and the TUN helper /opt/p/pelora-tun-helper lacks "
                                      u"CAP_NET_ADMIN: give it with \"sudo setcap "
                                      u"cap_net_admin+ep /opt/p/pelora-tun-helper\""_s;
        const QString setcapAdvice = u"TUN 助手缺少网络管理权限，请在终端执行 sudo setcap "
                                     u"cap_net_admin+ep /opt/p/pelora-tun-helper"_s;
        const QString lacking = noRights + lackingHelper;
        QTest::newRow("helper without the capability")
            << lacking << u"Tun模式未能开启: "_s + setcapAdvice + u"（"_s + lacking + u"）"_s;
        // Two causes in one reason. The core names the device node first and the helper second;
        // the notice gives the advice for the helper first and joins the two with a full-width
        // semicolon.
        const QString lackingAndClosed =
            noRights +
            u", and /dev/net/tun is open to root alone: make it readable and writable "
            u"by all (chmod 0666 /dev/net/tun)"_s +
            lackingHelper;
        QTest::newRow("helper without the capability and device node closed")
            << lackingAndClosed
            << u"Tun模式未能开启: "_s + setcapAdvice +
                   u"；无法打开 /dev/net/tun，请在终端执行 sudo chmod 0666 /dev/net/tun（"_s +
                   lackingAndClosed + u"）"_s;
        // The same closed node, but reported by the helper and so with another opening: the advice
        // must not depend on how the reason begins.
        const QString closedNode =
            u"the TUN helper /opt/p/pelora-tun-helper could not set up the TUN device pelora-tun: "
            u"/dev/net/tun must be readable and writable by all (chmod 0666 /dev/net/tun)"_s;
        QTest::newRow("device node closed")
            << closedNode
            << u"Tun模式未能开启: 无法打开 /dev/net/tun，请在终端执行 sudo chmod 0666 "
               u"/dev/net/tun（"_s +
                   closedNode + u"）"_s;
        // A reason without known advice follows the colon as it is, and is not repeated in
        // brackets.
        const QString other = u"cannot create the TUN device lo: Invalid argument"_s;
        QTest::newRow("any other reason") << other << u"Tun模式未能开启: "_s + other;
    }
    void tunFailuresSayWhatToDo() {
        QFETCH(QString, reason);
        QFETCH(QString, notice);
        QCOMPARE(tunFailureText(reason), notice);
    }

    void describesEachKind_data() {
        QTest::addColumn<Thrower>("thrower");
        QTest::addColumn<FailureKind>("kind");
        QTest::addColumn<QString>("description");
        const auto kinded = [](FailureKind kind, int status = 0) -> Thrower {
            // Gives back a function instead of throwing: the table is built before the test runs,
            // and the exception has to arise inside the test's try block. The values are captured
            // by copy because the arguments are gone by then.
            return [kind, status] {
                throw KindedFailure(kind, "detail", status);
            };
        };
        QTest::newRow("refused") << kinded(FailureKind::Refused) << FailureKind::Refused
                                 << "连接被拒绝（detail）";
        QTest::newRow("timed out")
            << kinded(FailureKind::TimedOut) << FailureKind::TimedOut << "连接超时（detail）";
        QTest::newRow("name not found") << kinded(FailureKind::NameNotFound)
                                        << FailureKind::NameNotFound << "找不到服务器（detail）";
        QTest::newRow("tls") << kinded(FailureKind::Tls) << FailureKind::Tls
                             << "安全连接失败，证书无效或不受信任（detail）";
        // The only kind whose text includes the status: 503 is placed between the sentence and the
        // detail.
        QTest::newRow("http 503") << kinded(FailureKind::HttpStatus, 503) << FailureKind::HttpStatus
                                  << "服务器返回错误 503（detail）";
        // A RequestError carries a body as well, which must not show up in the description.
        QTest::newRow("request error keeps its status")
            << Thrower([] { throw RequestError(FailureKind::HttpStatus, "detail", 404, "body"); })
            << FailureKind::HttpStatus << "服务器返回错误 404（detail）";
        QTest::newRow("file not writable")
            << kinded(FailureKind::FileNotWritable) << FailureKind::FileNotWritable
            << "无法写入文件（detail）";
        QTest::newRow("invalid data") << kinded(FailureKind::InvalidData)
                                      << FailureKind::InvalidData << "数据格式有误（detail）";
        // Shares its kind and text with the row above, although it is an exception type of its
        // own.
        QTest::newRow("record that did not map")
            << Thrower([] { throw RecordMappingError("detail"); }) << FailureKind::InvalidData
            << "数据格式有误（detail）";
        QTest::newRow("other network")
            << kinded(FailureKind::Network) << FailureKind::Network << "网络连接失败（detail）";
        QTest::newRow("anything else") << Thrower([] { throw std::runtime_error("detail"); })
                                       << FailureKind::Other << "出现错误（detail）";
        // An empty detail drops the brackets too.
        QTest::newRow("no detail") << Thrower([] { throw KindedFailure(FailureKind::Refused, ""); })
                                   << FailureKind::Refused << "连接被拒绝";
        // The kind is Other, as for any unknown exception, yet the text gets neither the general
        // sentence nor brackets. The kind alone therefore does not decide the wording.
        QTest::newRow("a message for the user stands as it is")
            << Thrower([] { throw MessageException("未设置代理端口"); }) << FailureKind::Other
            << "未设置代理端口";
    }
    void describesEachKind() {
        QFETCH(Thrower, thrower);
        QFETCH(FailureKind, kind);
        QFETCH(QString, description);
        try {
            thrower();
            QFAIL("nothing thrown");
        } catch (const std::exception& error) {
            // Caught by reference to the base class, so the real type is kept and can still be
            // told apart.
            QCOMPARE(failureKindOf(error), kind);
            QCOMPARE(describeFailure(error), description);
        }
    }

    // Real failures of the download client, each with the kind it is shown as.
    void downloadFailuresHaveTheirKind_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<FailureKind>("kind");
        // Only the start is compared, since the detail in the brackets depends on the system and
        // the network library.
        QTest::addColumn<QString>("start");
        // Nothing may listen on this port, or the row would meet another failure.
        QTest::newRow("refused") << QStringLiteral("http://127.0.0.1:%1/f").arg(freeLocalPort())
                                 << FailureKind::Refused << "连接被拒绝（";
        QTest::newRow("http 404") << _server->url("/missing") << FailureKind::HttpStatus
                                  << "服务器返回错误 404（";
        QTest::newRow("tls to a server that speaks plain text")
            << QStringLiteral("https://127.0.0.1:%1/f").arg(_plain.serverPort()) << FailureKind::Tls
            << "安全连接失败";
        // A scheme the client does not speak counts as bad data, not as a network failure.
        QTest::newRow("not http") << QStringLiteral("ftp://127.0.0.1/f") << FailureKind::InvalidData
                                  << "数据格式有误（";
    }
    void downloadFailuresHaveTheirKind() {
        QFETCH(QString, url);
        QFETCH(FailureKind, kind);
        QFETCH(QString, start);
        const auto [caughtKind, description] =
            caught(_request->downFile(_home->appHome() + "/f", QUrl(url)));
        // The text is checked before the kind, so that a mismatch prints the whole description and
        // not just two enum values.
        QVERIFY2(description.startsWith(start), qPrintable(description));
        QCOMPARE(caughtKind, kind);
    }

    void fileThatCannotBeWritten() {
        // A file stands where the directory should be.
        const QString blocker = _home->appHome() + "/blocker";
        QFile file(blocker);
        // Opening for writing is enough to create the empty file.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The address would answer 404. Getting FileNotWritable instead of HttpStatus shows that
        // the unusable target decides, not the server's answer.
        const auto [kind, description] =
            caught(_request->downFile(blocker + "/f", QUrl(_server->url("/missing"))));
        QCOMPARE(kind, FailureKind::FileNotWritable);
        QVERIFY2(description.startsWith("无法写入文件（"), qPrintable(description));
    }

    // The controller's receive limit strikes a server that never answers.
    void silentServerTimesOut() {
        // hello() asks for "/", which has the silent handler, so this test lasts as long as the
        // receive limit.
        const auto [kind, description] = caught(_request->hello());
        QCOMPARE(kind, FailureKind::TimedOut);
        QVERIFY2(description.startsWith("连接超时（"), qPrintable(description));
    }
};

QTEST_GUILESS_MAIN(FailureTest)
#include "failure_test.moc"
