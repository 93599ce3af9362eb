#pragma once

#include "scripted_http_server.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>
#include <memory>

namespace pelora::test {

// What the QML tests read and set outside the screens: the session values the
// guard reads, files of the home directory, the core's live settings and the
// system proxy settings as another process sees them.
class TestSupport : public QObject {
    Q_OBJECT

public:
    ~TestSupport() override;

    // Logged in or not, with an ISO 8601 expiry ("" never expires).
    Q_INVOKABLE void setSession(bool loggedIn, const QString& expireIn);
    Q_INVOKABLE void setLatestVersion(const QString& version);
    Q_INVOKABLE QString homeDir() const;
    Q_INVOKABLE bool fileExists(const QString& name) const;
    Q_INVOKABLE qint64 fileSize(const QString& name) const;
    Q_INVOKABLE QString readFile(const QString& name) const;
    // The body of the core's GET /configs.
    Q_INVOKABLE QString coreConfigs() const;
    // `gsettings get schema key`, run as a separate process.
    Q_INVOKABLE QString gsettings(const QString& schema, const QString& key) const;
    // Removes a file of the home directory, as if it had never been there.
    Q_INVOKABLE void removeFile(const QString& name) const;
    // A port on 127.0.0.1 that was free a moment ago.
    Q_INVOKABLE int freePort() const;
    // Listens on a free port of 127.0.0.1, as another program would, until released.
    Q_INVOKABLE int holdPort();
    Q_INVOKABLE void releasePort();
    Q_INVOKABLE QString applicationVersion() const;

    // As at a new start of the program: the session values back at their start
    // and the profiles directory gone; user.dat stays.
    Q_INVOKABLE void restartSession() const;
    // Logged out by hand: user.dat removed as well.
    Q_INVOKABLE void forgetSession() const;
    // Addresses handed to the URL opener from now on are recorded, not opened.
    Q_INVOKABLE void captureOpenedUrls();
    // No browser can be started from now on: the URL opener fails, as on a
    // desktop without one, until captureOpenedUrls().
    Q_INVOKABLE void removeBrowser();
    // The account service stops answering: requests are accepted and held
    // until resumeAccountService() closes them and brings the real one back.
    Q_INVOKABLE void stallAccountService();
    Q_INVOKABLE int stalledAccountRequests() const;
    Q_INVOKABLE void resumeAccountService();
    Q_INVOKABLE QString clipboardText() const;
    Q_INVOKABLE QStringList openedUrls() const { return _openedUrls; }
    // A browser's GET of a page: its body, empty when the status is not 200.
    Q_INVOKABLE QString httpGet(const QString& url) const;
    // A browser's submit of a form without fields to `url`: the HTTP status.
    Q_INVOKABLE int httpPostForm(const QString& url) const;

    // What a screen reader finds in the window that shows `item`: one "role:name"
    // entry per visible button, text field, combo box, switch or menu item, walking the
    // accessibility tree from the window down.
    Q_INVOKABLE QStringList accessibleControls(QObject* item) const;
    // Runs an accessibility action ("Press", "SetFocus") of the visible control
    // `control` ("role:name" as listed above) in the window that shows `item`, as
    // automation tools do; false when there is no such control or action.
    Q_INVOKABLE bool accessibleAction(QObject* item, const QString& control,
                                      const QString& action) const;

    // Where a screenshot of that name goes: inside PELORA_SHOTS_DIR, empty when unset.
    Q_INVOKABLE QString shotPath(const QString& name) const;
    // With PELORA_SHOTS_DIR set, keeps at shotPath(name) the part of the X screen
    // that the window showing `item` covers, as ImageMagick's import grabs it, so
    // the picture holds what the display server really drew. False when unset or
    // when import fails.
    Q_INVOKABLE bool keepScreenShot(QObject* item, const QString& name) const;

public slots:
    void recordOpenedUrl(const QUrl& url) { _openedUrls << url.toString(); }

private:
    QStringList _openedUrls;
    QTcpServer _heldPort;
    std::unique_ptr<ScriptedHttpServer> _stalledService;
    QString _accountService;
    QByteArray _path;
};

} // namespace pelora::test
