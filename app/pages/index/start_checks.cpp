/*
 * Takes the program from launch to its main view through a series of awaited steps, and can do so
 * again after a failure. start() launches run(), which wraps runChecks(): success ends in the main
 * view, an exception in the error page with a notice. A running flag keeps two chains from
 * overlapping, and another flag tells whether the update prompt is open. Since the object may be
 * destroyed while a step is suspended, a guard is asked after awaits before members are used
 * again.
 */
#include "pages/index/start_checks.h"

#include "pages/index/index_locations.h"
#include "platform/notices.h"
#include "router.h"
#include "source/app_config.h"
#include "source/core_config.h"
#include "source/logs_subscription.h"
#include "source/mmdb_download.h"
#include "source/request.h"
#include "utils/constants.h"
#include "utils/detached_task.h"
#include "utils/failure.h"
#include "utils/message_exception.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QDesktopServices>
#include <QUrl>

namespace pelora {

namespace {

// Opens the download page; a launcher failure never touches the checks.
void _reUrl(const QString& url) {
    if (!QDesktopServices::openUrl(QUrl(url)))
        qDebug().noquote() << "cannot open" << url;
}

} // namespace

StartChecks::StartChecks(AppConfig& appConfig, CoreConfig& coreConfig, Request& request,
                         LogsSubscription& logs, MmdbDownload& mmdb, Router& router,
                         Notices& notices, QObject* parent)
    : QObject(parent), _appConfig(appConfig), _coreConfig(coreConfig), _request(request),
      _logs(logs), _mmdb(mmdb), _router(router), _notices(notices) {}

QString StartChecks::updateUrl() const {
    return Constants::updateUrl;
}

void StartChecks::start() {
    // run() lowers the flag when the checks end, so a later call starts them afresh, while a call
    // during a run does nothing.
    if (_running)
        return;
    _running = true;
    startDetached(run(), QStringLiteral("start checks"));
}

void StartChecks::answerUpdatePrompt(int choice) {
    // Of two answers to the same prompt only the first gets through, and an answer with no prompt
    // open is dropped.
    if (!_updatePromptOpen)
        return;
    // Closed before the signal, which lets the checks go on; an answer arriving from then on must
    // find no open prompt.
    setUpdatePromptOpen(false);
    emit updatePromptClosed(choice);
}

QCoro::Task<void> StartChecks::run() {
    // The checks outlive any screen, but not the program: a step that ends
    // while the program shuts down must not come back to them.
    const SelfGuard self(this);
    // Filled in the handler and used after it, because co_await is not allowed inside a catch
    // block.
    QString failure;
    try {
        co_await runChecks();
    } catch (const std::exception& error) {
        failure = describeFailure(error);
    }
    if (self.gone())
        co_return;
    // Lowered before the error page is opened, so that a retry from there is accepted.
    _running = false;
    if (failure.isEmpty())
        co_return;
    setLoading(false);
    qWarning().noquote() << "start checks failed:" << failure;
    co_await _router.navigate(IndexLocations::error);
    if (!self.gone())
        _notices.show(failure);
}

QCoro::Task<int> StartChecks::showUpdateDialog() {
    // The flag also shows the prompt to a screen that appears after the change signal. An answer
    // must come after this call returns, when the wait begins.
    setUpdatePromptOpen(true);
    const int choice = co_await qCoro(this, &StartChecks::updatePromptClosed);
    co_return choice;
}

QCoro::Task<void> StartChecks::runChecks() {
    const SelfGuard self(this);
    // Any difference between the versions prompts, whichever is newer, except that a latest
    // version of "0" never does.
    if (Constants::latestVersion != Constants::versionCode &&
        Constants::latestVersion != QStringLiteral("0")) {
        const int choice = co_await showUpdateDialog();
        if (self.gone())
            co_return;
        if (choice == Accepted)
            _reUrl(Constants::updateUrl);
    }

    const HttpResponse greeting = co_await _request.hello();
    if (self.gone())
        co_return;
    // Stops the chain before the stores are initialised; run() shows this message as the notice.
    if (greeting.status != 200)
        throw MessageException(QStringLiteral("无法连接到内核，请尝试重启应用"));

    _coreConfig.init();
    co_await _appConfig.init();
    if (self.gone())
        co_return;
    co_await ensureMmdb();
    if (self.gone())
        co_return;
    co_await _coreConfig.asyncConfig();
    if (self.gone())
        co_return;
    // Only TUN mode chosen together with TUN already on in the core skips the push; either one
    // alone does not.
    if (!(_appConfig.tunIf() && _coreConfig.tunEnable()))
        co_await _appConfig.asyncProfile();
    if (self.gone())
        co_return;
    // A second read, as the profile push may have changed the core's settings since the first.
    co_await _coreConfig.asyncConfig();
    if (self.gone())
        co_return;
    // Started only once all earlier steps have passed, so a failed run never gets as far as the
    // log subscription.
    _logs.startSubLogs();
    co_await _router.replace(IndexLocations::mainView);
}

QCoro::Task<void> StartChecks::ensureMmdb() {
    const SelfGuard self(this);
    const bool usable = co_await MmdbDownload::usable();
    // A usable database returns before the loading flag is raised, so no progress is shown for it.
    if (usable || self.gone())
        co_return;
    setProgress(0);
    setLoading(true);
    // Named, not a temporary in the awaited call: GCC 12 destroys such temporaries
    // twice, which released the guarded pointer one time too many.
    const Request::Progress onProgress = [self](qint64 received, qint64 total) {
        // 30 of 120 bytes gives 0.25; when the total is zero or negative the progress stays at
        // 0.0.
        if (!self.gone())
            self->setProgress(total > 0 ? double(received) / double(total) : 0.0);
    };
    // The flag is cleared on failure too, so that the error view is what shows.
    try {
        co_await _mmdb.fetch(onProgress);
    } catch (...) {
        if (!self.gone())
            self->setLoading(false);
        // Rethrown so that the remaining steps are skipped and run() reports the failure.
        throw;
    }
    if (!self.gone())
        setLoading(false);
}

void StartChecks::setLoading(bool loading) {
    if (_loading == loading)
        return;
    _loading = loading;
    emit loadingChanged();
}

void StartChecks::setUpdatePromptOpen(bool open) {
    if (_updatePromptOpen == open)
        return;
    _updatePromptOpen = open;
    emit updatePromptOpenChanged();
}

void StartChecks::setProgress(double progress) {
    // Repeated values are dropped, so QML is told only of real changes in progress.
    if (_progress == progress)
        return;
    _progress = progress;
    emit progressChanged();
}

} // namespace pelora
