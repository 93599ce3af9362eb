// The login screen's actions when no account service address answered at start-up.
#include "app_module.h"
#include "pages/user/account_controller.h"
#include "pages/user/saved_session.h"
#include "pages/user/user_info.h"
#include "pages/user/user_module.h"
#include "platform/notices.h"
#include "utils/constants.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace pelora;

class AccountControllerTest : public QObject {
    Q_OBJECT

private slots:
    void noServiceShowsTheNoticeAndTriesNoRestore();
};

void AccountControllerTest::noServiceShowsTheNoticeAndTriesNoRestore() {
    QTemporaryDir home;
    QVERIFY(home.isValid());
    Constants::homeDir.set(home.path());
    Constants::apiUrl.set(QString());
    Constants::rustAddr.set(QStringLiteral("127.0.0.1:1"));
    // The saved session has a token, a user id, a link and an expiry far ahead, so a restore would
    // have something to work with. The unchanged state below therefore shows that none was
    // started.
    SavedSession::write("a-saved-token", 7, "http://127.0.0.1:1/vortan/x", "2999-01-01 00:00:00");

    AppModule module;
    // The spy records only from its creation on, so it has to exist before restoreSession() runs.
    QSignalSpy notices(&module.notices(), &Notices::noticeShown);
    QObject page;
    AccountController* controller = module.userModule().accountController(&page);
    controller->restoreSession();
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.first().at(1).toString(), QString("API接口网络不可达，请联系客服处理"));

    // A restore reads the status as soon as it starts, which moves it off `no`.
    QCOMPARE(UserInfo::status, UserStatus::no);
    // A restored session would carry the saved id 7 here.
    QCOMPARE(UserInfo::uid, 0);
    QCOMPARE(notices.count(), 1);
    // A rejected token makes a restore delete the file, so its survival is a further sign that the
    // saved session was left alone.
    QVERIFY(SavedSession::exists());
}

QTEST_MAIN(AccountControllerTest)
#include "account_controller_test.moc"
