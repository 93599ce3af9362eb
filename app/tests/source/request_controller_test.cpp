// The controller client against a scripted controller on 127.0.0.1: what goes on
// the wire, and how answers the real core never gives (200 instead of 204,
// garbage, silence) are handled.
#include "bean/record_json.h"
#include "run_task.h"
#include "scripted_http_server.h"
#include "source/request.h"
#include "source/request_error.h"
#include "temp_home.h"
#include "utils/constants.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <memory>

using namespace pelora;
using namespace pelora::test;
using Reply = ScriptedHttpServer::Reply;

// Runs one Request against a scripted HTTP server that plays the controller and checks both
// directions: what the client sends and what it makes of the answer. A test registers the answers
// it needs with reply(), awaits the call through runTask, then reads the recorded requests back
// through requestsTo(). Calls that should fail go through failureOf, which gives the error text,
// or are caught as RequestError where status and body matter. Server and client are shared by the
// tests, so each one sets its own answers, and init() empties the record of requests. Tests that
// count connections or overlap requests create their own Request.
class RequestControllerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> _home;
    // Declared before the client, so it is still there when the client is destroyed.
    std::unique_ptr<ScriptedHttpServer> _controller;
    std::unique_ptr<Request> _request;

private slots:
    void initTestCase() {
        _home = std::make_unique<TempHome>();
        _controller = std::make_unique<ScriptedHttpServer>();
        Constants::homeDir.set(_home->appHome());
        // The client has to find the scripted server's address, so this comes before it is
        // created.
        Constants::rustAddr.set(_controller->address());
        _request = std::make_unique<Request>();
    }

    // Qt Test calls this before every data row too, which is why each row can expect exactly one
    // recorded request.
    void init() { _controller->clearRequests(); }

    void groupAndProxyNamesArePercentEncoded_data() {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QByteArray>("target");
        // Each character is three bytes in UTF-8, and each byte becomes one escape: 节 gives
        // %E8%8A%82, so the four characters give twelve escapes.
        QTest::newRow("chinese") << QStringLiteral("节点选择")
                                 << QByteArray("/proxies/%E8%8A%82%E7%82%B9%E9%80%89%E6%8B%A9");
        // A space has to become %20; a plus sign would be taken literally in a path.
        QTest::newRow("spaces") << QStringLiteral("Hong Kong 01")
                                << QByteArray("/proxies/Hong%20Kong%2001");
        // Left as they are, the slash would split the path, the question mark would start a query,
        // the hash would cut off the rest, and the percent sign would look like the start of an
        // escape.
        QTest::newRow("reserved") << QStringLiteral("a/b?c#d%")
                                  << QByteArray("/proxies/a%2Fb%3Fc%23d%25");
    }
    void groupAndProxyNamesArePercentEncoded() {
        QFETCH(QString, group);
        QFETCH(QByteArray, target);
        // Registered by prefix, so one handler serves whatever name the row puts behind it.
        _controller->reply("PUT", "/proxies/", Reply{204});
        _controller->reply("GET", "/proxies/", Reply{200, {}, R"({"delay": 87})"});

        QVERIFY(runTask(_request->changeProxy(group, QStringLiteral("香港 01"))));
        const auto puts = _controller->requestsTo("PUT", "/proxies/");
        QCOMPARE(puts.size(), 1u);
        // The raw target is compared, because a decoded path would look right even if the encoding
        // were missing.
        QCOMPARE(puts[0].target, target);
        QCOMPARE(puts[0].header("content-type"), QByteArray("application/json"));
        const QJsonObject body = QJsonDocument::fromJson(puts[0].body).object();
        // Only the group goes into the path. The chosen proxy travels in the JSON body as plain
        // text, without percent escapes.
        QCOMPARE(body.value("name").toString(), QStringLiteral("香港 01"));

        QCOMPARE(runTask(_request->getProxyDelay(group, QStringLiteral("http://t.example/x"))),
                 std::optional<qint64>(87));
        const auto gets = _controller->requestsTo("GET", "/proxies/");
        QCOMPARE(gets.size(), 1u);
        // The delay request encodes the name the same way and adds "/delay" after it; the query is
        // left out here and has its own test.
        QCOMPARE(gets[0].path(), target + "/delay");
    }

    void delayTestAlwaysAsksWith2900_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("query");
        QTest::newRow("plain") << QStringLiteral("http://127.0.0.1:9/generate_204")
                               << QByteArray(
                                      "timeout=2900&url=http%3A%2F%2F127.0.0.1%3A9%2Fgenerate_204");
        // The tested address has a query of its own. Its "?", "=" and "&" must be escaped, or "b=2
        // c" would become a separate parameter of the controller's query instead of staying part
        // of the address.
        QTest::newRow("own query")
            << QStringLiteral("http://h.example/p?a=1&b=2 c")
            << QByteArray("timeout=2900&url=http%3A%2F%2Fh.example%2Fp%3Fa%3D1%26b%3D2%20c");
    }
    void delayTestAlwaysAsksWith2900() {
        QFETCH(QString, url);
        QFETCH(QByteArray, query);
        _controller->reply("GET", "/proxies/", Reply{200, {}, R"({"delay": 120})"});
        QCOMPARE(runTask(_request->getProxyDelay(QStringLiteral("DIRECT"), url)),
                 std::optional<qint64>(120));
        const auto gets = _controller->requestsTo("GET", "/proxies/DIRECT/delay");
        QCOMPARE(gets.size(), 1u);
        // Cuts at the first question mark, which is the controller's own since the one inside the
        // address is sent as %3F.
        QCOMPARE(gets[0].target.mid(gets[0].target.indexOf('?') + 1), query);
    }

    void delayAnswers_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<qint64>("delay");
        QTest::newRow("number") << QByteArray(R"({"delay": 5})") << false << qint64(5);
        // An answer without the member is an empty result, not a failure; -1 stands for it in this
        // table.
        QTest::newRow("no member") << QByteArray(R"({"message": "x"})") << false << qint64(-1);
        QTest::newRow("not json") << QByteArray("<html>") << true << qint64(0);
        // A member of the wrong type does fail, unlike a missing one. The delay column is not read
        // in failing rows.
        QTest::newRow("text delay") << QByteArray(R"({"delay": "fast"})") << true << qint64(0);
    }
    void delayAnswers() {
        QFETCH(QByteArray, body);
        QFETCH(bool, fails);
        QFETCH(qint64, delay);
        _controller->reply("GET", "/proxies/", Reply{200, {}, body});
        if (fails) {
            QVERIFY(!failureOf(_request->getProxyDelay("n", "http://x.example/")).isEmpty());
            return;
        }
        const auto result = runTask(_request->getProxyDelay("n", "http://x.example/"));
        // An empty result is turned into -1 here, so one comparison serves both kinds of row.
        QCOMPARE(result.value_or(-1), delay);
    }

    // A whole group in one request: the names in the body, the limit and URL as
    // for a single test.
    void groupDelaysAskOnceForEveryName() {
        _controller->reply("POST", "/delays",
                           Reply{200, {}, R"({"delays": {"香港 01": 42, "死": 0}})"});
        const auto delays = runTask(_request->getProxyDelays(
            {QStringLiteral("香港 01"), QStringLiteral("死")}, "http://127.0.0.1:9/generate_204"));
        // The 0 has to arrive as an entry of its own; dropping it would make the name look as if
        // it had not been tested.
        QCOMPARE(delays, (std::map<QString, qint64>{{QStringLiteral("香港 01"), 42},
                                                    {QStringLiteral("死"), 0}}));
        const auto posts = _controller->requestsTo("POST", "/delays");
        // Two names but a single request: they are not tested one by one.
        QCOMPARE(posts.size(), 1u);
        QCOMPARE(posts[0].target.mid(posts[0].target.indexOf('?') + 1),
                 QByteArray("timeout=2900&url=http%3A%2F%2F127.0.0.1%3A9%2Fgenerate_204"));
        const QJsonObject body = QJsonDocument::fromJson(posts[0].body).object();
        // The names keep their order and go out unescaped in the body.
        QCOMPARE(body.value("names").toVariant().toStringList(),
                 QStringList({QStringLiteral("香港 01"), QStringLiteral("死")}));
    }

    void groupDelayAnswersThatDoNotMap_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not json") << QByteArray("<html>");
        // Stricter than the test of a single proxy, where a missing member gives an empty result:
        // here it is a failure.
        QTest::newRow("no delays") << QByteArray(R"({"message": "x"})");
        QTest::newRow("delays not an object") << QByteArray(R"({"delays": [1]})");
        // One entry that does not map fails the whole answer; there is no partial result.
        QTest::newRow("text delay") << QByteArray(R"({"delays": {"a": "fast"}})");
    }
    void groupDelayAnswersThatDoNotMap() {
        QFETCH(QByteArray, body);
        _controller->reply("POST", "/delays", Reply{200, {}, body});
        QVERIFY(!failureOf(_request->getProxyDelays({"a"}, "http://x.example/")).isEmpty());
    }

    // The time limits watch the request itself; no second connection stands in
    // for it.
    void oneConnectionPerRequest() {
        _controller->reply("GET", "/", Reply{200, {}, R"({"hello":"vortan"})"});
        // A new client has no open connection to reuse, so its request must raise the count by
        // exactly one.
        Request fresh;
        const int before = _controller->connectionCount();
        QCOMPARE(runTask(fresh.hello()).status, 200);
        // Gives a second connection, if there were one, time to reach the server before the count
        // is read.
        QTest::qWait(200);
        QCOMPARE(_controller->connectionCount(), before + 1);
    }

    // Answers slower than the connect limit but within the receive limit, for a
    // batch of requests that open several connections at once: the connect
    // limit never strikes a request that is already sent.
    void slowAnswersInABatchArrive() {
        Reply slow{200, {}, R"({"proxies": {}})"};
        // Taken from the client's own limit, so the answer stays 700 ms later than the connect
        // limit even when that limit is changed.
        slow.answerAfterMs = int(Request::connectLimit.count()) + 700;
        _controller->reply("GET", "/proxies", slow);
        Request batch;
        std::vector<QCoro::Task<std::optional<Proxies>>> listings;
        // QCoro tasks start when they are called, so all six requests are under way before the
        // first one is awaited. Awaiting inside this loop would send them one after another and
        // miss the case.
        for (int i = 0; i < 6; ++i)
            listings.push_back(batch.getProxies());
        // Tasks can only be moved, so each is taken by reference and handed over to runTask.
        for (QCoro::Task<std::optional<Proxies>>& listing : listings)
            QVERIFY(runTask(std::move(listing)).has_value());
    }

    // Only 204 counts as done; another accepted status is false, not an error.
    void acceptedStatusesOtherThan204GiveFalse_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("result");
        // Three operations times three statuses gives nine rows, each named after its pair.
        for (const char* operation : {"patchConfigs", "changeConfig", "changeProxy"}) {
            QTest::addRow("%s 204", operation) << QString(operation) << 204 << true;
            QTest::addRow("%s 200", operation) << QString(operation) << 200 << false;
            QTest::addRow("%s 202", operation) << QString(operation) << 202 << false;
        }
    }
    void acceptedStatusesOtherThan204GiveFalse() {
        QFETCH(QString, operation);
        QFETCH(int, status);
        QFETCH(bool, result);
        // All three handlers get the row's status; the operation decides which one is used.
        _controller->reply("PATCH", "/configs", Reply{status});
        _controller->reply("PUT", "/configs", Reply{status});
        _controller->reply("PUT", "/proxies/", Reply{status});
        // Starts as the opposite of the expected value, so only a real answer can make the row
        // pass.
        bool answer = !result;
        if (operation == "patchConfigs")
            answer = runTask(_request->patchConfigs(Config::defaultConfig()));
        else if (operation == "changeConfig")
            answer = runTask(_request->changeConfig("/p/1.yaml"));
        else
            answer = runTask(_request->changeProxy("g", "n"));
        QCOMPARE(answer, result);
    }

    void statusOutside2xxFailsWithStatusAndBody_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("400") << 400;
        QTest::newRow("404") << 404;
        QTest::newRow("500") << 500;
    }
    void statusOutside2xxFailsWithStatusAndBody() {
        QFETCH(int, status);
        _controller->reply("PATCH", "/configs", Reply{status, {}, R"({"message":"bad mode"})"});
        try {
            runTask(_request->patchConfigs(Config::defaultConfig()));
            // Reached only if the call succeeds; QFAIL returns and is not caught below.
            QFAIL("a status outside 2xx must fail");
        } catch (const RequestError& error) {
            QCOMPARE(error.status(), status);
            QCOMPARE(error.body(), QByteArray(R"({"message":"bad mode"})"));
            // The server's own message must also be in the general error text, for callers that
            // know only std::exception.
            QVERIFY(QString(error.what()).contains("bad mode"));
        }
    }

    void changeConfigSendsPathWithForceFalse() {
        _controller->reply("PUT", "/configs", Reply{204});
        QVERIFY(runTask(_request->changeConfig(QStringLiteral("/home/u/profiles/42.yaml"))));
        const auto puts = _controller->requestsTo("PUT", "/configs");
        QCOMPARE(puts.size(), 1u);
        // The whole target is compared, so the query must hold this one parameter and nothing
        // else.
        QCOMPARE(puts[0].target, QByteArray("/configs?force=false"));
        QCOMPARE(QJsonDocument::fromJson(puts[0].body).object().value("path").toString(),
                 QStringLiteral("/home/u/profiles/42.yaml"));
    }

    // Every member goes out, absent ones as null, so the core keeps those settings.
    void patchSendsEveryMember() {
        _controller->reply("PATCH", "/configs", Reply{204});
        // Made without defaultConfig(), so the members other than tun have no value and should go
        // out as null.
        Config config;
        config.tun = Tun{true};
        QVERIFY(runTask(_request->patchConfigs(config)));
        const auto patches = _controller->requestsTo("PATCH", "/configs");
        QCOMPARE(patches.size(), 1u);
        const QJsonObject body = QJsonDocument::fromJson(patches[0].body).object();
        const QStringList keys{"mixed-port", "redir-port", "tproxy-port", "allow-lan",
                               "mode",       "log-level",  "ipv6"};
        for (const QString& key : keys) {
            // Checked first because a missing key reads as undefined, which is not null: this
            // tells a member left out from one sent as null.
            QVERIFY2(body.contains(key), qPrintable(key));
            QVERIFY2(body.value(key).isNull(), qPrintable(key));
        }
        QCOMPARE(body.value("tun").toObject().value("enable").toBool(), true);
    }

    void configsAnswers_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("present");
        // No content and a JSON null both mean "no record": the call succeeds with an empty
        // result.
        QTest::newRow("empty body") << QByteArray() << false << false;
        QTest::newRow("null") << QByteArray("null") << false << false;
        QTest::newRow("record") << QByteArray(R"({"mixed-port": 7891, "mode": "Global"})") << false
                                << true;
        QTest::newRow("garbage") << QByteArray("mixed-port: 7890") << true << false;
        // Valid JSON with a known member of the wrong type fails as a whole, rather than giving a
        // record without that member.
        QTest::newRow("wrong kind") << QByteArray(R"({"mixed-port": "abc"})") << true << false;
        QTest::newRow("array") << QByteArray("[1, 2]") << true << false;
    }
    void configsAnswers() {
        QFETCH(QByteArray, body);
        QFETCH(bool, fails);
        QFETCH(bool, present);
        _controller->reply("GET", "/configs", Reply{200, {}, body});
        // Both calls get the same body, so a failing row checks that neither accepts it. The rows
        // that succeed look at the settings only.
        _controller->reply("GET", "/proxies", Reply{200, {}, body});
        if (fails) {
            QVERIFY(!failureOf(_request->getConfigs()).isEmpty());
            QVERIFY(!failureOf(_request->getProxies()).isEmpty());
            return;
        }
        const std::optional<Config> config = runTask(_request->getConfigs());
        QCOMPARE(config.has_value(), present);
        if (present) {
            QCOMPARE(config->mixedPort, std::optional<qint64>(7891));
            QCOMPARE(config->mode, std::optional<Mode>(Mode::Global));
        }
    }

    void helloGivesTheStatus() {
        _controller->reply("GET", "/", Reply{200, {}, R"({"hello":"vortan"})"});
        QCOMPARE(runTask(_request->hello()).status, 200);
    }

    void silentControllerTimesOut() {
        _controller->reply("GET", "/configs", Reply{200, {}, {}, true, -1, -1, true});
        const QString failure = failureOf(_request->getConfigs());
        // Also checks the wording, so that a failure for some other reason does not pass as a
        // timeout.
        QVERIFY2(failure.contains("no data"), qPrintable(failure));
    }

    // Here the answer begins but is never completed. The client must fail with the same message as
    // for full silence, and must not wait for ever or return a partial record.
    void stalledBodyTimesOut() {
        _controller->reply("GET", "/proxies", Reply{200, {}, R"({"proxies": {}})", true, 3});
        const QString failure = failureOf(_request->getProxies());
        QVERIFY2(failure.contains("no data"), qPrintable(failure));
    }
};

// Runs with an event loop but without a display, which is all the network client needs.
QTEST_GUILESS_MAIN(RequestControllerTest)
#include "request_controller_test.moc"
