// Downloads and subscription profiles against a scripted HTTP server on 127.0.0.1.
#include "bean/profile.h"
#include "run_task.h"
#include "scripted_http_server.h"
#include "source/request.h"
#include "temp_home.h"
#include "utils/constants.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <memory>

using namespace pelora;
using namespace pelora::test;
using Reply = ScriptedHttpServer::Reply;
// QFETCH and addColumn carry a Reply through QVariant, which needs this declaration. The macro has
// to stand outside every namespace, so it comes before the unnamed one below.
Q_DECLARE_METATYPE(pelora::test::ScriptedHttpServer::Reply)

namespace {
// A missing file and an empty one both give an empty array, so a comparison with non-empty content
// fails in either case.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent directories first, because init() only names a test's directory and does not
// make it. The destructor closes the file on return, so the content is written out before a
// download starts.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Collects each progress call in two lists that grow in step. The callback captures this, so the
// log has to outlive the download it is passed to.
struct ProgressLog {
    QList<qint64> received;
    QList<qint64> totals;
    Request::Progress callback() {
        return [this](qint64 got, qint64 total) {
            received << got;
            totals << total;
        };
    }
};

// Serves both as the reply body and as the content expected in the saved file, which is compared
// byte for byte.
const QByteArray profileYaml =
    "mixed-port: 7890\nproxies: []\nproxy-groups: []\nrules:\n  - MATCH,DIRECT\n";
} // namespace

// The home, server and request are built once and shared by all tests, while each row gets its own
// directory and a cleared request list. Members are destroyed in reverse order, so the request
// goes before the server it talks to.
class RequestDownloadTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> _home;
    std::unique_ptr<ScriptedHttpServer> _server;
    std::unique_ptr<Request> _request;
    QString _dir;

    // Sets only the address and the name. Everything else stays as emptyBean() gives it, so
    // getSubscribe has the interval and user information still to fill from the headers.
    ProfileURL profileAt(const QString& path, const QString& name = {}) const {
        ProfileURL profile = ProfileURL::emptyBean();
        profile.url = _server->url(path);
        profile.name = name;
        return profile;
    }

private slots:
    // The constants point at the temporary home and the scripted server before the Request is
    // built, so it cannot pick up other values at construction.
    void initTestCase() {
        _home = std::make_unique<TempHome>();
        _server = std::make_unique<ScriptedHttpServer>();
        Constants::homeDir.set(_home->appHome());
        Constants::rustAddr.set(_server->address());
        _request = std::make_unique<Request>();
    }

    // Runs before every row. Without the clearing, requests of an earlier row would be counted by
    // tests that look at what the server received.
    void init() {
        _server->clearRequests();
        // The row "cut short" of failedDownloadKeepsTheOldFile gets
        // "run-failedDownloadKeepsTheOldFile-cut_short". A test without rows has a null tag, and
        // its directory name then ends in "-".
        _dir = _home->appHome() + QStringLiteral("/run-") + QTest::currentTestFunction() +
               QStringLiteral("-") + (QTest::currentDataTag() ? QTest::currentDataTag() : "");
        _dir.replace(u' ', u'_');
    }

    // A total of -1 stands for unknown. It is expected without a Content-Length, and also for a
    // compressed body, where that header would count the compressed bytes and not the 200000 that
    // reach the file.
    void progressReportsTheTotal_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("total");
        const QByteArray body(200000, 'x');
        QTest::newRow("content-length") << Reply{200, {}, body} << body << qint64(body.size());
        QTest::newRow("no content-length") << Reply{200, {}, body, false} << body << qint64(-1);
        // qCompress puts a four-byte length before the zlib stream. Dropping it leaves the bare
        // zlib data that the HTTP "deflate" coding means.
        const QByteArray deflated = qCompress(body).mid(4);
        QTest::newRow("deflate") << Reply{200, {{"Content-Encoding", "deflate"}}, deflated} << body
                                 << qint64(-1);
    }
    void progressReportsTheTotal() {
        QFETCH(Reply, reply);
        QFETCH(QByteArray, content);
        QFETCH(qint64, total);
        _server->reply("GET", "/file", reply);
        ProgressLog progress;
        // Neither "deep" nor "er" exists yet, so the download has to create the whole chain of
        // directories.
        const QString path = _dir + QStringLiteral("/deep/er/Country.mmdb");
        const HttpResponse response =
            runTask(_request->downFile(path, QUrl(_server->url("/file")), progress.callback()));

        QCOMPARE(response.status, 200);
        QCOMPARE(readFile(path), content);
        QVERIFY(!progress.received.isEmpty());
        // Progress counts decoded bytes: the last report is 200000 in the deflate row too,
        // although far fewer bytes were sent.
        QCOMPARE(progress.received.last(), qint64(content.size()));
        for (qint64 reported : progress.totals)
            QCOMPARE(reported, total);
        // The network stack resends a request, unchanged, when the connection it
        // reused turns out to be closing (the row before closes its connection).
        const auto gets = _server->requestsTo("GET", "/file");
        QVERIFY(!gets.empty());
        for (const auto& get : gets)
            QCOMPARE(get.header("user-agent"), QByteArray("Tidemark"));
    }

    // The old file stays whole and no temporary file is left beside it.
    void failedDownloadKeepsTheOldFile_data() {
        QTest::addColumn<Reply>("reply");
        QTest::newRow("404") << Reply{404, {}, "not here"};
        QTest::newRow("500") << Reply{500, {}, "broken"};
        // Announces 5000 bytes but ends after 100, so the status is 200 and only the missing bytes
        // show the failure.
        QTest::newRow("cut short") << Reply{200, {}, QByteArray(5000, 'n'), true, -1, 100};
    }
    void failedDownloadKeepsTheOldFile() {
        QFETCH(Reply, reply);
        _server->reply("GET", "/file", reply);
        const QString path = _dir + QStringLiteral("/Country.mmdb");
        writeFile(path, "the working database");

        QVERIFY(!failureOf(_request->downFile(path, QUrl(_server->url("/file")))).isEmpty());
        QCOMPARE(readFile(path), QByteArray("the working database"));
        // Hidden files are listed as well, so a temporary file whose name begins with a dot would
        // also be noticed.
        QCOMPARE(QDir(_dir).entryList(QDir::Files | QDir::Hidden), QStringList{"Country.mmdb"});
    }

    void stalledDownloadFailsAndKeepsTheOldFile() {
        // The server sends 10 of the 1000 announced bytes and then holds the connection open. The
        // download therefore has to end by its own limit, and the check for "no data" tells that
        // apart from a closed connection or a bad status.
        _server->reply("GET", "/stall", Reply{200, {}, QByteArray(1000, 's'), true, 10});
        const QString path = _dir + QStringLiteral("/1.yaml");
        writeFile(path, "old profile");
        const QString failure = failureOf(_request->downFile(path, QUrl(_server->url("/stall"))));
        QVERIFY2(failure.contains("no data"), qPrintable(failure));
        QCOMPARE(readFile(path), QByteArray("old profile"));
        QCOMPARE(QDir(_dir).entryList(QDir::Files | QDir::Hidden), QStringList{"1.yaml"});
    }

    // Qt's network stack can open file, data and qrc addresses by itself, so they have to be
    // turned away before a request reaches it. The last row has no scheme at all.
    void onlyHttpLinksAreFetched_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd");
        QTest::newRow("data") << QStringLiteral("data:text/plain,proxies");
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/sub.yaml");
        QTest::newRow("qrc") << QStringLiteral("qrc:/Pelora/qml/AppWidget.qml");
        QTest::newRow("no scheme") << QStringLiteral("/etc/passwd");
    }
    void onlyHttpLinksAreFetched() {
        QFETCH(QString, url);
        ProfileURL profile = ProfileURL::emptyBean();
        profile.url = url;
        const QString failure =
            failureOf(_request->getSubscribe(profile, _dir, QStringLiteral("7.yaml")));
        // The message has to mention http, which separates a refused scheme from an ordinary
        // failure to read the address. No file may appear and the server may not be contacted.
        QVERIFY2(failure.contains("http"), qPrintable(failure));
        QVERIFY(!QFile::exists(_dir + QStringLiteral("/7.yaml")));
        QVERIFY(_server->requests().empty());
    }

    // A preset name comes first, then the last non-empty file name in Content-Disposition, then
    // the name of the saved file. Parameter names match in any case, as "FileName" shows.
    void profileName_data() {
        QTest::addColumn<QByteArray>("disposition");
        QTest::addColumn<QString>("presetName");
        QTest::addColumn<QString>("expected");
        // The percent codes are six UTF-8 bytes, three for each of the two characters. Swapping
        // the parameters in the next row swaps the result, so position decides and not the form of
        // the parameter.
        QTest::newRow("filename* written last wins")
            << QByteArray("attachment; filename=a.yaml; filename*=UTF-8''%E8%8A%82%E7%82%B9.yaml")
            << QString() << QStringLiteral("节点.yaml");
        QTest::newRow("filename written last wins")
            << QByteArray("attachment; filename*=UTF-8''%E8%8A%82%E7%82%B9.yaml; filename=a.yaml")
            << QString() << QStringLiteral("a.yaml");
        // The semicolon inside the quotes belongs to the name and does not end the parameter.
        QTest::newRow("quoted with ;") << QByteArray(R"(attachment; FileName="b; c.yaml")")
                                       << QString() << QStringLiteral("b; c.yaml");
        QTest::newRow("empty candidate")
            << QByteArray("attachment; filename=\"\"") << QString() << QStringLiteral("42.yaml");
        QTest::newRow("no header") << QByteArray() << QString() << QStringLiteral("42.yaml");
        QTest::newRow("preset name kept")
            << QByteArray("attachment; filename=a.yaml") << QStringLiteral("我的订阅")
            << QStringLiteral("我的订阅");
    }
    void profileName() {
        QFETCH(QByteArray, disposition);
        QFETCH(QString, presetName);
        QFETCH(QString, expected);
        Reply reply{200, {}, profileYaml};
        // The header is left out altogether for an empty value, so the "no header" row tests its
        // absence and not an empty header.
        if (!disposition.isEmpty())
            reply.headers.append({"Content-Disposition", disposition});
        _server->reply("GET", "/sub", reply);
        const ProfileURL result = runTask(_request->getSubscribe(
            profileAt("/sub?token=1", presetName), _dir, QStringLiteral("42.yaml")));
        QCOMPARE(result.name, expected);
        // The header changes only the displayed name; the file keeps the name the caller gave.
        QCOMPARE(result.file, QStringLiteral("42.yaml"));
        QCOMPARE(readFile(_dir + QStringLiteral("/42.yaml")), profileYaml);
    }

    void subscriptionHeadersFillTheProfile() {
        _server->reply("GET", "/sub",
                       Reply{200,
                             {{"subscription-userinfo", "upload=1; download=2"},
                              {"profile-update-interval", "24"}},
                             profileYaml});
        const QDateTime before = QDateTime::currentDateTime();
        const ProfileURL result = runTask(_request->getSubscribe(profileAt("/sub"), _dir));
        QVERIFY(result.userinfo.has_value());
        QCOMPARE(result.userinfo->upload, std::optional<qint64>(1));
        QCOMPARE(result.userinfo->download, std::optional<qint64>(2));
        // A field missing from the header stays without a value and does not become zero.
        QCOMPARE(result.userinfo->total, std::optional<qint64>());
        QCOMPARE(result.interval, qint64(24));
        QVERIFY(result.time >= before.addMSecs(-1));
        // Without a file name the download's start time names the file.
        QVERIFY2(QRegularExpression("^\\d{13}\\.yaml$").match(result.file).hasMatch(),
                 qPrintable(result.file));
        QCOMPARE(result.name, result.file);
        // Dropping the five characters of ".yaml" leaves the 13 digits, which must be the same
        // millisecond as the profile's time.
        QCOMPARE(result.file.chopped(5).toLongLong(), result.time.toMSecsSinceEpoch());
    }

    // The value "24h" fails the download in malformedHeadersFail. Here the interval is already 6,
    // so the header is not used and the download succeeds.
    void intervalAlreadySetIsKept() {
        _server->reply("GET", "/sub",
                       Reply{200, {{"profile-update-interval", "24h"}}, profileYaml});
        ProfileURL profile = profileAt("/sub");
        profile.interval = 6;
        QCOMPARE(runTask(_request->getSubscribe(profile, _dir, QStringLiteral("1.yaml"))).interval,
                 qint64(6));
    }

    // Bad headers fail the download before its body replaces the file: the old
    // profile stays and nothing else is left.
    void malformedHeadersFail_data() {
        // Each value breaks in its own way: a trailing semicolon leaves an empty item, "24h" is no
        // plain number, "%8" lacks its second hex digit, and %FF%FE decodes to bytes that are not
        // UTF-8.
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("userinfo ends in ;")
            << QByteArray("subscription-userinfo") << QByteArray("upload=1; download=2;");
        QTest::newRow("interval 24h") << QByteArray("profile-update-interval") << QByteArray("24h");
        QTest::newRow("broken percent") << QByteArray("content-disposition")
                                        << QByteArray("attachment; filename*=UTF-8''%E8%8");
        QTest::newRow("not utf-8") << QByteArray("content-disposition")
                                   << QByteArray("attachment; filename*=UTF-8''%FF%FE.yaml");
    }
    void malformedHeadersFail() {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, value);
        // The status is 200 and the body is a usable profile, so the header is the only cause of
        // failure.
        _server->reply("GET", "/sub", Reply{200, {{header, value}}, profileYaml});
        const QString path = _dir + QStringLiteral("/9.yaml");
        // Differs from profileYaml, so a replaced file would be noticed.
        const QByteArray old = "proxies: []\n# the profile before\n";
        writeFile(path, old);
        const QStringList filesBefore = QDir(_dir).entryList(QDir::Files | QDir::Hidden);
        QVERIFY(
            !failureOf(_request->getSubscribe(profileAt("/sub"), _dir, QStringLiteral("9.yaml")))
                 .isEmpty());
        QCOMPARE(readFile(path), old);
        QCOMPARE(QDir(_dir).entryList(QDir::Files | QDir::Hidden), filesBefore);
    }
};

// Network work needs an event loop but no window, so a core application is enough.
QTEST_GUILESS_MAIN(RequestDownloadTest)
#include "request_download_test.moc"
