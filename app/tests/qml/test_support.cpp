/*
 * Gives QML tests a hand on what QML alone cannot reach: the client's global state, files in its
 * home directory, plain HTTP requests, the accessibility tree and the desktop. Many methods only
 * read or set something and return. Others come in pairs that share a member: stalling and
 * resuming the account service, holding and releasing a port, and removing the browser, whose PATH
 * change captureOpenedUrls takes back. HTTP calls block the caller on a nested event loop, so
 * servers in the same thread can still answer.
 */
#include "test_support.h"

#include "gsettings_keyfile.h"
#include "pages/user/saved_session.h"
#include "pages/user/user_info.h"
#include "scripted_http_server.h"
#include "utils/constants.h"

#include <QAccessible>
#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <functional>
#include <memory>

namespace pelora::test {

// Changes only the state in memory: no request is sent and no saved session is written.
void TestSupport::setSession(bool loggedIn, const QString& expireIn) {
    UserInfo::status = loggedIn ? UserStatus::logined : UserStatus::logout;
    UserInfo::expireIn = expireIn;
}

void TestSupport::setLatestVersion(const QString& version) {
    Constants::latestVersion = version;
}

QString TestSupport::homeDir() const {
    return Constants::homeDir.get();
}

bool TestSupport::fileExists(const QString& name) const {
    return QFileInfo::exists(homeDir() + u'/' + name);
}

// Gives 0 for a missing file as well as for an empty one; fileExists tells them apart.
qint64 TestSupport::fileSize(const QString& name) const {
    return QFileInfo(homeDir() + u'/' + name).size();
}

QString TestSupport::readFile(const QString& name) const {
    QFile file(homeDir() + u'/' + name);
    // A file that cannot be opened reads as an empty string, just like an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

namespace {

// Waits on a nested loop for the reply to finish.
std::unique_ptr<QNetworkReply> finished(QNetworkReply* started) {
    // Takes ownership at once and passes it to the caller, whose manager has to outlive the
    // returned reply.
    std::unique_ptr<QNetworkReply> reply(started);
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished will not signal again, and the loop would then wait
    // forever.
    if (!reply->isFinished())
        loop.exec();
    return reply;
}

// Gives 0 when no HTTP answer came, for example on a refused connection.
int statusOf(const QNetworkReply& reply) {
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace

// Asks through the address the client uses, so it depends on the scenario and also fails while the
// relay is cut. The HTTP status is not checked, so an error body is returned like any other.
QString TestSupport::coreConfigs() const {
    QNetworkAccessManager manager;
    QNetworkRequest request(
        QUrl(QStringLiteral("http://") + Constants::rustAddr.get() + QStringLiteral("/configs")));
    request.setRawHeader(QByteArrayLiteral("Authorization"),
                         QByteArrayLiteral("Bearer ") + Constants::rustSecret.get().toUtf8());
    const auto reply = finished(manager.get(request));
    return QString::fromUtf8(reply->readAll());
}

QString TestSupport::httpGet(const QString& url) const {
    QNetworkAccessManager manager;
    const auto reply = finished(manager.get(QNetworkRequest(QUrl(url))));
    // Any status but 200 gives an empty string, as does a 200 without a body.
    return statusOf(*reply) == 200 ? QString::fromUtf8(reply->readAll()) : QString();
}

int TestSupport::httpPostForm(const QString& url) const {
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    // The form is empty; what the request says has to be in the URL.
    const auto reply = finished(manager.post(request, QByteArray()));
    return statusOf(*reply);
}

namespace {

// An empty result marks a role that accessibleControls leaves out. Menu and list items share one
// name, so tests cannot tell them apart by it.
QString roleName(QAccessible::Role role) {
    switch (role) {
    case QAccessible::Button:
        return QStringLiteral("button");
    case QAccessible::EditableText:
        return QStringLiteral("field");
    case QAccessible::ComboBox:
        return QStringLiteral("combobox");
    case QAccessible::CheckBox:
        return QStringLiteral("switch");
    case QAccessible::MenuItem:
    case QAccessible::ListItem:
        return QStringLiteral("item");
    default:
        return {};
    }
}

// Every visible interface under `node`, depth first.
void walkAccessible(QAccessibleInterface* node,
                    const std::function<void(QAccessibleInterface*)>& visit) {
    // An invisible node hides its whole subtree, even if a child does not report itself invisible.
    if (!node || !node->isValid() || node->state().invisible)
        return;
    visit(node);
    for (int i = 0; i < node->childCount(); ++i)
        walkAccessible(node->child(i), visit);
}

// Starts from the item's window rather than the item, so any item in the window will do and
// controls outside its own subtree are found too. The null for an item without a window is
// accepted by walkAccessible.
QAccessibleInterface* windowInterface(QObject* item) {
    auto* quickItem = qobject_cast<QQuickItem*>(item);
    return quickItem && quickItem->window()
               ? QAccessible::queryAccessibleInterface(quickItem->window())
               : nullptr;
}

} // namespace

QStringList TestSupport::accessibleControls(QObject* item) const {
    QStringList controls;
    walkAccessible(windowInterface(item), [&controls](QAccessibleInterface* node) {
        const QString role = roleName(node->role());
        // A button named "Save" is listed as "button:Save", the form that accessibleAction expects
        // for its control.
        if (!role.isEmpty())
            controls << role + u':' + node->text(QAccessible::Name);
    });
    return controls;
}

bool TestSupport::accessibleAction(QObject* item, const QString& control,
                                   const QString& action) const {
    QAccessibleInterface* found = nullptr;
    walkAccessible(windowInterface(item), [&](QAccessibleInterface* node) {
        // The walk cannot be stopped early, so the check on found keeps the first match in
        // depth-first order when several controls share a role and name.
        if (!found && roleName(node->role()) + u':' + node->text(QAccessible::Name) == control)
            found = node;
    });
    QAccessibleActionInterface* actions = found ? found->actionInterface() : nullptr;
    // False covers a control that was not found, one without actions and one that lacks this
    // action. True says only that the action was requested, since doAction reports no result.
    if (!actions || !actions->actionNames().contains(action))
        return false;
    actions->doAction(action);
    return true;
}

// Without PELORA_SHOTS_DIR the path is empty, and keepScreenShot then takes no picture and returns
// false.
QString TestSupport::shotPath(const QString& name) const {
    const QString folder = qEnvironmentVariable("PELORA_SHOTS_DIR");
    return folder.isEmpty() ? QString() : folder + u'/' + name;
}

bool TestSupport::keepScreenShot(QObject* item, const QString& name) const {
    const QString path = shotPath(name);
    auto* quickItem = qobject_cast<QQuickItem*>(item);
    if (path.isEmpty() || !quickItem || !quickItem->window())
        return false;
    const QRect frame = quickItem->window()->geometry();
    // The crop area for ImageMagick's import: a window of 800 by 600 at position 10, 20 gives
    // "800x600+10+20". The picture is cut from the root window, so whatever lies over this window
    // is in it too.
    const QString area = QStringLiteral("%1x%2+%3+%4")
                             .arg(frame.width())
                             .arg(frame.height())
                             .arg(frame.x())
                             .arg(frame.y());
    QProcess import;
    import.start(QStringLiteral("import"),
                 {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"), area,
                  QStringLiteral("+repage"), path});
    // waitForFinished is false when the program could not start or took over 30 seconds; the exit
    // status and code count only after that.
    return import.waitForFinished(30000) && import.exitStatus() == QProcess::NormalExit &&
           import.exitCode() == 0;
}

// Clears the session in memory and deletes the profiles but keeps the saved session, which
// forgetSession removes as well.
void TestSupport::restartSession() const {
    UserInfo::reset();
    QDir(UserInfo::profilesDir()).removeRecursively();
}

void TestSupport::forgetSession() const {
    restartSession();
    SavedSession::remove();
}

// The URL handlers are global to the application and point at this object, so they have to go
// before it does.
TestSupport::~TestSupport() {
    for (const char* scheme : {"http", "https"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

// A non-null _path means that removeBrowser has replaced PATH. Putting it back also empties _path,
// so the next removeBrowser saves the real value again.
void TestSupport::captureOpenedUrls() {
    if (!_path.isNull())
        qputenv("PATH", std::exchange(_path, QByteArray()));
    // Qt calls the handler by this name, so a renamed method has to be renamed in the string too.
    for (const char* scheme : {"http", "https"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "recordOpenedUrl");
}

void TestSupport::removeBrowser() {
    // The handlers set by captureOpenedUrls would otherwise still take the URL, and no opener
    // would be looked up at all.
    for (const char* scheme : {"http", "https"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    // The desktop's opener is looked up in PATH; a PATH without programs has none.
    if (_path.isNull())
        _path = qgetenv("PATH");
    // The real PATH was saved above only if none was held yet, so a second call does not save this
    // replacement over it.
    qputenv("PATH", homeDir().toUtf8() + "/no-programs");
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
}

QString TestSupport::clipboardText() const {
    return QGuiApplication::clipboard()->text();
}

void TestSupport::stallAccountService() {
    _stalledService = std::make_unique<ScriptedHttpServer>();
    ScriptedHttpServer::Reply held;
    held.silent = true;
    _stalledService->reply("GET", "/", held);
    _stalledService->reply("POST", "/", held);
    // The address is saved for resumeAccountService. Resume before stalling again, or the address
    // saved here would be that of the earlier stalled server.
    _accountService = Constants::apiUrl.get();
    Constants::apiUrl.resetForTests();
    Constants::apiUrl.set(_stalledService->url(QString()));
}

// Also 0 when no stall is active, so read the count before resuming.
int TestSupport::stalledAccountRequests() const {
    return _stalledService ? int(_stalledService->requests().size()) : 0;
}

void TestSupport::resumeAccountService() {
    if (!_stalledService)
        return;
    // The real address is back before the stalled server is destroyed, so new requests do not go
    // to a server that has gone. A second resume returns early.
    Constants::apiUrl.resetForTests();
    Constants::apiUrl.set(_accountService);
    _stalledService.reset();
}

QString TestSupport::gsettings(const QString& schema, const QString& key) const {
    return gsettingsGet(schema, key);
}

void TestSupport::removeFile(const QString& name) const {
    QFile::remove(homeDir() + u'/' + name);
}

// The probe closes when it goes out of scope, so the returned port is free again for the caller to
// use.
int TestSupport::freePort() const {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Only one port is held at a time: a new call lets the previous one go. The port stays taken until
// releasePort or the end of this object.
int TestSupport::holdPort() {
    _heldPort.close();
    _heldPort.listen(QHostAddress::LocalHost, 0);
    return _heldPort.serverPort();
}

void TestSupport::releasePort() {
    _heldPort.close();
}

QString TestSupport::applicationVersion() const {
    return QCoreApplication::applicationVersion();
}

} // namespace pelora::test
