#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>

namespace pelora {

class AppConfig;
class CoreConfig;
class LogsSubscription;
class Notices;
class Request;
class Router;

// The start checks of the initialization screen, in order: update prompt, core
// greeting, both stores, GeoIP database, the core's live settings, the profile
// push and the log subscription; then "/tab". A failure leads to "/error" with
// a notice naming it.
class InitController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString updateUrl READ updateUrl CONSTANT)

public:
    enum UpdateChoice { Dismissed, Declined, Accepted };
    Q_ENUM(UpdateChoice)

    InitController(AppConfig& appConfig, CoreConfig& coreConfig, Request& request,
                   LogsSubscription& logs, Router& router, Notices& notices,
                   QObject* parent = nullptr);

    bool loading() const { return _loading; }
    double progress() const { return _progress; }
    QString updateUrl() const;

    // Starts the checks once; later calls do nothing.
    Q_INVOKABLE void start();
    Q_INVOKABLE void answerUpdatePrompt(int choice);

signals:
    void loadingChanged();
    void progressChanged();
    void updatePromptRequested();
    void updatePromptClosed(int choice);

private:
    QCoro::Task<void> _init();
    QCoro::Task<void> runChecks();
    QCoro::Task<int> showUpdateDialog();
    // Downloads Country.mmdb when the one in the home directory is not usable.
    QCoro::Task<void> ensureMmdb(QUrl url, QPointer<Request> request);
    void setLoading(bool loading);
    void setProgress(double progress);

    QPointer<AppConfig> _appConfig;
    QPointer<CoreConfig> _coreConfig;
    QPointer<Request> _request;
    QPointer<LogsSubscription> _logs;
    QPointer<Router> _router;
    QPointer<Notices> _notices;
    bool _started = false;
    bool _loading = false;
    double _progress = 0;
};

} // namespace pelora
