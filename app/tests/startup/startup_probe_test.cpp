// Choosing the account service and reading its base information.
#include "free_port.h"
#include "main.h"
#include "run_task.h"
#include "scripted_http_server.h"
#include "utils/constants.h"

#include <QCoro/QCoroTask>
#include <QTest>
#include <memory>

using namespace pelora;
using pelora::test::ScriptedHttpServer;

namespace {

// Scripts a reply for the probe path only, which is all that _checkApi needs to accept or skip a
// candidate.
std::unique_ptr<ScriptedHttpServer> serverAnswering(int status) {
    auto server = std::make_unique<ScriptedHttpServer>();
    server->reply("GET", "/api/user/555", {status, {}, "{}"});
    return server;
}

// Joins the candidates with commas in the order they are to be tried. The reset keeps an address
// chosen by an earlier test from passing for this one's result; the variable itself stays set
// until the next call.
void useCandidates(const QStringList& candidates) {
    qputenv("PELORA_API_CANDIDATES", candidates.join(u',').toUtf8());
    Constants::resetForTests();
}

} // namespace

// The tests call single steps of start-up, which hand their results on through Constants. Those
// values belong to the whole process, so tests that run the steps reset them first.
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
        std::vector<std::unique_ptr<ScriptedHttpServer>> servers;
        QStringList candidates;
        for (int status : statuses) {
            if (status == 0) {
                // The null entry keeps servers and candidates aligned by index, so that winner can
                // be used for both.
                servers.push_back(nullptr);
                // Nothing listens on a free port, so a connection to it is refused at once.
                candidates << QStringLiteral("http://127.0.0.1:%1").arg(test::freeLocalPort());
            } else {
                servers.push_back(serverAnswering(status));
                candidates << servers.back()->url(QString());
            }
        }
        useCandidates(candidates);

        pelora::test::runTask(_checkApi());

        QCOMPARE(Constants::apiUrl.get(), winner < 0 ? QString() : candidates[winner]);
        for (int i = 0; i < int(servers.size()); ++i) {
            if (!servers[i])
                continue;
            // Candidates are tried in order up to the first 200. For {401, 404, 500, 200} all four
            // servers get a probe; for {200, 200} the second gets none. With no winner, every
            // running server has been asked.
            const bool contacted = winner < 0 || i <= winner;
            const auto probes = servers[i]->requestsTo("GET", "/api/user/555");
            // Exactly one request is expected: a candidate that answers with an error is not tried
            // again.
            QCOMPARE(probes.size(), size_t(contacted ? 1 : 0));
            if (contacted)
                QCOMPARE(probes[0].queryItem("access_token"), QString("730419"));
        }
    }

    // A service that never answers, or stalls mid-way through the probe or the base
    // information: each ends within the probe's limit and start-up goes on with what it
    // has, the next candidate for a stalled probe.
    void stalledServiceCostsOneLimit_data() {
        QTest::addColumn<QByteArray>("stalledPath");
        QTest::addColumn<bool>("headersFirst"); // status and headers sent, body held back
        QTest::newRow("probe, no answer") << QByteArray("/api/user/555") << false;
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
        // A silent reply sends nothing at all. Otherwise stallAfter = 1 lets the status, the
        // headers and one body byte through, which shows that the limit also covers reading the
        // body.
        stall.silent = !headersFirst;
        stall.stallAfter = headersFirst ? 1 : -1;
        stalling.reply("GET", "/api/user/555", ScriptedHttpServer::Reply{200, {}, "{}"});
        stalling.reply("GET", "/api/base", ScriptedHttpServer::Reply{200, {}, base});
        // Registered last, so that it takes the place of the normal reply for the same path while
        // the other path still answers.
        stalling.reply("GET", stalledPath, stall);
        const auto answering = serverAnswering(200);
        useCandidates({stalling.url(QString()), answering->url(QString())});
        const QString defaultName = Constants::appName;

        bool done = false;
        // Starts as true, so the false checked at the end can only have come from _getBase.
        bool baseRead = true;
        // The lambda object is gone at the end of this statement while the coroutine is still
        // waiting. The two flags are therefore passed as parameters, which the coroutine frame
        // keeps, and not captured; both live in the test function.
        [](bool& finished, bool& read) -> QCoro::Task<void> {
            co_await _checkApi();
            const bool got = co_await _getBase();
            read = got;
            finished = true;
        }(done, baseRead);
        // The wait ends as soon as done is set. The figure is only an upper bound with room for
        // slow machines.
        QTRY_VERIFY_WITH_TIMEOUT(done, 3 * probeTimeoutMs + 10000);

        // A stall in the base information comes after the probe has succeeded, so the choice of
        // service stands and the request is not repeated. A stalled probe moves the choice to the
        // second candidate, which has no base information scripted, so the read fails there too.
        if (stalledPath == "/api/base") {
            QCOMPARE(Constants::apiUrl.get(), stalling.url(QString()));
            QCOMPARE(stalling.requestsTo("GET", "/api/base").size(), 1u);
        } else {
            QCOMPARE(Constants::apiUrl.get(), answering->url(QString()));
        }
        QVERIFY(!baseRead);
        QCOMPARE(Constants::appName, defaultName);
    }

    // Text that is no address and an address without a host must both be passed over without
    // ending the search.
    void malformedCandidatesCountAsNotAnswering() {
        const auto answering = serverAnswering(200);
        useCandidates(
            {QStringLiteral("not a url"), QStringLiteral("http://"), answering->url(QString())});
        pelora::test::runTask(_checkApi());
        QCOMPARE(Constants::apiUrl.get(), answering->url(QString()));
    }

    void baseInformationFillsConstants_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>(
            "expected"); // website, kfUrl, appName, latestVersion, updateUrl
        // Read once while the table is built, before any row changes the constants.
        const QStringList defaults{Constants::website, Constants::kfUrl, Constants::appName,
                                   Constants::latestVersion, Constants::updateUrl};
        QTest::newRow("all members")
            << 200
            << R"({"data":{"website":"https://w","kf_url":"https://k","name":"加速器","ver":"120702","update_url":"https://u","payurl":"p","tip":"t"}})"
            << true << QStringList{"https://w", "https://k", "加速器", "120702", "https://u"};
        // A missing member becomes the text "null", and the number 120703 becomes the text
        // "120703".
        QTest::newRow("missing and numeric members")
            << 200 << R"({"data":{"name":"N","ver":120703}})" << true
            << QStringList{"null", "null", "N", "120703", "null"};
        // In this row and the next two the read returns false and all five constants keep their
        // defaults.
        QTest::newRow("not 200") << 500 << R"({"data":{"name":"N"}})" << false << defaults;
        QTest::newRow("not JSON") << 200 << "<html>" << false << defaults;
        QTest::newRow("no data object") << 200 << R"({"data":"x"})" << false << defaults;
    }
    void baseInformationFillsConstants() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(bool, result);
        QFETCH(QStringList, expected);
        ScriptedHttpServer server;
        server.reply("GET", "/api/base", {status, {}, body.toUtf8()});
        Constants::resetForTests();
        // Has to follow the reset, which would otherwise discard the address.
        Constants::apiUrl.set(server.url(QString()));

        QCOMPARE(pelora::test::runTask(_getBase()), result);

        QCOMPARE((QStringList{Constants::website, Constants::kfUrl, Constants::appName,
                              Constants::latestVersion, Constants::updateUrl}),
                 expected);
        const auto requests = server.requestsTo("GET", "/api/base");
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(requests[0].queryItem("platform"), QString("mac"));
    }

    // An empty address is what _checkApi leaves behind when no candidate answers.
    void noServiceMeansNoBaseRequest() {
        Constants::resetForTests();
        Constants::apiUrl.set(QString());
        const QString defaultName = Constants::appName;
        QCOMPARE(pelora::test::runTask(_getBase()), false);
        QCOMPARE(Constants::appName, defaultName);
    }

    void controllerPortStaysInRange() {
        // The fixed seed makes the draws the same in every run. With 200000 draws over 9999
        // possible ports, about 20 for each, both ends of the range turn up.
        QRandomGenerator generator(42);
        // The starting values lie outside the range, so the first draw replaces both.
        int lowest = 20000;
        int highest = 0;
        for (int i = 0; i < 200000; ++i) {
            const int port = drawControllerPort(generator);
            lowest = std::min(lowest, port);
            highest = std::max(highest, port);
        }
        QCOMPARE(lowest, 10000);
        // The upper end is included: 19998 is drawn and 19999 never is.
        QCOMPARE(highest, 19998);
    }
};

QTEST_GUILESS_MAIN(StartupProbeTest)
#include "startup_probe_test.moc"
