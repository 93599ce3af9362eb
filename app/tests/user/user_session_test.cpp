// The account session values: their initial state and reset, the expiry test and
// the status worked out from the session and the profiles directory.
#include "pages/user/user_info.h"
#include "run_task.h"
#include "utils/constants.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace pelora;

// QTest keeps column values by meta type, so this gives UserStatus one for the addColumn and
// QFETCH calls of the getStatus test.
Q_DECLARE_METATYPE(pelora::UserStatus)

class UserSessionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Must stay the first test: QTest runs the slots in declaration order, and the later ones
    // write to the static UserInfo fields whose untouched state is checked here.
    void freshProcessStartsEmpty();
    void resetRestoresEveryInitialValue();
    void isExpireAtBeforeAndAfter_data();
    void isExpireAtBeforeAndAfter();
    void isExpireAgainstTheClock();
    void getStatus_data();
    void getStatus();

private:
    // Lives as long as the test object and is deleted with it, so nothing written under it
    // outlasts the run.
    QTemporaryDir _home;
};

void UserSessionTest::initTestCase() {
    QVERIFY(_home.isValid());
    // Done once before the first test, so that home is the directory in which getStatus() below
    // creates and removes "profiles".
    Constants::homeDir.set(_home.path());
}

void UserSessionTest::freshProcessStartsEmpty() {
    QCOMPARE(UserInfo::uid, qint64(0));
    // A null and an empty QString compare equal, so this holds for either.
    QCOMPARE(UserInfo::token, QString());
    QCOMPARE(UserInfo::sublink, QString());
    QCOMPARE(UserInfo::expireIn, QString());
    QCOMPARE(UserInfo::userName, QString());
    QCOMPARE(UserInfo::transferEnable, 0.0);
    QCOMPARE(UserInfo::unusedTraffic, QString());
    QCOMPARE(UserInfo::status, UserStatus::no);
}

void UserSessionTest::resetRestoresEveryInitialValue() {
    // Each field gets a value other than its initial one; a field that reset() forgot would then
    // fail its check below.
    UserInfo::uid = 42;
    UserInfo::token = "t";
    UserInfo::sublink = "http://x/vortan/1";
    UserInfo::expireIn = "2030-01-01 00:00:00";
    UserInfo::userName = "demo";
    UserInfo::transferEnable = 100.5;
    UserInfo::unusedTraffic = "1.00GB";
    UserInfo::status = UserStatus::logined;

    UserInfo::reset();

    QCOMPARE(UserInfo::uid, qint64(0));
    QVERIFY(UserInfo::token.isEmpty());
    QVERIFY(UserInfo::sublink.isEmpty());
    QVERIFY(UserInfo::expireIn.isEmpty());
    QVERIFY(UserInfo::userName.isEmpty());
    QCOMPARE(UserInfo::transferEnable, 0.0);
    QVERIFY(UserInfo::unusedTraffic.isEmpty());
    QCOMPARE(UserInfo::status, UserStatus::no);
}

void UserSessionTest::isExpireAtBeforeAndAfter_data() {
    QTest::addColumn<QString>("expireIn");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("expired");

    // One expiry is fixed in UTC and the other in the machine's own zone, so the rows give the
    // same result whatever zone the test runs in.
    const QDateTime utcExpiry(QDate(2030, 1, 1), QTime(0, 0), QTimeZone::utc());
    const QDateTime localExpiry(QDate(2030, 6, 1), QTime(12, 30, 15), Qt::LocalTime);

    // The clock of these rows stands in 2080, long after any date in the texts, so false can only
    // mean that the text gave no expiry.
    QTest::newRow("empty never expires") << "" << utcExpiry.addYears(50) << false;
    QTest::newRow("unparsable never expires") << "next week" << utcExpiry.addYears(50) << false;
    // February 30 must be refused and not rolled over into March.
    QTest::newRow("impossible date never expires")
        << "2030-02-30 00:00:00" << utcExpiry.addYears(50) << false;
    QTest::newRow("impossible time never expires")
        << "2030-01-01 24:30:00" << utcExpiry.addYears(50) << false;

    // The limit is inclusive: a session is expired at the very millisecond of its expiry, and one
    // millisecond earlier it is not.
    QTest::newRow("Z, at the instant") << "2030-01-01T00:00:00Z" << utcExpiry << true;
    QTest::newRow("Z, 1 ms before") << "2030-01-01T00:00:00Z" << utcExpiry.addMSecs(-1) << false;
    QTest::newRow("Z, 1 s after") << "2030-01-01T00:00:00Z" << utcExpiry.addSecs(1) << true;

    // Text without a zone is read as local time, with either a blank or a T between date and time.
    QTest::newRow("local blank form, at the instant")
        << "2030-06-01 12:30:15" << localExpiry << true;
    QTest::newRow("local blank form, 1 ms before")
        << "2030-06-01 12:30:15" << localExpiry.addMSecs(-1) << false;
    QTest::newRow("local T form, after") << "2030-06-01T12:30:15" << localExpiry.addDays(1) << true;
    // Missing seconds count as zero: 12:30:15 less 15 s is 12:30:00, exactly the expiry.
    QTest::newRow("minutes only, at the instant")
        << "2030-06-01 12:30" << localExpiry.addSecs(-15) << true;

    // 08:00 at +08:00 is 00:00 UTC, the same instant as utcExpiry.
    QTest::newRow("offset, at the instant") << "2030-01-01T08:00:00+08:00" << utcExpiry << true;
    QTest::newRow("offset, 1 ms before")
        << "2030-01-01T08:00:00+08:00" << utcExpiry.addMSecs(-1) << false;
    // An offset may lack its colon: 18:30 on December 31 plus 5 h 30 min is midnight UTC on
    // January 1.
    QTest::newRow("compact offset, 1 ms before")
        << "2029-12-31T18:30:00-0530" << utcExpiry.addMSecs(-1) << false;
    QTest::newRow("compact offset, at the instant")
        << "2029-12-31T18:30:00-0530" << utcExpiry << true;

    // Milliseconds count: the expiry is 250 ms past midnight, so 250 is expired and 249 is not.
    QTest::newRow("fraction, at the instant")
        << "2030-01-01T00:00:00.250Z" << utcExpiry.addMSecs(250) << true;
    QTest::newRow("fraction, 1 ms before")
        << "2030-01-01T00:00:00.250Z" << utcExpiry.addMSecs(249) << false;
    QTest::newRow("long fraction, 1 ms before")
        << "2030-01-01T00:00:00.250999Z" << utcExpiry.addMSecs(249) << false;

    // A bare date expires as its day begins, not as it ends; 23:59:59 on May 31 is still in time.
    QTest::newRow("date only is local midnight, at it")
        << "2030-06-01" << QDateTime(QDate(2030, 6, 1), QTime(0, 0), Qt::LocalTime) << true;
    QTest::newRow("date only is local midnight, before it")
        << "2030-06-01" << QDateTime(QDate(2030, 5, 31), QTime(23, 59, 59), Qt::LocalTime) << false;
}

void UserSessionTest::isExpireAtBeforeAndAfter() {
    QFETCH(QString, expireIn);
    QFETCH(QDateTime, now);
    QFETCH(bool, expired);
    UserInfo::expireIn = expireIn;
    // The moment is passed in, so the rows do not depend on the real clock; the expiry itself
    // comes from the static field set above.
    QCOMPARE(UserInfo::isExpire(now), expired);
}

void UserSessionTest::isExpireAgainstTheClock() {
    // The overload without an argument uses the current time. An hour's margin on either side
    // keeps the run time of the test and the dropped milliseconds from mattering.
    const QDateTime now = QDateTime::currentDateTime();
    UserInfo::expireIn = now.addSecs(-3600).toString(Qt::ISODate);
    QVERIFY(UserInfo::isExpire());
    UserInfo::expireIn = now.addSecs(3600).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QVERIFY(!UserInfo::isExpire());
    UserInfo::expireIn.clear();
    QVERIFY(!UserInfo::isExpire());
}

void UserSessionTest::getStatus_data() {
    QTest::addColumn<UserStatus>("before");
    QTest::addColumn<qint64>("uid");
    QTest::addColumn<QString>("sublink");
    QTest::addColumn<bool>("profilesDir");
    QTest::addColumn<UserStatus>("expected");

    const QString link = "http://127.0.0.1:1/vortan/ab";
    // An earlier logined wins over everything else: no id, no link and no directory, yet the
    // status stays.
    QTest::newRow("logged in stays logged in")
        << UserStatus::logined << qint64(0) << QString() << false << UserStatus::logined;
    // Id and link are both required, and the id must be positive; if either is lacking the result
    // is logout even though the profiles directory exists.
    QTest::newRow("no user id") << UserStatus::no << qint64(0) << link << true
                                << UserStatus::logout;
    QTest::newRow("negative user id")
        << UserStatus::unkonw << qint64(-1) << link << true << UserStatus::logout;
    QTest::newRow("no link") << UserStatus::no << qint64(3) << QString() << true
                             << UserStatus::logout;
    // Starts from logout to show that an earlier logout is worked out afresh and does not stick.
    QTest::newRow("id, link and profiles")
        << UserStatus::logout << qint64(3) << link << true << UserStatus::logined;
    // With id and link but no directory the answer is unkonw, which is kept apart from logout.
    QTest::newRow("id and link, no profiles yet")
        << UserStatus::no << qint64(3) << link << false << UserStatus::unkonw;
}

void UserSessionTest::getStatus() {
    QFETCH(UserStatus, before);
    QFETCH(qint64, uid);
    QFETCH(QString, sublink);
    QFETCH(bool, profilesDir);
    QFETCH(UserStatus, expected);

    QDir home(_home.path());
    // The rows share one home, so each puts "profiles" into the state it needs whatever the row
    // before left. Both calls also succeed when there is nothing to do.
    if (profilesDir)
        QVERIFY(home.mkpath("profiles"));
    else
        QVERIFY(QDir(home.filePath("profiles")).removeRecursively());
    // All three inputs are set for each row because the fields are static and would otherwise
    // carry over from the last row or test.
    UserInfo::status = before;
    UserInfo::uid = uid;
    UserInfo::sublink = sublink;

    // getStatus() returns a task, which runTask drives to its result; the same value must also end
    // up in UserInfo::status.
    QCOMPARE(pelora::test::runTask(UserInfo::getStatus()), expected);
    QCOMPARE(UserInfo::status, expected);
}

QTEST_GUILESS_MAIN(UserSessionTest)
#include "user_session_test.moc"
