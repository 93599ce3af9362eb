// Subscription links: how a link is read (a table, no network), and the import
// itself with a scripted server playing the subscription server and the core.
#include "app_module.h"
#include "pages/index/link_import.h"
#include "pages/index/subscription_link.h"
#include "platform/notices.h"
#include "platform/system_proxy_linux.h"
#include "router.h"
#include "run_task.h"
#include "scripted_http_server.h"
#include "source/app_config.h"
#include "temp_home.h"
#include "utils/constants.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace pelora;
using namespace pelora::test;
using Reply = ScriptedHttpServer::Reply;
using Kind = SubscriptionLink::Kind;

// Lets the links travel through the QVariant-based columns of readsLinks_data(). The macro has to
// stand at global scope, outside the namespaces.
Q_DECLARE_METATYPE(pelora::SubscriptionLink)

namespace {
const QByteArray profileYaml = "proxies: []\nrules:\n  - MATCH,DIRECT\n";
const QString finalLocation = QStringLiteral("/tab/user/");

QString encoded(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}
} // namespace

// One home, server and module serve all the cases; initTestCase() builds them and QtTest runs it
// first, wherever it is declared. Profiles therefore pile up from case to case:
// subscriptionIsAddedAndNoticed() expects an empty list at its start and has to stay ahead of the
// other cases that import, while the failing cases compare with a count taken just before.
class LinkImportTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> _home;
    std::unique_ptr<ScriptedHttpServer> _server;
    std::unique_ptr<AppModule> _module;
    // Declared last, so it is destroyed first, before the module whose parts it was built from;
    // the module in turn goes before the server and the home directory.
    std::unique_ptr<LinkImport> _import;

    // Runs one import to its end and returns the texts it showed, in order. The spy is local, so
    // notices of earlier imports do not count.
    QStringList noticesDuring(const QString& link) {
        QSignalSpy notices(&_module->notices(), &Notices::noticeShown);
        runTask(_import->importLink(link));
        QStringList texts;
        // Argument 1 of noticeShown is the text; the other arguments are not looked at.
        for (const QList<QVariant>& notice : notices)
            texts << notice.at(1).toString();
        return texts;
    }

    // A link as a web page writes it: the subscription URL encoded twice.
    QString linkTo(const QString& path, const QString& nameQuery = QString()) const {
        // nameQuery is appended as it stands: the caller brings the "&name=" and the escapes.
        return QStringLiteral("pelora://install-config?url=") +
               encoded(encoded(_server->url(path))) + nameQuery;
    }

private slots:
    void readsLinks_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<SubscriptionLink>("expected");
        QTest::newRow("url and name")
            << "pelora://install-config?url=http%3A%2F%2Fh%2Fs&name=%E6%88%91"
            << SubscriptionLink{Kind::Subscription, "http://h/s", "我"};
        QTest::newRow("no name") << "pelora://install-config?url=http://h/s"
                                 << SubscriptionLink{Kind::Subscription, "http://h/s", ""};
        // A literal "+" in the query means a blank, whereas an escaped one, "%2B", stays a plus,
        // as the rows with "家 a+b" show.
        QTest::newRow("plus is a blank")
            << "pelora://install-config?url=http://h/s&name=a+b"
            << SubscriptionLink{Kind::Subscription, "http://h/s", "a b"};
        // A subscription URL with its own query and an escape of its own.
        const QString sub = QStringLiteral("http://127.0.0.1:8/sub?token=a%2Bb&flag=1");
        // The address holds an escape of its own, "a%2Bb", which travels as "a%252Bb". One
        // decoding gives the address back; a second would turn the token into "a+b". The next row
        // needs exactly that second decoding, so the reader has to tell the two apart.
        QTest::newRow("encoded once arrives whole")
            << "pelora://install-config?url=" + encoded(sub) + "&name=x"
            << SubscriptionLink{Kind::Subscription, sub, "x"};
        QTest::newRow("encoded twice arrives whole")
            << "pelora://install-config?url=" + encoded(encoded(sub)) + "&name=x"
            << SubscriptionLink{Kind::Subscription, sub, "x"};
        QTest::newRow("name encoded once")
            << "pelora://install-config?url=http://h/s&name=" + encoded("家 a+b")
            << SubscriptionLink{Kind::Subscription, "http://h/s", "家 a+b"};
        QTest::newRow("name encoded twice")
            << "pelora://install-config?url=http://h/s&name=" + encoded(encoded("家 a+b"))
            << SubscriptionLink{Kind::Subscription, "http://h/s", "家 a+b"};
        // "50%25" decodes to "50%". No hex digits follow that percent sign, so there is nothing
        // further to decode and it is kept.
        QTest::newRow("a lone percent stays")
            << "pelora://install-config?url=http://h/s&name=50%25"
            << SubscriptionLink{Kind::Subscription, "http://h/s", "50%"};
        // Malformed is for a link with the right scheme and host but no subscription URL;
        // importing one shows a notice. The rows further down that expect a default
        // SubscriptionLink are not subscription links at all and are passed over silently.
        QTest::newRow("no url") << "pelora://install-config?name=a"
                                << SubscriptionLink{Kind::Malformed};
        QTest::newRow("empty query")
            << "pelora://install-config" << SubscriptionLink{Kind::Malformed};
        QTest::newRow("other host") << "pelora://other?url=http://h/s" << SubscriptionLink{};
        QTest::newRow("other scheme")
            << "https://install-config?url=http://h/s" << SubscriptionLink{};
        QTest::newRow("an option") << "--verbose" << SubscriptionLink{};
        QTest::newRow("empty") << "" << SubscriptionLink{};
    }
    void readsLinks() {
        QFETCH(QString, link);
        QFETCH(SubscriptionLink, expected);
        const SubscriptionLink read = readSubscriptionLink(link);
        // Compared as int, so that a mismatch prints two numbers.
        QCOMPARE(int(read.kind), int(expected.kind));
        QCOMPARE(read.url, expected.url);
        QCOMPARE(read.name, expected.name);
    }

    // Escapes that are not UTF-8 never reach the download as raw bytes.
    void badEscapesBecomeReplacementCharacters() {
        // "%zz" is no escape, "%E6" opens a three-byte sequence that never continues, and "%FF"
        // occurs nowhere in UTF-8. The name must be exactly one replacement character; for the URL
        // only its presence is required.
        const SubscriptionLink read =
            readSubscriptionLink(QStringLiteral("pelora://install-config?url=%zz%E6&name=%FF"));
        QCOMPARE(int(read.kind), int(Kind::Subscription));
        QVERIFY2(read.url.contains(QChar::ReplacementCharacter), qPrintable(read.url));
        QCOMPARE(read.name, QString(QChar::ReplacementCharacter));
    }

    void initTestCase() {
        _home = std::make_unique<TempHome>();
        _server = std::make_unique<ScriptedHttpServer>();
        // The same server answers as the core here and as the subscription server on the paths
        // below.
        _server->reply("PUT", "/configs", Reply{204});
        _server->reply("GET", "/sub",
                       Reply{200, {{"subscription-userinfo", "upload=1; total=10"}}, profileYaml});
        _server->reply("GET", "/missing", Reply{404, {}, "gone"});
        Reply stalled{200, {}, profileYaml};
        // Eight is well short of the 36 bytes of profileYaml, so the reply stays incomplete.
        stalled.stallAfter = 8;
        _server->reply("GET", "/stalled", stalled);
        // Both constants are set before the module is built, so it meets the temporary home and
        // the scripted server from its first read on.
        Constants::homeDir.set(_home->appHome());
        Constants::rustAddr.set(_server->address());
        _module =
            std::make_unique<AppModule>(std::make_unique<LinuxSystemProxy>(QString(), QString()));
        runTask(_module->appConfig().init());
        _import =
            std::make_unique<LinkImport>(_module->request(), _module->appConfig(),
                                         _module->notices(), _module->router(), finalLocation);
    }

    // The profile is added under the link's name, in a file of its own; the first
    // import also becomes the selection; the overlay is up only meanwhile.
    void subscriptionIsAddedAndNoticed() {
        QSignalSpy busy(_import.get(), &LinkImport::busyChanged);
        // The name is encoded twice: "%25E5%25AE%25B6" gives "%E5%AE%B6", which gives "家".
        const QStringList notices =
            noticesDuring(linkTo(QStringLiteral("/sub"), QStringLiteral("&name=%25E5%25AE%25B6")));
        QCOMPARE(notices, QStringList{"导入成功"});
        // One change raises the flag and one lowers it, with nothing in between.
        QCOMPARE(busy.size(), 2);
        QVERIFY(!_import->busy());
        const auto& profiles = _module->appConfig().profiles();
        QCOMPARE(profiles.size(), std::size_t(1));
        // std::get throws when the entry is another kind of profile, which fails the test as well.
        const auto& added = std::get<ProfileURL>(profiles.front());
        QCOMPARE(added.name, QStringLiteral("家"));
        QCOMPARE(added.url, _server->url(QStringLiteral("/sub")));
        QVERIFY(QFile::exists(_module->appConfig().profilesDir() + u'/' + added.file));
        QCOMPARE(_module->appConfig().selectedFile(), std::optional<QString>(added.file));
        // Towards the user centre; without a session the guard leads on to its login.
        QVERIFY2(_module->router().location().startsWith(finalLocation),
                 qPrintable(_module->router().location()));
    }

    // The subscription server sees the address's own query whole, as the page
    // wrote it once or twice encoded.
    void subscriptionQueryArrivesWhole_data() {
        QTest::addColumn<int>("encodings");
        QTest::newRow("once") << 1;
        QTest::newRow("twice") << 2;
    }
    void subscriptionQueryArrivesWhole() {
        QFETCH(int, encodings);
        const QByteArray target = "/sub?token=a%2Bb&flag=1";
        QString value = _server->url(QString::fromLatin1(target));
        // With 2 encodings the "%2B" of the target leaves here as "%25252B"; with 1 it is "%252B".
        for (int i = 0; i < encodings; ++i)
            value = encoded(value);
        // Drops what earlier imports asked for, so that exactly one request to "/sub" can be
        // expected below.
        _server->clearRequests();
        const QStringList notices =
            noticesDuring(QStringLiteral("pelora://install-config?url=") + value);
        QCOMPARE(notices, QStringList{"导入成功"});
        const auto requests = _server->requestsTo("GET", "/sub");
        QCOMPARE(requests.size(), std::size_t(1));
        // Compared byte for byte: "%2B" must not have become "+" or "%252B" on its way to the
        // server.
        QCOMPARE(requests.front().target, target);
        // New profiles are appended, so the last entry is the one just imported.
        const auto& added = std::get<ProfileURL>(_module->appConfig().profiles().back());
        QCOMPARE(added.url, _server->url(QString::fromLatin1(target)));
    }

    // A subscription whose headers cannot be read leaves no file behind, and the
    // profiles directory as it was.
    void unreadableHeadersLeaveNoFile_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("value");
        // Each value breaks in its own way: an empty field after the semicolon, a number followed
        // by a letter, and an escape cut off after one hex digit.
        QTest::newRow("userinfo with a trailing ;")
            << QByteArray("subscription-userinfo") << QByteArray("upload=1;");
        QTest::newRow("interval with a unit")
            << QByteArray("profile-update-interval") << QByteArray("24h");
        QTest::newRow("broken filename*") << QByteArray("content-disposition")
                                          << QByteArray("attachment; filename*=UTF-8''%E8%8");
    }
    void unreadableHeadersLeaveNoFile() {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, value);
        _server->reply("GET", "/unreadable", Reply{200, {{header, value}}, profileYaml});
        const QDir profilesDir(_module->appConfig().profilesDir());
        // Hidden files are listed too, so a leftover temporary file with a leading dot would show
        // up as a difference.
        const QStringList filesBefore = profilesDir.entryList(QDir::Files | QDir::Hidden);
        const std::size_t before = _module->appConfig().profiles().size();
        const QStringList notices = noticesDuring(linkTo(QStringLiteral("/unreadable")));
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.front().startsWith(u"导入异常: "), qPrintable(notices.front()));
        QCOMPARE(profilesDir.entryList(QDir::Files | QDir::Hidden), filesBefore);
        QCOMPARE(_module->appConfig().profiles().size(), before);
    }

    // A row gives either a path on the scripted server, from which the link is built, or a
    // complete link. The notice is the expected beginning of the text; an empty one means that no
    // notice may appear.
    void badLinksAndFailedDownloadsAddNothing_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("notice");
        QTest::newRow("no url") << ""
                                << "pelora://install-config?name=a"
                                << "导入订阅链接有误";
        QTest::newRow("other host") << ""
                                    << "pelora://elsewhere?url=http%3A%2F%2Fh"
                                    << "";
        QTest::newRow("download refused") << "/missing"
                                          << ""
                                          << "导入异常: ";
        // Ends after the download's time limit for a silent server.
        QTest::newRow("server stalls mid-body") << "/stalled"
                                                << ""
                                                << "导入异常: ";
        // The address is on the loopback interface, so the attempt needs no outside network; it
        // counts on port 9 having no listener.
        QTest::newRow("nobody listening") << ""
                                          << "pelora://install-config?url=http://127.0.0.1:9/s"
                                          << "导入异常: ";
    }
    void badLinksAndFailedDownloadsAddNothing() {
        QFETCH(QString, path);
        QFETCH(QString, link);
        QFETCH(QString, notice);
        const std::size_t before = _module->appConfig().profiles().size();
        const QStringList notices = noticesDuring(path.isEmpty() ? link : linkTo(path));
        if (notice.isEmpty()) {
            QVERIFY(notices.isEmpty());
        } else {
            QCOMPARE(notices.size(), 1);
            QVERIFY2(notices.front().startsWith(notice), qPrintable(notices.front()));
            // The text for a malformed link is complete in itself. The others are only a prefix,
            // so something must follow it to give the reason.
            QVERIFY2(notice == "导入订阅链接有误" || notices.front().size() > notice.size(),
                     "the failure says why");
        }
        QCOMPARE(_module->appConfig().profiles().size(), before);
        // The flag has to fall on the failing paths too, or the overlay would stay up.
        QVERIFY(!_import->busy());
    }
};

QTEST_MAIN(LinkImportTest)
#include "link_import_test.moc"
