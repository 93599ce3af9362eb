// Session restore from user.dat against the real pelora-service, and the route
// guard's redirects.
#include "account_fixture.h"
#include "pages/user/auth.h"
#include "pages/user/auth_guard.h"
#include "pages/user/saved_session.h"
#include "pages/user/user_controller.h"
#include "pages/user/user_info.h"
#include "router.h"
#include "run_task.h"
#include "service_process.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTest>

using namespace pelora;
using namespace pelora::test;

// Lets the enum travel in a QVariant, which the status column of the guard table and its QFETCH
// need.
Q_DECLARE_METATYPE(pelora::UserStatus)

namespace {

// Upper limit for the profile file to appear; the polling checks go on as soon as it exists.
constexpr int downloadLimitMs = 60000;

// Replaces the file's whole content. The file is closed when the function returns, so the bytes
// are flushed before the code under test reads them. A failed check leaves only this helper, not
// the calling test, though the test is still marked as failed.
void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

} // namespace

// One service process and one fixture serve the whole run, while init() gives each case, and each
// data row, a cleared session and a new Auth. Most cases put a session file or session values in
// place, run the check or a navigation, and then compare the static UserInfo values and the
// notices.
class AuthTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void firstStartWithoutSavedSession();
    void savedSessionIsRestored();
    void savedSessionWithoutLinkFetchesIt_data();
    void savedSessionWithoutLinkFetchesIt();
    void rejectedSavedTokenKeepsTheLoginScreen();
    void unreadableSavedSessionFails_data();
    void unreadableSavedSessionFails();
    void guardRedirects_data();
    void guardRedirects();

private:
    // A real token for the demo account, without saving anything.
    QPair<QString, qint64> demoToken();
    // For uid 7 this is "7.yaml" in the profiles directory.
    QString profilePath(qint64 uid) const {
        return UserInfo::profilesDir() + "/" + QString::number(uid) + ".yaml";
    }

    // Members are destroyed in reverse order, so Auth goes first, then the application, and the
    // service process last. Keep this order, as the application talks to the service.
    std::unique_ptr<ServiceProcess> _service;
    std::unique_ptr<AccountTestApp> _app;
    std::unique_ptr<Auth> _auth;
};

void AuthTest::initTestCase() {
    try {
        // The constructor throws when the service does not start; turning that into QFAIL reports
        // the reason and keeps the test cases from running.
        _service = std::make_unique<ServiceProcess>();
    } catch (const std::exception& error) {
        QFAIL(error.what());
    }
    // Comes after the service, whose port is known only once it listens and is part of the base
    // URL.
    _app = std::make_unique<AccountTestApp>(_service->baseUrl());
}

void AuthTest::init() {
    _app->startCase();
    // Taken again for each case, because startCase() has just replaced the module that the
    // previous Auth came from.
    _auth = std::make_unique<Auth>(_app->module().userModule().auth());
}

// Logs in with the password, copies the token and uid out of the static session values, then
// resets them. The caller thus holds valid credentials while the process looks logged out.
QPair<QString, qint64> AuthTest::demoToken() {
    UserController user = _app->module().userModule().userController();
    runTask(user.loginByPass("demo@pelora.local", "pelora123"));
    const QPair<QString, qint64> token{UserInfo::token, UserInfo::uid};
    UserInfo::reset();
    return token;
}

// startCase() has removed user.dat, so this is a first start: the check answers false and settles
// on logout, and it shows no notice because a missing session is no error.
void AuthTest::firstStartWithoutSavedSession() {
    NoticeLog notices(_app->module().notices());
    QCOMPARE(runTask(_auth->checkUser()), false);
    QCOMPARE(UserInfo::status, UserStatus::logout);
    QCOMPARE(notices.texts(), QStringList());
}

void AuthTest::savedSessionIsRestored() {
    const auto [token, uid] = demoToken();
    const QString link = "http://127.0.0.1:" + QString::number(_service->port()) + "/vortan/";
    // The saved link is the one taken; fetch the real one to save it.
    UserController user = _app->module().userModule().userController();
    // demoToken() has cleared the session again, so the token is put back for this one request.
    UserInfo::token = token;
    const QString sublink = runTask(user.getSubLink());
    QVERIFY(sublink.startsWith(link));
    UserInfo::reset();
    // The expiry is deliberately in the past. If it were taken from the file, the two expiry
    // checks below would fail.
    SavedSession::write(token, uid, sublink, "2000-01-01 00:00:00");

    NoticeLog notices(_app->module().notices());
    QCOMPARE(runTask(_auth->checkUser()), true);
    QCOMPARE(UserInfo::status, UserStatus::logined);
    QCOMPARE(UserInfo::uid, uid);
    QCOMPARE(UserInfo::token, token);
    QCOMPARE(UserInfo::sublink, sublink);
    // The expiry comes from the service, not from the file.
    QVERIFY(UserInfo::expireIn != "2000-01-01 00:00:00");
    QVERIFY(!UserInfo::isExpire());
    // The profile may arrive after checkUser() has already returned, so the file is polled for
    // instead of checked once.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(profilePath(uid)), downloadLimitMs);
    QCOMPARE(notices.texts(), QStringList());
}

void AuthTest::savedSessionWithoutLinkFetchesIt_data() {
    QTest::addColumn<QString>("sublinkMember");
    QTest::newRow("null") << R"(,"sublink":null)";
    QTest::newRow("missing") << "";
}

void AuthTest::savedSessionWithoutLinkFetchesIt() {
    QFETCH(QString, sublinkMember);
    const auto [token, uid] = demoToken();
    // The sublink member brings its own leading comma, so the text stays valid JSON with or
    // without it. For uid 3 the null row ends in "uid":3,"sublink":null,"expire_in":""}.
    writeFile(SavedSession::path(), QString(R"({"token":"%1","uid":%2%3,"expire_in":""})")
                                        .arg(token)
                                        .arg(uid)
                                        .arg(sublinkMember)
                                        .toUtf8());

    QCOMPARE(runTask(_auth->checkUser()), true);
    QVERIFY(UserInfo::sublink.contains("/vortan/"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(profilePath(uid)), downloadLimitMs);
}

// The file is well formed but its token is unknown to the service. Unlike an unreadable file, this
// ends in a plain false with one notice, and the file is deleted so that the next start does not
// try the token again.
void AuthTest::rejectedSavedTokenKeepsTheLoginScreen() {
    SavedSession::write("ffffffffffffffffffffffffffffffff", 3, "http://x/vortan/1", "");
    NoticeLog notices(_app->module().notices());
    QCOMPARE(runTask(_auth->checkUser()), false);
    QCOMPARE(notices.texts(), QStringList{"登录失败"});
    QVERIFY(!QFile::exists(SavedSession::path()));
    QCOMPARE(UserInfo::status, UserStatus::logout);
}

// Each row fails at a later stage: text that does not parse, JSON that is not an object, and an
// object whose token has the wrong type.
void AuthTest::unreadableSavedSessionFails_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not JSON") << QByteArray("{token:");
    QTest::newRow("not an object") << QByteArray(R"(["abc"])");
    QTest::newRow("token a number") << QByteArray(R"({"token":12,"uid":1})");
}

void AuthTest::unreadableSavedSessionFails() {
    QFETCH(QByteArray, content);
    writeFile(SavedSession::path(), content);
    NoticeLog notices(_app->module().notices());
    // The exception leaves the task and reaches the caller through runTask(). No notice has been
    // shown by then, yet the status is already logout.
    QVERIFY_THROWS_EXCEPTION(std::exception, runTask(_auth->checkUser()));
    QCOMPARE(notices.texts(), QStringList());
    QCOMPARE(UserInfo::status, UserStatus::logout);
}

// Each row gives the login status, the expiry, the route asked for, the route that ends up on the
// stack and the notices shown on the way.
void AuthTest::guardRedirects_data() {
    QTest::addColumn<UserStatus>("status");
    QTest::addColumn<QString>("expireIn");
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QStringList>("notices");

    // Both dates are relative to now, so the rows keep their meaning whenever the test runs.
    const QString past = QDateTime::currentDateTime().addDays(-1).toString(Qt::ISODate);
    const QString future = QDateTime::currentDateTime().addDays(30).toString(Qt::ISODate);
    const QStringList none;
    const QStringList expired{"账号已过期,请购买套餐。"};
    const QString login = "/tab/user/login";

    QTest::newRow("logged out, home") << UserStatus::no << ""
                                      << "/tab/home" << login << none;
    QTest::newRow("logged out, proxies") << UserStatus::logout << ""
                                         << "/tab/proxys/" << login << none;
    QTest::newRow("logged out, user centre") << UserStatus::no << ""
                                             << "/tab/user" << login << none;
    // The undecided status is treated like a logged-out one.
    QTest::newRow("logged out, cashier") << UserStatus::unkonw << ""
                                         << "/tab/user/cashier" << login << none;
    QTest::newRow("logged out, login stays") << UserStatus::no << "" << login << login << none;
    QTest::newRow("logged out, registration stays") << UserStatus::no << ""
                                                    << "/tab/user/reg"
                                                    << "/tab/user/reg" << none;
    // Settings open without a login. The router adds the trailing slash, here as for the other tab
    // roots.
    QTest::newRow("logged out, settings unguarded") << UserStatus::no << ""
                                                    << "/tab/settings"
                                                    << "/tab/settings/" << none;

    QTest::newRow("valid, home") << UserStatus::logined << future << "/tab/home"
                                 << "/tab/home/" << none;
    // An account without an expiry date passes just as one with a future date does.
    QTest::newRow("no expiry, proxies") << UserStatus::logined << ""
                                        << "/tab/proxys"
                                        << "/tab/proxys/" << none;
    // An expired account is sent to the user centre, not to the login page, and is told why.
    QTest::newRow("expired, home") << UserStatus::logined << past << "/tab/home"
                                   << "/tab/user/" << expired;
    QTest::newRow("expired, proxies") << UserStatus::logined << past << "/tab/proxys/"
                                      << "/tab/user/" << expired;
    // Renewing is what an expired account needs.
    QTest::newRow("expired, cashier stays") << UserStatus::logined << past << "/tab/user/cashier"
                                            << "/tab/user/cashier" << none;
    // The route asked for is already the target of the expiry redirect, so it opens without a
    // notice.
    QTest::newRow("expired, user centre itself") << UserStatus::logined << past << "/tab/user"
                                                 << "/tab/user/" << none;
}

void AuthTest::guardRedirects() {
    QFETCH(UserStatus, status);
    QFETCH(QString, expireIn);
    QFETCH(QString, requested);
    QFETCH(QString, shown);
    QFETCH(QStringList, notices);

    // The guard's inputs are set directly, with no login; init() has reset them, so no row
    // inherits values from the one before.
    UserInfo::status = status;
    UserInfo::expireIn = expireIn;
    NoticeLog log(_app->module().notices());
    runTask(_app->module().router().navigate(requested));
    // The whole stack is compared, so a redirect must leave one entry and not the refused page
    // beneath it. It is polled because the stack may settle after navigate() has finished.
    QTRY_COMPARE_WITH_TIMEOUT(_app->module().router().stack(), QStringList{shown}, 30000);
    QCOMPARE(log.texts(), notices);
}

QTEST_GUILESS_MAIN(AuthTest)
#include "auth_test.moc"
