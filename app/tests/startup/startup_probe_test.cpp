// Choosing the account service and reading its base information.
#include "local_http_server.h"
#include "main.h"
#include "run_task.h"
#include "scripted_http_server.h"
#include "utils/constants.h"

#include <QCoro/QCoroTask>
#include <QTest>
#include <chrono>
#include <httplib.h>
#include <memory>
#include <thread>

using namespace pelora;
using pelora::test::LocalHttpServer;
using pelora::test::ScriptedHttpServer;

namespace {

std::unique_ptr<LocalHttpServer> serverAnswering(int status) {
    auto server = std::make_unique<LocalHttpServer>();
    server->answer("/api/user/555", status, "{}");
    server->start();
    return server;
}

void useCandidates(const QStringList& candidates) {
    qputenv("PELORA_API_CANDIDATES", candidates.join(u',').toUtf8());
    Constants::resetForTests();
}

} // namespace

class StartupProbeTest : public QObject {
    Q_OBJECT

private slots:
    void firstAnsweringCandidateWins_data() {
        QTest::addColumn<QList<int>>("statuses"); // 0: refuses connections
        QTest::addColumn<int>("winner");          // -1: none answers
        QTest::newRow("second answers after a refused one") << QList<int>{0, 200, 200} << 1;
        QTest::newRow("401, 404 and 500 are skipped") << QList<int>{401, 404, 500, 200} << 3;
        QTest::newRow("first answers") << QList<int>{200, 200} << 0;
        QTest::newRow("none answers") << QList<int>{0, 500, 0, 404} << -1;
    }
    void firstAnsweringCandidateWins() {
        QFETCH(QList<int>, statuses);
        QFETCH(int, winner);
        std::vector<std::unique_ptr<LocalHttpServer>> servers;
        QStringList candidates;
        for (int status : statuses) {
            if (status == 0) {
                servers.push_back(nullptr);
                candidates << QStringLiteral("http://127.0.0.1:%1").arg(test::refusedPort());
            } else {
                servers.push_back(serverAnswering(status));
                candidates << servers.back()->baseUrl();
            }
        }
        useCandidates(candidates);

        pelora::test::runTask(_checkApi());

        QCOMPARE(Constants::apiUrl.get(), winner < 0 ? QString() : candidates[winner]);
        for (int i = 0; i < int(servers.size()); ++i) {
            if (!servers[i])
                continue;
            // The server records a request just after answering it.
            const bool contacted = winner < 0 || i <= winner;
            QTRY_COMPARE_WITH_TIMEOUT(servers[i]->requestsTo("/api/user/555").size(),
                                      size_t(contacted ? 1 : 0), 10000);
            const auto probes = servers[i]->requestsTo("/api/user/555");
            if (contacted)
                QCOMPARE(probes[0].params.find("access_token")->second, std::string("730419"));
        }
    }

    // A candidate that accepts the connection and never answers costs one probe
    // limit, not the whole start-up.
    void stalledCandidateTimesOut() {
        LocalHttpServer stalled;
        stalled.get("/api/user/555", [](const httplib::Request&, httplib::Response& response) {
            std::this_thread::sleep_for(std::chrono::milliseconds(probeTimeoutMs + 3000));
            response.status = 200;
        });
        stalled.start();
        const auto answering = serverAnswering(200);
        useCandidates({stalled.baseUrl(), answering->baseUrl()});

        pelora::test::runTask(_checkApi());

        QCOMPARE(Constants::apiUrl.get(), answering->baseUrl());
    }

    // A service that stalls mid-way through the probe or the base information:
    // each ends within the probe's limit and start-up goes on with what it has.
    void stalledServiceCostsOneLimit_data() {
        QTest::addColumn<QByteArray>("stalledPath");
        QTest::addColumn<bool>("headersFirst"); // status and headers sent, body held back
        QTest::newRow("probe after its headers") << QByteArray("/api/user/555") << true;
        QTest::newRow("base information, no answer") << QByteArray("/api/base") << false;
        QTest::newRow("base information after its headers") << QByteArray("/api/base") << true;
    }
    void stalledServiceCostsOneLimit() {
        QFETCH(QByteArray, stalledPath);
        QFETCH(bool, headersFirst);
        const QByteArray base = R"({"data":{"name":"Stalled","ver":"1"}})";
        ScriptedHttpServer stalling;
        ScriptedHttpServer::Reply stall{200, {}, stalledPath == "/api/base" ? base : "{}"};
        stall.silent = !headersFirst;
        stall.stallAfter = headersFirst ? 1 : -1;
        stalling.reply("GET", "/api/user/555", ScriptedHttpServer::Reply{200, {}, "{}"});
        stalling.reply("GET", "/api/base", ScriptedHttpServer::Reply{200, {}, base});
        stalling.reply("GET", stalledPath, stall);
        const auto answering = serverAnswering(200);
        useCandidates({stalling.url(QString()), answering->baseUrl()});
        const QString defaultName = Constants::appName;

        bool done = false;
        bool baseRead = true;
        [](bool& finished, bool& read) -> QCoro::Task<void> {
            co_await _checkApi();
            const bool got = co_await _getBase();
            read = got;
            finished = true;
        }(done, baseRead);
        QTRY_VERIFY_WITH_TIMEOUT(done, 3 * probeTimeoutMs + 10000);

        if (stalledPath == "/api/base") {
            QCOMPARE(Constants::apiUrl.get(), stalling.url(QString()));
            QCOMPARE(stalling.requestsTo("GET", "/api/base").size(), 1u);
        } else {
            QCOMPARE(Constants::apiUrl.get(), answering->baseUrl());
        }
        QVERIFY(!baseRead);
        QCOMPARE(Constants::appName, defaultName);
    }

    void malformedCandidatesCountAsNotAnswering() {
        const auto answering = serverAnswering(200);
        useCandidates(
            {QStringLiteral("not a url"), QStringLiteral("http://"), answering->baseUrl()});
        pelora::test::runTask(_checkApi());
        QCOMPARE(Constants::apiUrl.get(), answering->baseUrl());
    }

    void baseInformationFillsConstants_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>(
            "expected"); // website, kfUrl, appName, latestVersion, updateUrl
        const QStringList defaults{Constants::website, Constants::kfUrl, Constants::appName,
                                   Constants::latestVersion, Constants::updateUrl};
        QTest::newRow("all members")
            << 200
            << R"({"data":{"website":"https://w","kf_url":"https://k","name":"加速器","ver":"120702","update_url":"https://u","payurl":"p","tip":"t"}})"
            << true << QStringList{"https://w", "https://k", "加速器", "120702", "https://u"};
        QTest::newRow("missing and numeric members")
            << 200 << R"({"data":{"name":"N","ver":120703}})" << true
            << QStringList{"null", "null", "N", "120703", "null"};
        QTest::newRow("not 200") << 500 << R"({"data":{"name":"N"}})" << false << defaults;
        QTest::newRow("not JSON") << 200 << "<html>" << false << defaults;
        QTest::newRow("no data object") << 200 << R"({"data":"x"})" << false << defaults;
    }
    void baseInformationFillsConstants() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(bool, result);
        QFETCH(QStringList, expected);
        LocalHttpServer server;
        server.answer("/api/base", status, body.toStdString());
        server.start();
        Constants::resetForTests();
        Constants::apiUrl.set(server.baseUrl());

        QCOMPARE(pelora::test::runTask(_getBase()), result);

        QCOMPARE((QStringList{Constants::website, Constants::kfUrl, Constants::appName,
                              Constants::latestVersion, Constants::updateUrl}),
                 expected);
        QTRY_COMPARE_WITH_TIMEOUT(server.requestsTo("/api/base").size(), size_t(1), 10000);
        const auto requests = server.requestsTo("/api/base");
        QCOMPARE(requests[0].params.find("platform")->second, std::string("mac"));
    }

    void noServiceMeansNoBaseRequest() {
        Constants::resetForTests();
        Constants::apiUrl.set(QString());
        const QString defaultName = Constants::appName;
        QCOMPARE(pelora::test::runTask(_getBase()), false);
        QCOMPARE(Constants::appName, defaultName);
    }

    void controllerPortStaysInRange() {
        QRandomGenerator generator(42);
        int lowest = 20000;
        int highest = 0;
        for (int i = 0; i < 200000; ++i) {
            const int port = drawControllerPort(generator);
            lowest = std::min(lowest, port);
            highest = std::max(highest, port);
        }
        QCOMPARE(lowest, 10000);
        QCOMPARE(highest, 19998);
    }
};

QTEST_GUILESS_MAIN(StartupProbeTest)
#include "startup_probe_test.moc"
