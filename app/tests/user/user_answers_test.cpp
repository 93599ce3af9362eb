// The account operations against answers the real service never gives (other
// statuses, other kinds, missing keys), from a local HTTP stand-in that records
// what the client sent.
#include "account_fixture.h"
#include "pages/user/saved_session.h"
#include "pages/user/user_controller.h"
#include "pages/user/user_info.h"
#include "router.h"
#include "run_task.h"
#include "scripted_http_server.h"
#include "source/account_client.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <map>
#include <nlohmann/json.hpp>

using namespace pelora;
using namespace pelora::test;
using nlohmann::json;

namespace {

// One canned answer per route, changed by the tests between calls. A stalled
// route takes the request and answers nothing, or only its headers.
class CannedAnswers {
public:
    enum class Stall { silent, afterHeaders };

    // Replaces any earlier answer for the route. The server's handlers look the route up when a
    // request arrives, so an answer set here takes effect from the next request on.
    void set(const std::string& route, int status, const std::string& body) {
        _answers[route] = {status, {}, QByteArray::fromStdString(body)};
    }
    void setJson(const std::string& route, const json& body) { set(route, 200, body.dump()); }
    // The two stalls use different fields. For silent the flag is set and stallAfter stays -1, so
    // no cut-off applies. For afterHeaders the flag is off and stallAfter is 0, so none of the two
    // bytes of "{}" follow the headers.
    void stall(const std::string& route, Stall how) {
        ScriptedHttpServer::Reply stalled{200, {}, "{}"};
        stalled.silent = how == Stall::silent;
        stalled.stallAfter = how == Stall::afterHeaders ? 0 : -1;
        _answers[route] = stalled;
    }
    // Returns a copy, and a bare 404 for a route without an answer. A test that forgets to prepare
    // a route, or misspells its name, therefore sees a failed status rather than a leftover
    // success.
    ScriptedHttpServer::Reply reply(const std::string& route) const {
        const auto found = _answers.find(route);
        return found == _answers.end() ? ScriptedHttpServer::Reply{404} : found->second;
    }
    void clear() { _answers.clear(); }

private:
    // Keyed by the short route names that initTestCase hands to its handlers and routeOf gives for
    // each operation. All three places must use the same spelling, or the call falls through to
    // the 404 of reply.
    std::map<std::string, ScriptedHttpServer::Reply> _answers;
};

// The server route each operation calls.
const std::map<QString, std::string>& routeOf() {
    // Built on first use and returned by reference. Each key must also have a branch in perform,
    // which aborts on a name it doesn't know. The stall test walks this map in key order and so
    // depends on it listing the operations it should cover.
    static const std::map<QString, std::string> routes{
        {"loginByPass", "login"}, {"loginByToken", "token"}, {"reg", "register"},
        {"getUserInfo", "user"},  {"getSubLink", "sublink"}, {"getPackages", "package"},
        {"getPayUrl", "buy"},     {"queryOrder", "order"}};
    return routes;
}

// A complete user answer from which getUserInfoStopsAtTheFirstBadKey removes or replaces one key
// at a time. The tests check only four of its values in UserInfo: expire_in, transfer_enable,
// unusedTraffic and user_name. The fraction in 100.5 would expose a conversion to a whole number.
json userData() {
    return json{{"expire_in", "2031-01-01 00:00:00"},
                {"d", 1},
                {"email", "demo@pelora.local"},
                {"t", 2},
                {"transfer_enable", 100.5},
                {"u", 3},
                {"unusedTraffic", "9.00GB"},
                {"user_name", "demo"},
                {"uuid", "0f0e"}};
}

} // namespace

// A test prepares answers in _answers, runs an operation of _user against _server, and then
// compares what the operation left behind: its result, the notices, the static UserInfo, the saved
// session file, the router's location and the requests the server recorded. Server and app are
// shared by all the tests, while the answers and the controller are renewed for each.
class UserAnswersTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void getUserInfoStopsAtTheFirstBadKey_data();
    void getUserInfoStopsAtTheFirstBadKey();
    void failureRows_data();
    void failureRows();
    void retMustBeTheNumberOne();
    void packageListNeedsTheIntegerOne();
    void packageWithoutPriceTextHasNoPrice();
    void payOrderFormIsEncodedInOrder();
    void priceThatIsNotANumberSendsNothing();
    void subLinkReplacesEverySub();
    void orderStatusRows_data();
    void orderStatusRows();
    void savedTokenStaysOnePathSegment();
    void stalledServiceEndsEveryCallWithNetworkError();
    void withoutServiceEveryCallReportsNetworkError();

private:
    // Runs one operation by name; its result as text.
    QString run(const QString& operation) { return runTask(perform(operation)); }
    // Takes the name by value so that the coroutine keeps its own copy while it is suspended. The
    // stall test has eight of these running at once.
    QCoro::Task<QString> perform(QString operation);

    // Members are destroyed in reverse order, so the controller and the app go before the server
    // whose address they were given.
    ScriptedHttpServer _server;
    CannedAnswers _answers;
    std::unique_ptr<AccountTestApp> _app;
    std::unique_ptr<UserController> _user;
};

// Runs once, before the tests. It binds each method and path prefix to a route name and only then
// builds the app on the server's address. The handlers hold no answers themselves, so they never
// need to be registered again.
void UserAnswersTest::initTestCase() {
    const auto answer = [this](const QByteArray& method, const QByteArray& pathPrefix,
                               std::string route) {
        // The route is captured by copy because the parameter is gone by the time a request comes
        // in. The answers are reached through this, so the handler sees their current state.
        _server.on(method, pathPrefix, [this, route](const ScriptedHttpServer::Request&) {
            return _answers.reply(route);
        });
    };
    // Two login routes share the start of their path. The password login posts to /api/token,
    // while the token login gets /api/token/ followed by the token, so method and trailing slash
    // tell them apart.
    answer("POST", "/api/token", "login");
    answer("GET", "/api/token/", "token");
    answer("POST", "/auth/register", "register");
    answer("GET", "/api/user/", "user");
    answer("GET", "/api/sublink", "sublink");
    answer("GET", "/api/package", "package");
    answer("POST", "/api/buy", "buy");
    answer("POST", "/api/order", "order");
    _app = std::make_unique<AccountTestApp>(_server.url(QString()));
}

// Qt Test calls this before each test function and also before each row of a data table. UserInfo
// is static, and tests such as retMustBeTheNumberOne expect a uid of 0 without setting it, so they
// rely on the fresh start made here.
void UserAnswersTest::init() {
    _app->startCase();
    _user = std::make_unique<UserController>(_app->module().userModule().userController());
    _answers.clear();
}

// The rows pin the order in which the keys are read: expire_in, d, email, t, transfer_enable, u,
// unusedTraffic, user_name, uuid. A kept value is stored as soon as it is reached, and reading
// stops at the first key that is missing or of the wrong kind. Without "u", for example, the two
// values before it are already stored and the two after it are not, which gives 2.
void UserAnswersTest::getUserInfoStopsAtTheFirstBadKey_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value"); // JSON; empty removes the key
    QTest::addColumn<int>("keptUpTo");  // how many of the four kept values were stored

    // With an empty key the answer stays whole. This is the one row in which getUserInfo must
    // return true.
    QTest::newRow("complete") << ""
                              << "" << 4;
    QTest::newRow("no expire_in") << "expire_in"
                                  << "" << 0;
    QTest::newRow("expire_in a number") << "expire_in"
                                        << "20310101" << 0;
    QTest::newRow("no d") << "d"
                          << "" << 1;
    QTest::newRow("d as text") << "d"
                               << R"("1")" << 1;
    QTest::newRow("no email") << "email"
                              << "" << 1;
    QTest::newRow("no t") << "t"
                          << "" << 1;
    QTest::newRow("no transfer_enable") << "transfer_enable"
                                        << "" << 1;
    QTest::newRow("transfer_enable as text") << "transfer_enable"
                                             << R"("100")" << 1;
    QTest::newRow("no u") << "u"
                          << "" << 2;
    QTest::newRow("no unusedTraffic") << "unusedTraffic"
                                      << "" << 2;
    QTest::newRow("no user_name") << "user_name"
                                  << "" << 3;
    QTest::newRow("user_name null") << "user_name"
                                    << "null" << 3;
    // The last key read. All four values are stored by then, yet the call must still report
    // failure, so a false result doesn't mean that UserInfo is unchanged.
    QTest::newRow("no uuid") << "uuid"
                             << "" << 4;
}

void UserAnswersTest::getUserInfoStopsAtTheFirstBadKey() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(int, keptUpTo);

    json data = userData();
    if (!key.isEmpty()) {
        // A removed key and a key holding null are different cases: an empty value erases the key,
        // while the text null is parsed and leaves the key present. Parsing also sets the kind, so
        // 20310101 becomes a number and "1" in its quotes a string.
        if (value.isEmpty())
            data.erase(key.toStdString());
        else
            data[key.toStdString()] = json::parse(value.toStdString());
    }
    _answers.setJson("user", json{{"ret", 1}, {"msg", "ok"}, {"data", data}});
    // The starting values differ from those in the answer, so a stored value can be told from an
    // untouched one. The uid and token are the ones the request must carry, checked at the end of
    // the test.
    UserInfo::uid = 7;
    UserInfo::token = "tok";
    UserInfo::expireIn = "before";
    UserInfo::transferEnable = -1;
    UserInfo::unusedTraffic = "before";
    UserInfo::userName = "before";
    UserInfo::status = UserStatus::logined;
    NoticeLog notices(_app->module().notices());

    // Success depends on the key alone, not on how much was stored: the row without uuid keeps all
    // four values and still expects false.
    QCOMPARE(runTask(_user->getUserInfo()), key.isEmpty());

    // Each threshold is the value's place in the reading order. For keptUpTo 2 the first two lines
    // expect the new values, 2031-01-01 00:00:00 and 100.5, and the last two expect "before".
    QCOMPARE(UserInfo::expireIn, keptUpTo >= 1 ? "2031-01-01 00:00:00" : "before");
    QCOMPARE(UserInfo::transferEnable, keptUpTo >= 2 ? 100.5 : -1.0);
    QCOMPARE(UserInfo::unusedTraffic, keptUpTo >= 3 ? "9.00GB" : "before");
    QCOMPARE(UserInfo::userName, keptUpTo >= 4 ? "demo" : "before");
    // A bad answer ends nothing: no notice, the session and the page stay.
    QCOMPARE(notices.texts(), QStringList());
    QCOMPARE(UserInfo::uid, qint64(7));
    QCOMPARE(UserInfo::status, UserStatus::logined);
    QCOMPARE(_app->module().router().location(), QString());
    // The request log isn't cleared in this test, so requests of earlier rows may still be in it.
    // The last one belongs to this row.
    const auto requests = _server.requestsTo("GET", "/api/user/7");
    QVERIFY(!requests.empty());
    QCOMPARE(requests.back().queryItem("access_token"), QString("tok"));
}

// Most operations get the same three kinds of bad answer: a failed HTTP status, a readable answer
// with ret 0, and a body that isn't JSON. The result column holds the text perform makes of the
// outcome, so operations with different return types fit in one table.
void UserAnswersTest::failureRows_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("notices"); // a trailing "…" matches the start only
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("endsSession");

    // The QString copies the text within this statement, so it doesn't matter that the dumped
    // std::string is gone afterwards. The message in msg is shown only by the registration row;
    // the other operations show a text of their own.
    const QString failed =
        json{{"ret", 0}, {"msg", "服务说不行"}, {"data", nullptr}}.dump().c_str();
    const QString garbage = "<html>busy</html>";
    const QStringList networkError{"网络异常"};

    QTest::newRow("login call, status 500")
        << "loginByPass" << 500 << "" << networkError << "0" << false;
    QTest::newRow("login call, ret 0")
        << "loginByPass" << 200 << failed << QStringList{"登录失败"} << "0" << false;
    QTest::newRow("login call, not JSON")
        << "loginByPass" << 200 << garbage << QStringList{"异常"} << "0" << false;

    // loginByToken tells its failures apart by number: -1 when the service gives no usable status,
    // 0 when it refuses the token, -2 when the answer can't be read. Only the 0 costs the user the
    // saved session, as failureRows checks.
    QTest::newRow("token call, status 502")
        << "loginByToken" << 502 << "" << networkError << "-1" << false;
    QTest::newRow("token call, ret 0")
        << "loginByToken" << 200 << failed << QStringList{"登录失败"} << "0" << false;
    QTest::newRow("token call, not JSON")
        << "loginByToken" << 200 << garbage << QStringList{"异常"} << "-2" << false;

    QTest::newRow("registration, status 404")
        << "reg" << 404 << "" << networkError << "false" << false;
    QTest::newRow("registration, ret 0 shows msg")
        << "reg" << 200 << failed << QStringList{"服务说不行"} << "false" << false;
    QTest::newRow("registration, not JSON")
        << "reg" << 200 << garbage << QStringList{"异常"} << "false" << false;

    // A failed status and ret 0 both end the session, but an unreadable body doesn't and isn't
    // even announced. That matches getUserInfoStopsAtTheFirstBadKey, where a bad key leaves the
    // session in place too.
    QTest::newRow("user data, status 500 ends the session")
        << "getUserInfo" << 500 << "" << networkError << "false" << true;
    QTest::newRow("user data, ret 0 ends the session")
        << "getUserInfo" << 200 << failed << QStringList{"获取用户信息失败,请联系客服"} << "false"
        << true;
    QTest::newRow("user data, not JSON keeps the session")
        << "getUserInfo" << 200 << garbage << QStringList{} << "false" << false;

    QTest::newRow("link, status 500") << "getSubLink" << 500 << "" << networkError << "" << false;
    QTest::newRow("link, ret 0") << "getSubLink" << 200 << failed
                                 << QStringList{"获取节点失败,请联系客服"} << "" << false;
    QTest::newRow("link, not JSON")
        << "getSubLink" << 200 << garbage << QStringList{"获取节点异常"} << "" << false;

    QTest::newRow("packages, status 500")
        << "getPackages" << 500 << "" << networkError << "not called" << false;
    QTest::newRow("packages, ret 0")
        << "getPackages" << 200 << failed << QStringList{"套餐获取失败"} << "not called" << false;
    QTest::newRow("packages, not JSON")
        << "getPackages" << 200 << garbage << QStringList{"套餐获取异常"} << "not called" << false;

    QTest::newRow("pay order, status 500")
        << "getPayUrl" << 500 << "" << networkError << "" << false;
    QTest::newRow("pay order, ret 0") << "getPayUrl" << 200 << failed
                                      << QStringList{"创建支付订单失败，请重新下单"} << "" << false;
    // The notice goes on with a text that the table doesn't fix, so the row gives only its start,
    // marked with the trailing ellipsis.
    QTest::newRow("pay order, not JSON")
        << "getPayUrl" << 200 << garbage << QStringList{"出现异常,请重新下单:…"} << "" << false;
    // The answer is valid JSON with ret 1, but its order number is a number instead of text. It
    // must end like an unreadable answer, not like a refused order.
    QTest::newRow("pay order, tradeno a number")
        << "getPayUrl" << 200
        << json{{"ret", 1}, {"data", {{"tradeno", 5}, {"url", "http://pay"}}}}.dump().c_str()
        << QStringList{"出现异常,请重新下单:…"} << "" << false;

    QTest::newRow("order, status 500")
        << "queryOrder" << 500 << "" << networkError << "false" << false;
    // Here ret 0 shows no notice, unlike the ret 0 rows of the other operations. The result is
    // simply "not paid".
    QTest::newRow("order, ret 0 is quiet")
        << "queryOrder" << 200 << failed << QStringList{} << "false" << false;
    QTest::newRow("order, not JSON")
        << "queryOrder" << 200 << garbage << QStringList{"出现异常:…"} << "false" << false;
}

QCoro::Task<QString> UserAnswersTest::perform(QString operation) {
    if (operation == "loginByPass") {
        // The outcome of this operation is read from UserInfo::uid. The result is only meaningful
        // if the uid was 0 before the call, which failureRows takes care of.
        co_await _user->loginByPass("demo@pelora.local", "pelora123");
        co_return QString::number(UserInfo::uid);
    }
    if (operation == "loginByToken") {
        const qint64 uid = co_await _user->loginByToken("abc123");
        co_return QString::number(uid);
    }
    if (operation == "reg") {
        const bool registered = co_await _user->reg("new@pelora.local", "secret1", "secret1", "");
        co_return registered ? "true" : "false";
    }
    if (operation == "getUserInfo") {
        const bool read = co_await _user->getUserInfo();
        co_return read ? "true" : "false";
    }
    if (operation == "getSubLink") {
        const QString link = co_await _user->getSubLink();
        co_return link;
    }
    if (operation == "getPackages") {
        // The counter lives in the coroutine frame, so the callback's reference stays valid while
        // the call is awaited. Counting instead of setting a flag would also reveal a callback
        // that runs twice: "called 2".
        int calls = 0;
        co_await _user->getPackages([&calls](QList<PackageData>) { ++calls; });
        co_return calls == 0 ? "not called" : QString("called %1").arg(calls);
    }
    if (operation == "getPayUrl") {
        // A failed order is an empty list, which joins to the empty text that the failure rows
        // expect.
        const QStringList order = co_await _user->getPayUrl("30", "alipay", 2);
        co_return order.join(',');
    }
    if (operation == "queryOrder") {
        const bool paid = co_await _user->queryOrder("0a0b");
        co_return paid ? "true" : "false";
    }
    // qFatal ends the process, so a misspelt name can't pass as an empty result.
    qFatal("unknown operation");
}

void UserAnswersTest::failureRows() {
    QFETCH(QString, operation);
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QStringList, notices);
    QFETCH(QString, result);
    QFETCH(bool, endsSession);

    // at() throws for an operation that isn't in the table of routes, so a new row needs its route
    // there first.
    _answers.set(routeOf().at(operation), status, body.toStdString());
    UserInfo::uid = 7;
    UserInfo::token = "tok";
    UserInfo::sublink = "http://before/vortan/1";
    UserInfo::status = UserStatus::logined;
    // Every operation but the password login starts with a session on disk, so that the end of the
    // test can tell whether the file was kept or deleted.
    if (operation != "loginByPass")
        SavedSession::write("tok", 7, UserInfo::sublink, QString());
    // perform reports the uid as the result of this operation. The 7 set above would otherwise
    // come back in place of the expected "0".
    if (operation == "loginByPass")
        UserInfo::uid = 0;
    NoticeLog log(_app->module().notices());

    QCOMPARE(run(operation), result);

    const QStringList shown = log.texts();
    // QCOMPARE leaves the test when it fails, so the loop below can't index past the end of the
    // shown notices.
    QCOMPARE(shown.size(), notices.size());
    for (int i = 0; i < notices.size(); ++i) {
        // The ellipsis is one QChar. "出现异常:…" has six, chopped(1) leaves the five before it, and
        // the shown notice must start with those and be longer than five, so an empty remainder
        // fails as well.
        if (notices[i].endsWith(u'…'))
            QVERIFY2(shown[i].startsWith(notices[i].chopped(1)) &&
                         shown[i].size() > notices[i].size() - 1,
                     qPrintable(shown[i]));
        else
            QCOMPARE(shown[i], notices[i]);
    }
    // A failed request must leave the previous link in use.
    if (operation == "getSubLink")
        QCOMPARE(UserInfo::sublink, "http://before/vortan/1");
    if (endsSession) {
        // logout was started, not awaited.
        QTRY_COMPARE_WITH_TIMEOUT(_app->module().router().location(), QString("/tab/user/login"),
                                  30000);
        // These checks don't wait. By the time the router has reached the login page, logout must
        // already have cleared the state and deleted the file.
        QCOMPARE(UserInfo::status, UserStatus::no);
        QCOMPARE(UserInfo::uid, qint64(0));
        QVERIFY(!QFile::exists(SavedSession::path()));
    } else if (operation != "loginByPass") {
        // Of all the rows that don't end the session, only a token refused with ret 0 deletes the
        // saved file. After -1 or -2 the token may still be good, so the file must stay.
        const bool rejectedToken = operation == "loginByToken" && result == "0";
        QCOMPARE(QFile::exists(SavedSession::path()), !rejectedToken);
        QCOMPARE(_app->module().router().location(), QString());
    }
}

void UserAnswersTest::retMustBeTheNumberOne() {
    NoticeLog log(_app->module().notices());
    // The answer carries a full set of login data, so only the kind of ret, text instead of a
    // number, can make this login fail.
    _answers.setJson("login", json{{"ret", "1"}, {"data", {{"user_id", 9}, {"token", "t9"}}}});
    runTask(_user->loginByPass("a@b.cn", "x"));
    QCOMPARE(UserInfo::uid, qint64(0));
    QCOMPARE(log.texts(), QStringList{"登录失败"});

    log.clear();
    // For the login, 1.0 counts as 1. The package list is stricter, see
    // packageListNeedsTheIntegerOne.
    _answers.setJson("login", json{{"ret", 1.0}, {"data", {{"user_id", 9}, {"token", "t9"}}}});
    runTask(_user->loginByPass("a@b.cn", "x"));
    QCOMPARE(UserInfo::uid, qint64(9));
    QCOMPARE(UserInfo::token, "t9");
    QCOMPARE(log.texts(), QStringList());

    // A user id of another kind is a failure that changes nothing.
    UserInfo::reset();
    // The reset above removes uid 9 and its token from the login before. Without it the next two
    // checks couldn't show that this failed login stored nothing.
    _answers.setJson("login", json{{"ret", 1}, {"data", {{"user_id", "9"}, {"token", "t9"}}}});
    runTask(_user->loginByPass("a@b.cn", "x"));
    QCOMPARE(UserInfo::uid, qint64(0));
    QCOMPARE(UserInfo::token, QString());
    QCOMPARE(log.texts(), QStringList{"异常"});
}

// Three bad answers in a row share one counter and one log, so the expected notices follow the
// order of the calls: ret 1.0 is refused, a missing data key can't be read, and neither can a
// package whose content is text. The callback must not run for any of them.
void UserAnswersTest::packageListNeedsTheIntegerOne() {
    NoticeLog log(_app->module().notices());
    int calls = 0;
    auto count = [&calls](QList<PackageData>) {
        ++calls;
    };

    _answers.setJson("package", json{{"ret", 1.0}, {"data", json::array()}});
    runTask(_user->getPackages(count));
    _answers.setJson("package", json{{"ret", 1}});
    runTask(_user->getPackages(count));
    _answers.setJson(
        "package",
        json{{"ret", 1}, {"data", json::array({json{{"id", 1}, {"content", "30 days"}}})}});
    runTask(_user->getPackages(count));
    QCOMPARE(calls, 0);
    QCOMPARE(log.texts(), (QStringList{"套餐获取失败", "套餐获取异常", "套餐获取异常"}));
}

// A price of the wrong kind doesn't spoil the list: the package arrives with its id, and price is
// left without a value. The missing content is treated the same way, whereas content given as text
// fails the whole call in the test above.
void UserAnswersTest::packageWithoutPriceTextHasNoPrice() {
    _answers.setJson(
        "package",
        json{{"ret", 1}, {"data", json::array({json{{"id", 1}, {"name", "n"}, {"price", 30}}})}});
    QList<PackageData> received;
    int calls = 0;
    runTask(_user->getPackages([&](QList<PackageData> packages) {
        received = std::move(packages);
        ++calls;
    }));
    QCOMPARE(calls, 1);
    QCOMPARE(received.size(), 1);
    QCOMPARE(received[0].id, std::optional<qint64>(1));
    QVERIFY(!received[0].price);
    QVERIFY(!received[0].content);
}

// The bodies are compared byte for byte, which fixes the order of the fields as well as their
// encoding. The price passes through a number on its way out, so "30" is sent as 30.0 and "29.90"
// as 29.9.
void UserAnswersTest::payOrderFormIsEncodedInOrder() {
    _answers.setJson("buy",
                     json{{"ret", 1}, {"data", {{"tradeno", "ab12"}, {"url", "http://p/ab12"}}}});
    // Each of these characters has a meaning of its own in a form or URL. A raw + would be read as
    // a space and a raw & would end the field, so they must go out as %2B, %2F, %3D and %26.
    UserInfo::token = "to+k/=&n";
    _server.clearRequests();
    QCOMPARE(runTask(_user->getPayUrl("30", "alipay", 2)), (QStringList{"ab12", "http://p/ab12"}));
    QCOMPARE(runTask(_user->getPayUrl("29.90", "wxpay", 3)),
             (QStringList{"ab12", "http://p/ab12"}));

    const auto requests = _server.requestsTo("POST", "/api/buy");
    QCOMPARE(requests.size(), std::size_t(2));
    QCOMPARE(requests[0].body, QByteArray("access_token=to%2Bk%2F%3D%26n&client=win&shopid=2"
                                          "&type=pay_alipay&price=30.0"));
    QCOMPARE(requests[1].body, QByteArray("access_token=to%2Bk%2F%3D%26n&client=win&shopid=3"
                                          "&type=pay_wxpay&price=29.9"));
    QCOMPARE(requests[0].header("Content-Type"),
             QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
    // The form decodes back to the token as it was.
    QCOMPARE(QUrlQuery(QString::fromUtf8(requests[0].body))
                 .queryItemValue("access_token", QUrl::FullyDecoded),
             QString("to+k/=&n"));
}

// The prepared answer is a good one, so if the request were sent the call would return an order.
// The empty list and the count of zero requests show that the price is checked before anything
// goes out.
void UserAnswersTest::priceThatIsNotANumberSendsNothing() {
    _answers.setJson("buy", json{{"ret", 1}, {"data", {{"tradeno", "ab12"}, {"url", "u"}}}});
    _server.clearRequests();
    NoticeLog log(_app->module().notices());
    QCOMPARE(runTask(_user->getPayUrl("null", "alipay", 2)), QStringList());
    QCOMPARE(log.texts().size(), 1);
    QVERIFY(log.texts()[0].startsWith("出现异常,请重新下单:"));
    // The notice names the text that could not be read as a price.
    QVERIFY(log.texts()[0].contains("null"));
    QCOMPARE(_server.requestsTo("POST", "/api/buy").size(), std::size_t(0));
}

// The replacement covers the whole link, host, path and query alike, and respects case: "subsub"
// becomes "vortanvortan", while "Sub=2" stays as it is. The request itself also asks for "vortan"
// in its sub parameter.
void UserAnswersTest::subLinkReplacesEverySub() {
    _answers.setJson("sublink",
                     json{{"ret", 1}, {"data", "http://sub.example/sub/subsub?sub=1&Sub=2"}});
    UserInfo::token = "tok";
    const QString expected = "http://vortan.example/vortan/vortanvortan?vortan=1&Sub=2";
    QCOMPARE(runTask(_user->getSubLink()), expected);
    QCOMPARE(UserInfo::sublink, expected);
    const auto requests = _server.requestsTo("GET", "/api/sublink");
    QVERIFY(!requests.empty());
    QCOMPARE(requests.back().queryItem("sub"), QString("vortan"));
    QCOMPARE(requests.back().queryItem("access_token"), QString("tok"));
}

// The status is compared as a number, so 1 and 1.0 both mean paid. Text or a missing status means
// unpaid without a notice, and only an answer without a data object counts as a failure worth
// showing.
void UserAnswersTest::orderStatusRows_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("paid");
    QTest::addColumn<int>("noticeCount");
    QTest::newRow("status 0 is unpaid, quietly")
        << R"({"ret":1,"data":{"status":0}})" << false << 0;
    QTest::newRow("status 1 is paid") << R"({"ret":1,"data":{"status":1}})" << true << 0;
    QTest::newRow("status 1.0 is paid") << R"({"ret":1.0,"data":{"status":1.0}})" << true << 0;
    QTest::newRow("status \"1\" is unpaid") << R"({"ret":1,"data":{"status":"1"}})" << false << 0;
    QTest::newRow("no status is unpaid") << R"({"ret":1,"data":{}})" << false << 0;
    QTest::newRow("no data is a failure") << R"({"ret":1,"data":null})" << false << 1;
}

void UserAnswersTest::orderStatusRows() {
    QFETCH(QString, body);
    QFETCH(bool, paid);
    QFETCH(int, noticeCount);
    _answers.set("order", 200, body.toStdString());
    UserInfo::token = "tok";
    NoticeLog log(_app->module().notices());
    _server.clearRequests();
    QCOMPARE(runTask(_user->queryOrder("ab12")), paid);
    QCOMPARE(log.texts().size(), noticeCount);
    const auto requests = _server.requestsTo("POST", "/api/order");
    // One call sends exactly one request, even when its answer is a failure.
    QCOMPARE(requests.size(), std::size_t(1));
    QCOMPARE(requests[0].body, QByteArray("access_token=tok&pid=ab12"));
}

void UserAnswersTest::savedTokenStaysOnePathSegment() {
    // This route names the user id userId, while the password login reads user_id. The expected
    // result of 4 depends on that spelling.
    _answers.setJson("token", json{{"ret", 1}, {"data", {{"userId", 4}, {"token", "x"}}}});
    _server.clearRequests();
    QCOMPARE(runTask(_user->loginByToken("a/b?c=d#e")), qint64(4));
    // The whole token is one path segment: encoded, so the target has no query or
    // fragment and decodes to exactly that path.
    const auto requests = _server.requestsTo("GET", "/api/token/");
    QCOMPARE(requests.size(), std::size_t(1));
    QVERIFY2(!requests[0].target.contains('?') && !requests[0].target.contains('#'),
             requests[0].target.constData());
    QCOMPARE(QUrl::fromPercentEncoding(requests[0].target), QString("/api/token/a/b?c=d#e"));
}

// Every account call against a service that takes the request and then stalls,
// before its answer or after the headers: each ends unanswered within its limit,
// with the notice of an unreachable service, and the next call goes through.
void UserAnswersTest::stalledServiceEndsEveryCallWithNetworkError() {
    // loginByPass is left out because its text is the shared uid, which starts at 7 here and may
    // be changed by the calls running beside it. It is still covered by the count of results and
    // the count of notices.
    const std::map<QString, QString> expected{
        {"loginByToken", "-1"},       {"reg", "false"},  {"getUserInfo", "false"},
        {"getSubLink", ""},           {"getPayUrl", ""}, {"queryOrder", "false"},
        {"getPackages", "not called"}};
    // The two stalls alternate in the key order of routeOf: getPackages, getSubLink, loginByPass
    // and queryOrder get no answer at all, and the other four get headers only.
    auto how = CannedAnswers::Stall::silent;
    for (const auto& [operation, route] : routeOf()) {
        _answers.stall(route, how);
        how = how == CannedAnswers::Stall::silent ? CannedAnswers::Stall::afterHeaders
                                                  : CannedAnswers::Stall::silent;
    }
    UserInfo::uid = 7;
    UserInfo::token = "tok";
    UserInfo::status = UserStatus::logined;
    SavedSession::write("tok", 7, "http://before/vortan/1", QString());
    NoticeLog log(_app->module().notices());

    // All at once, so the whole table costs one limit.
    std::map<QString, QString> results;
    // Everything arrives as a parameter, because parameters are kept in the coroutine frame while
    // captures would stay with the lambda object. The result is written only once the operation
    // has ended, so the size of the map is the number of finished calls.
    const auto record = [](UserAnswersTest* self, QString operation,
                           std::map<QString, QString>& into) -> QCoro::Task<void> {
        const QString result = co_await self->perform(operation);
        into[operation] = result;
    };
    // The returned task is dropped. A QCoro task starts running at once and carries on without its
    // handle, so the loop launches all the calls without waiting for one.
    for (const auto& [operation, route] : routeOf())
        record(this, operation, results);
    // Allows one call limit plus 20 seconds of slack. Calls made one after the other could need up
    // to eight limits.
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), routeOf().size(), AccountClient::callLimitMs + 20000);

    for (const auto& [operation, result] : expected)
        QCOMPARE(results.at(operation), result);
    // One notice for each operation, the password login included, and no others.
    QCOMPARE(log.texts(), QStringList(int(routeOf().size()), "网络异常"));

    // An empty package list is a valid answer, so the callback runs once with no packages in it.
    _answers.setJson("package", json{{"ret", 1}, {"data", json::array()}});
    QCOMPARE(run("getPackages"), "called 1");
}

// Stops the server that all the tests share, and nothing in this class starts it again. Qt Test
// runs the slots in the order of their declaration, so this one has to stay last.
void UserAnswersTest::withoutServiceEveryCallReportsNetworkError() {
    _server.shutDown();
    NoticeLog log(_app->module().notices());
    runTask(_user->login("demo@pelora.local", "pelora123"));
    // The first notice comes from the password call, the second from login itself, which reports
    // that it didn't get a user. The operations called directly below show one notice each.
    QCOMPARE(log.texts(), (QStringList{"网络异常", "登录失败"}));
    QVERIFY(!QFile::exists(SavedSession::path()));

    log.clear();
    QCOMPARE(runTask(_user->loginByToken("abc")), qint64(-1));
    QCOMPARE(runTask(_user->getSubLink()), QString());
    QCOMPARE(runTask(_user->queryOrder("ab")), false);
    QCOMPARE(log.texts(), (QStringList{"网络异常", "网络异常", "网络异常"}));
}

// Runs the tests on a QCoreApplication, so there is an event loop for the network calls but no
// display is needed. The moc file is included below because the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(UserAnswersTest)
#include "user_answers_test.moc"
