#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace pelora {

class AppConfig;
class CoreConfig;
class LogsSubscription;
class MmdbDownload;
class Notices;
class Request;
class Router;

// The start checks of the initialization screen, in order: update prompt, core
// greeting, both stores, GeoIP database, the core's live settings, the profile
// push and the log subscription; then "/tab". A failure leads to "/error" with
// a notice naming it. The index module owns them, so they go on when the screen
// that started them is replaced; the screen only shows their state.
class StartChecks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by IndexModule")
    // Whether the GeoIP download, the one long step, is under way, and its fraction.
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString updateUrl READ updateUrl CONSTANT)
    // The update prompt waits for an answer. A state, not an event: the checks may
    // ask before the screen that shows the prompt exists.
    Q_PROPERTY(bool updatePromptOpen READ updatePromptOpen NOTIFY updatePromptOpenChanged)

public:
    enum UpdateChoice { Dismissed, Declined, Accepted };
    Q_ENUM(UpdateChoice)

    StartChecks(AppConfig& appConfig, CoreConfig& coreConfig, Request& request,
                LogsSubscription& logs, MmdbDownload& mmdb, Router& router, Notices& notices,
                QObject* parent = nullptr);

    bool loading() const { return _loading; }
    double progress() const { return _progress; }
    QString updateUrl() const;
    bool updatePromptOpen() const { return _updatePromptOpen; }

    // Starts the checks unless they are running: each showing of the screen
    // starts them once more.
    Q_INVOKABLE void start();
    Q_INVOKABLE void answerUpdatePrompt(int choice);

signals:
    void loadingChanged();
    void progressChanged();
    void updatePromptOpenChanged();
    void updatePromptClosed(int choice);

private:
    QCoro::Task<void> run();
    QCoro::Task<void> runChecks();
    QCoro::Task<int> showUpdateDialog();
    // Downloads Country.mmdb when the one in the home directory is not usable.
    QCoro::Task<void> ensureMmdb();
    void setLoading(bool loading);
    void setProgress(double progress);
    void setUpdatePromptOpen(bool open);

    AppConfig& _appConfig;
    CoreConfig& _coreConfig;
    Request& _request;
    LogsSubscription& _logs;
    MmdbDownload& _mmdb;
    Router& _router;
    Notices& _notices;
    bool _running = false;
    bool _loading = false;
    bool _updatePromptOpen = false;
    double _progress = 0;
};

} // namespace pelora
