// The account operations against the real pelora-service: logins and user.dat,
// registration, the subscription link and profile, packages, the pay flow and logout.
#include "account_fixture.h"
#include "pages/user/saved_session.h"
#include "pages/user/user_controller.h"
#include "pages/user/user_info.h"
#include "router.h"
#include "run_task.h"
#include "service_process.h"
#include "source/account_client.h"
#include "source/app_config.h"
#include "utils/constants.h"
#include "utils/plain_http.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTest>
#include <nlohmann/json.hpp>

using namespace pelora;
using namespace pelora::test;

namespace {

// An account that the service must already have, since no test here creates it. The registration
// table also uses its address as the one that is taken.
const QString demoEmail = "demo@pelora.local";
const QString demoPassword = "pelora123";
// For profile downloads, which a login starts but doesn't wait for.
constexpr int downloadLimitMs = 60000;

// A file that can't be opened reads as empty, so comparing it with expected content fails instead
// of stopping the test.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY and QCOMPARE return only from this helper. A failed write marks the test as failed, but
// the caller goes on.
void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// Compares bare file names such as "7.yaml", so callers must not pass a path.
int profileRecords(AppConfig& config, const QString& file) {
    int count = 0;
    for (const Profile& profile : config.profiles()) {
        if (profileFile(profile) == file)
            ++count;
    }
    return count;
}

bool hasProfileRecord(AppConfig& config, const QString& file) {
    return profileRecords(config, file) > 0;
}

} // namespace

// The service is started once and keeps its data from test to test, so the order of the slots
// matters. passwordLoginSavesTheSession expects a transfer limit of 100, while
// packagesAndThePayFlow later adds 200 to the same account.
class UserControllerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void passwordLoginSavesTheSession();
    void subLinkReplacesSubAndServesTheProfile();
    void rejectedPasswordShowsTwoNotices();
    void savedTokenWinsOverTypedCredentials();
    void emptySavedTokenOnlyDeletesTheFile();
    void rejectedSavedTokenDeletesTheFile();
    void undecodableSavedSessionShowsNetworkError();
    void registration_data();
    void registration();
    void packagesAndThePayFlow();
    void orderForUnknownPackageFails();
    void operationsOutliveTheirController();
    void revokedTokenEndsTheSession();
    void logoutEndsTheSession();
    void logoutWithoutSavedSession();

private:
    // login looks for a saved session before it uses the email and password, so the outcome
    // depends on what user.dat holds at that moment.
    QCoro::Task<void> demoLogin() { return _user->login(demoEmail, demoPassword); }
    // Logged in and the user data read, without a profile download in flight.
    QCoro::Task<bool> demoSession() {
        co_await _user->loginByPass(demoEmail, demoPassword);
        const bool userDataRead = co_await _user->getUserInfo();
        co_return userDataRead;
    }
    // Built from the current uid, so it is only right between login and logout.
    // logoutEndsTheSession has to take the name beforehand.
    QString profilePath() const {
        return UserInfo::profilesDir() + "/" + QString::number(UserInfo::uid) + ".yaml";
    }

    // Later tests must not see the notices of a download still running.
    void waitForDownloads(int count) {
        // Waits for an exact number of records. With one record before the test and two logins in
        // it, count is 2 and the wait ends at three.
        QTRY_COMPARE_WITH_TIMEOUT(int(_app->module().appConfig().profiles().size()),
                                  _recordsBefore + count, downloadLimitMs);
    }

    // A test that calls waitForDownloads sets this before its first login that starts a download.
    // Set any later, it could already include a record the test is about to wait for.
    int _recordsBefore = 0;
    // Declared first and so destroyed last, after the app and controller that talk to the service.
    std::unique_ptr<ServiceProcess> _service;
    std::unique_ptr<AccountTestApp> _app;
    std::unique_ptr<UserController> _user;
};

// A service that doesn't start throws from its constructor. QFAIL reports the reason and returns
// before _service is used, and Qt Test then skips all the tests.
void UserControllerTest::initTestCase() {
    try {
        _service = std::make_unique<ServiceProcess>();
    } catch (const std::exception& error) {
        QFAIL(error.what());
    }
    _app = std::make_unique<AccountTestApp>(_service->baseUrl());
}

void UserControllerTest::init() {
    _app->startCase();
    // Needed for each test, since operationsOutliveTheirController ends without a controller.
    _user = std::make_unique<UserController>(_app->module().userModule().userController());
}

void UserControllerTest::passwordLoginSavesTheSession() {
    NoticeLog notices(_app->module().notices());
    runTask(demoLogin());

    QCOMPARE(notices.texts(), QStringList());
    QVERIFY(UserInfo::uid > 0);
    QVERIFY(!UserInfo::token.isEmpty());
    QCOMPARE(UserInfo::status, UserStatus::logined);
    QCOMPARE(_app->module().router().location(), QString("/tab/home/"));
    QVERIFY(!UserInfo::isExpire());
    QCOMPARE(UserInfo::transferEnable, 100.0);
    QCOMPARE(UserInfo::userName.isEmpty(), false);
    QVERIFY(UserInfo::unusedTraffic.endsWith("GB"));

    const QString saved = SavedSession::path();
    // The file holds the login token, so only its owner may read or write it.
    QCOMPARE(fileMode(saved), 0600);
    // Pins the exact bytes of the file: the order of the keys and no spaces. The link and the date
    // are filled in by one arg call, because a link can contain an escape such as %4F, and a
    // separate call would take its %4 for the place of the date.
    const QByteArray expected =
        QString(R"({"token":"%1","uid":%2,"sublink":"%3","expire_in":"%4"})")
            .arg(UserInfo::token)
            .arg(UserInfo::uid)
            .arg(UserInfo::sublink, UserInfo::expireIn)
            .toUtf8();
    QCOMPARE(readFile(saved), expected);

    // Only the account's own profile arrives, under its id.
    QTRY_VERIFY_WITH_TIMEOUT(
        hasProfileRecord(_app->module().appConfig(), QString::number(UserInfo::uid) + ".yaml"),
        downloadLimitMs);
    // The record is added after the file is written, so once the record is there the file needs no
    // further wait.
    QVERIFY(QFile::exists(profilePath()));
}

void UserControllerTest::subLinkReplacesSubAndServesTheProfile() {
    // loginByPass instead of login, so that the profile file can only come from downSubLink below.
    runTask(_user->loginByPass(demoEmail, demoPassword));
    // Asks the service directly for the link as it is before getSubLink rewrites it.
    const AccountResult<QString> raw = runTask(AccountClient().subLink(UserInfo::token));
    QVERIFY(raw.ok());
    const QString served = raw.record;
    // Without a "sub" in the link the comparison below would hold even if nothing were replaced.
    QVERIFY2(served.contains("sub"), qPrintable(served));

    NoticeLog notices(_app->module().notices());
    const QString link = runTask(_user->getSubLink());
    // QString::replace changes every occurrence, and does so in place, hence the copy of the
    // constant.
    QCOMPARE(link, QString(served).replace("sub", "vortan"));
    QVERIFY(!link.contains("sub"));
    QCOMPARE(UserInfo::sublink, link);

    // The rewritten link is the one that serves the profile.
    runTask(_user->downSubLink());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(profilePath()), downloadLimitMs);
    QVERIFY(readFile(profilePath()).contains("proxies"));
    QCOMPARE(notices.texts(), QStringList());
}

void UserControllerTest::rejectedPasswordShowsTwoNotices() {
    NoticeLog notices(_app->module().notices());
    runTask(_user->login(demoEmail, "wrong-password"));
    // Both notices have the same text: one comes from the refused password call and one from login
    // itself.
    QCOMPARE(notices.texts(), (QStringList{"登录失败", "登录失败"}));
    QCOMPARE(UserInfo::uid, qint64(0));
    QVERIFY(!QFile::exists(SavedSession::path()));
    QCOMPARE(_app->module().router().location(), QString());
}

void UserControllerTest::savedTokenWinsOverTypedCredentials() {
    _recordsBefore = int(_app->module().appConfig().profiles().size());
    runTask(demoLogin());
    const qint64 uid = UserInfo::uid;
    const QString token = UserInfo::token;
    // Forgets the user in memory only; user.dat from the first login stays. The move to the
    // settings page then makes sure that the home page seen later was opened by the second login.
    UserInfo::reset();
    runTask(_app->module().router().navigate("/tab/settings/"));

    NoticeLog notices(_app->module().notices());
    // These credentials would be refused, so the login can only succeed through the saved token.
    runTask(_user->login("nobody@pelora.local", "not-the-password"));
    QCOMPARE(notices.texts(), QStringList());
    QCOMPARE(UserInfo::uid, uid);
    QCOMPARE(UserInfo::token, token);
    QCOMPARE(_app->module().router().location(), QString("/tab/home/"));
    // Both logins started a download, so two new records have to arrive.
    waitForDownloads(2);
}

void UserControllerTest::emptySavedTokenOnlyDeletesTheFile() {
    writeFile(SavedSession::path(), R"({"token":"","uid":1,"sublink":"","expire_in":""})");
    NoticeLog notices(_app->module().notices());

    // Even with the right password this login ends without a user: an empty saved token uses up
    // the call, deletes the file and shows nothing. Only the next login, which finds no file,
    // reaches the password.
    runTask(demoLogin());
    QCOMPARE(notices.texts(), QStringList());
    QVERIFY(!QFile::exists(SavedSession::path()));
    QCOMPARE(UserInfo::uid, qint64(0));
    QCOMPARE(_app->module().router().location(), QString());

    // Taken after the first login, which ended before any download could start.
    _recordsBefore = int(_app->module().appConfig().profiles().size());
    runTask(demoLogin());
    QVERIFY(UserInfo::uid > 0);
    QCOMPARE(_app->module().router().location(), QString("/tab/home/"));
    waitForDownloads(1);
}

// The typed credentials are right, but a refused token isn't followed by a password attempt in the
// same call. The user has to log in again, which then works because the file is gone.
void UserControllerTest::rejectedSavedTokenDeletesTheFile() {
    SavedSession::write("ffffffffffffffffffffffffffffffff", 1, "", "");
    NoticeLog notices(_app->module().notices());
    runTask(demoLogin());
    QCOMPARE(notices.texts(), (QStringList{"登录失败", "登录失败"}));
    QVERIFY(!QFile::exists(SavedSession::path()));

    QCOMPARE(runTask(_user->loginByToken("ffff")), qint64(0));
}

// A file that can't be decoded is kept as it was, unlike one with an empty or refused token, so
// the next login would meet it again.
void UserControllerTest::undecodableSavedSessionShowsNetworkError() {
    writeFile(SavedSession::path(), "not json");
    NoticeLog notices(_app->module().notices());
    runTask(demoLogin());
    QCOMPARE(notices.texts(), QStringList{"网络异常"});
    QCOMPARE(readFile(SavedSession::path()), QByteArray("not json"));
    QCOMPARE(UserInfo::uid, qint64(0));
}

void UserControllerTest::registration_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("repeat");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<bool>("created");

    QTest::newRow("empty email") << ""
                                 << "secret1"
                                 << "secret1"
                                 << "邮箱不能为空" << false;
    // The repeat differs from the empty password as well, yet the notice is about the empty field.
    // The check for empty fields therefore comes before the comparison of the two.
    QTest::newRow("empty password") << "a@pelora.local"
                                    << ""
                                    << "secret1"
                                    << "密码不能为空" << false;
    QTest::newRow("empty repeat") << "a@pelora.local"
                                  << "secret1"
                                  << ""
                                  << "密码不能为空" << false;
    QTest::newRow("repeat differs") << "a@pelora.local"
                                    << "secret1"
                                    << "secret2"
                                    << "两次输入的密码不一致" << false;
    QTest::newRow("taken email shows the service's message") << demoEmail << "secret1"
                                                             << "secret1"
                                                             << "该邮箱已被注册" << false;
    // The characters &, =, + and % and the space all have a meaning in an encoded form. If one
    // were sent wrongly, the service would store another password and the login at the end of
    // registration() would fail. The account stays in the service, so the row works once for each
    // started process.
    QTest::newRow("new account, reserved characters") << "new+tag@pelora.local"
                                                      << "p&ss=w+rd %"
                                                      << "p&ss=w+rd %"
                                                      << "注册成功" << true;
}

void UserControllerTest::registration() {
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, repeat);
    QFETCH(QString, notice);
    QFETCH(bool, created);

    NoticeLog notices(_app->module().notices());
    QCOMPARE(runTask(_user->reg(email, password, repeat, "")), created);
    QCOMPARE(notices.texts(), QStringList{notice});
    if (created) {
        // reg doesn't wait for the change of page, so the test has to.
        QTRY_COMPARE_WITH_TIMEOUT(_app->module().router().location(), QString("/tab/user/login"),
                                  30000);
        // The account exists exactly as typed.
        runTask(_user->loginByPass(email, password));
        QVERIFY(UserInfo::uid > 0);
    } else {
        QCOMPARE(_app->module().router().location(), QString());
    }
}

// Follows one order from the package list to the raised transfer limit. The user data is read
// first because the last check compares with the limit from before the payment.
void UserControllerTest::packagesAndThePayFlow() {
    QVERIFY(runTask(demoSession()));
    const double transferBefore = UserInfo::transferEnable;

    QList<PackageData> packages;
    runTask(_user->getPackages([&packages](QList<PackageData> list) { packages = list; }));
    QCOMPARE(packages.size(), 3);
    // The price is optional text, so it is matched as the text "30", and a package without a price
    // simply doesn't match.
    const auto standard = std::find_if(packages.begin(), packages.end(), [](const auto& p) {
        return p.price == std::optional<QString>("30");
    });
    QVERIFY(standard != packages.end());
    QVERIFY(standard->id && standard->content);
    QCOMPARE(standard->content->bandwidth, std::optional<QString>("200"));
    QCOMPARE(standard->content->expire, std::optional<QString>("30"));
    QVERIFY(standard->content->contentExtra && !standard->content->contentExtra->isEmpty());

    NoticeLog notices(_app->module().notices());
    // The service accepts only the listed price: 30 goes out as 30.0.
    const QStringList order = runTask(_user->getPayUrl(*standard->price, "alipay", *standard->id));
    // The list holds the order number and the link to its pay page, and the link ends with that
    // same number.
    QCOMPARE(order.size(), 2);
    QVERIFY(order[1].endsWith("/pay/" + order[0]));
    // An order that exists but isn't paid is a normal answer, false without a notice.
    QCOMPARE(runTask(_user->queryOrder(order[0])), false);
    QCOMPARE(notices.texts(), QStringList());

    // The pay page's button.
    const QUrl payPage(Constants::apiUrl.get() + "/pay/" + order[0]);
    // An empty form posted to the pay page marks the order as paid, so the same query answers true
    // right after it.
    QCOMPARE(runTask(plainPostForm(payPage, {})).status, 200);
    QCOMPARE(runTask(_user->queryOrder(order[0])), true);
    QVERIFY(runTask(_user->getUserInfo()));
    // The 200 is the bandwidth of the package found above. The comparison is relative, so it
    // doesn't depend on what earlier tests did to the account.
    QCOMPARE(UserInfo::transferEnable, transferBefore + 200);
    QCOMPARE(notices.texts(), QStringList());
}

void UserControllerTest::orderForUnknownPackageFails() {
    runTask(_user->loginByPass(demoEmail, demoPassword));
    NoticeLog notices(_app->module().notices());
    QCOMPARE(runTask(_user->getPayUrl("30", "alipay", 999)), QStringList());
    // This is the notice for a refused order, not the one for an answer that can't be read, so the
    // service did reply in the expected form.
    QCOMPARE(notices.texts(), QStringList{"创建支付订单失败，请重新下单"});
}

// A screen's controller may go while its operation awaits the service: the
// operation still ends on the module's router and notices.
void UserControllerTest::operationsOutliveTheirController() {
    _recordsBefore = int(_app->module().appConfig().profiles().size());
    NoticeLog notices(_app->module().notices());
    // A QCoro task runs at once up to its first wait. The reset below therefore removes the
    // controller while the login is under way, and runTask then sees it through to the end.
    QCoro::Task<void> login = demoLogin();
    _user.reset();
    runTask(std::move(login));
    QCOMPARE(UserInfo::status, UserStatus::logined);
    QCOMPARE(_app->module().router().location(), QString("/tab/home/"));
    QVERIFY(QFile::exists(SavedSession::path()));
    // The log stays open until the end of the test, so the download has to finish before the order
    // below adds its notice.
    waitForDownloads(1);

    _user = std::make_unique<UserController>(_app->module().userModule().userController());
    QCoro::Task<QStringList> order = _user->getPayUrl("30", "alipay", 999);
    _user.reset();
    // An operation with a return value must also deliver it after its controller has gone.
    QCOMPARE(runTask(std::move(order)), QStringList());
    QCOMPARE(notices.texts(), QStringList{"创建支付订单失败，请重新下单"});
}

void UserControllerTest::revokedTokenEndsTheSession() {
    QVERIFY(runTask(demoSession()));
    // Puts a session on disk so that its deletion can be seen. Only the token in memory is then
    // replaced, by one that the service refuses.
    SavedSession::write(UserInfo::token, UserInfo::uid, UserInfo::sublink, UserInfo::expireIn);
    UserInfo::token = "00000000000000000000000000000000";
    NoticeLog notices(_app->module().notices());
    QCOMPARE(runTask(_user->getUserInfo()), false);
    QCOMPARE(notices.texts(), QStringList{"获取用户信息失败,请联系客服"});
    // getUserInfo returns before the logout it starts is done, so the test waits for the login
    // page and checks the rest after that.
    QTRY_COMPARE_WITH_TIMEOUT(_app->module().router().location(), QString("/tab/user/login"),
                              30000);
    QVERIFY(!QFile::exists(SavedSession::path()));
    QCOMPARE(UserInfo::uid, qint64(0));
}

void UserControllerTest::logoutEndsTheSession() {
    runTask(demoLogin());
    // Kept before the logout, which sets the uid to 0.
    const QString profile = QString::number(UserInfo::uid) + ".yaml";
    AppConfig& config = _app->module().appConfig();
    // Logout must have a profile to remove, so the download has to be complete first.
    QTRY_VERIFY_WITH_TIMEOUT(hasProfileRecord(config, profile), downloadLimitMs);

    runTask(_user->logout());

    QVERIFY(!QFile::exists(SavedSession::path()));
    QCOMPARE(UserInfo::uid, qint64(0));
    QCOMPARE(UserInfo::transferEnable, 0.0);
    QVERIFY(UserInfo::token.isEmpty() && UserInfo::sublink.isEmpty() &&
            UserInfo::expireIn.isEmpty() && UserInfo::userName.isEmpty() &&
            UserInfo::unusedTraffic.isEmpty());
    QCOMPARE(UserInfo::status, UserStatus::no);
    QCOMPARE(_app->module().router().location(), QString("/tab/user/login"));
    // The record is gone as soon as logout returns, while the file may take longer and gets a wait
    // of its own.
    QVERIFY(!hasProfileRecord(config, profile));
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(UserInfo::profilesDir() + "/" + profile), 30000);
}

// There is neither a user.dat nor a token that the service gave out, and logout must still clear
// the user and open the login page.
void UserControllerTest::logoutWithoutSavedSession() {
    UserInfo::uid = 5;
    UserInfo::token = "t";
    UserInfo::status = UserStatus::logined;
    runTask(_user->logout());
    QCOMPARE(UserInfo::uid, qint64(0));
    QCOMPARE(UserInfo::status, UserStatus::no);
    QCOMPARE(_app->module().router().location(), QString("/tab/user/login"));
}

QTEST_GUILESS_MAIN(UserControllerTest)
#include "user_controller_test.moc"
