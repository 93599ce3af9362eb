/*
 * Runs the start checks as a chain of coroutines that ends by replacing the screen with the main
 * view. start() launches _init(), which awaits runChecks() and turns an exception from it into the
 * error page and a notice. The stores are held through guarded pointers and tested again after
 * awaits, because the screen or a store may be destroyed while a step is suspended. The order of
 * the steps matters: the core has to answer before the stores are initialised, and the database
 * address is taken from the settings after that.
 */
#include "pages/index/init_controller.h"

#include "core_control.h"
#include "platform/notices.h"
#include "router.h"
#include "source/app_config.h"
#include "source/core_config.h"
#include "source/logs_subscription.h"
#include "source/request.h"
#include "utils/constants.h"
#include "utils/detached_task.h"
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

InitController::InitController(AppConfig& appConfig, CoreConfig& coreConfig, Request& request,
                               LogsSubscription& logs, Router& router, Notices& notices,
                               QObject* parent)
    : QObject(parent), _appConfig(&appConfig), _coreConfig(&coreConfig), _request(&request),
      _logs(&logs), _router(&router), _notices(&notices) {}

QString InitController::updateUrl() const {
    return Constants::updateUrl;
}

void InitController::start() {
    // The flag is never lowered, so one object runs the checks at most once, even if they fail.
    if (_started)
        return;
    _started = true;
    startDetached(_init(), QStringLiteral("start checks"));
}

void InitController::answerUpdatePrompt(int choice) {
    // This signal is what showUpdateDialog() waits for, so emitting it lets the checks go on.
    emit updatePromptClosed(choice);
}

QCoro::Task<void> InitController::_init() {
    QPointer<InitController> self(this);
    // Kept for use after the handlers, because C++ does not allow co_await inside a catch block
    // and the error page is reached by an await.
    QString failure;
    try {
        co_await runChecks();
        co_return;
    } catch (const MessageException& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // A screen that went away meanwhile reports nothing: a newer one runs its own checks.
    if (!self || !_router || !_notices)
        co_return;
    setLoading(false);
    qWarning().noquote() << "start checks failed:" << failure;
    // Copied to a local because navigating away may destroy this screen, and with it the member.
    const QPointer<Notices> notices = _notices;
    co_await _router->navigate(QStringLiteral("/error"));
    if (notices)
        notices->show(failure);
}

QCoro::Task<int> InitController::showUpdateDialog() {
    // The answer has to come after this emit has returned, since the wait for it begins only on
    // the next line.
    emit updatePromptRequested();
    const int choice = co_await qCoro(this, &InitController::updatePromptClosed);
    co_return choice;
}

QCoro::Task<void> InitController::runChecks() {
    // The screen may be destroyed at any step (its frame only lives while it is
    // shown): the stores are held here, and the checks end once the screen is gone.
    QPointer<InitController> self(this);
    const QPointer<AppConfig> appConfig = _appConfig;
    const QPointer<CoreConfig> coreConfig = _coreConfig;
    const QPointer<Request> request = _request;
    const QPointer<LogsSubscription> logs = _logs;
    const QPointer<Router> router = _router;
    // Both tests look at locals of the coroutine, not at members, so they still work once the
    // screen is gone.
    const auto storesGone = [&] {
        return !appConfig || !coreConfig || !request || !logs || !router;
    };
    const auto gone = [&] {
        return !self || storesGone();
    };
    // A store missing from the outset is thrown as a failure; one lost later ends the checks
    // quietly through gone().
    if (storesGone())
        throw std::runtime_error("the start checks are missing a store");

    // The versions are compared for difference, not for which is newer, and a latest version of
    // "0" skips the prompt.
    if (Constants::latestVersion != Constants::versionCode &&
        Constants::latestVersion != QStringLiteral("0")) {
        const int choice = co_await showUpdateDialog();
        if (gone())
            co_return;
        // Whatever the choice, the checks go on; accepting only opens the browser as well.
        if (choice == Accepted)
            _reUrl(Constants::updateUrl);
    }

    const HttpResponse greeting = co_await request->hello();
    if (gone())
        co_return;
    // Any other status ends the chain here, before a store is initialised or a download begins.
    if (greeting.status != 200)
        throw MessageException(QStringLiteral("无法连接到内核，请尝试重启应用"));

    coreConfig->init();
    co_await appConfig->init();
    if (gone())
        co_return;
    const QUrl mmdbUrl(appConfig->mmdbUrl());
    co_await ensureMmdb(mmdbUrl, request);
    if (gone())
        co_return;
    co_await coreConfig->asyncConfig();
    if (gone())
        co_return;
    // The push is skipped only when both hold. With TUN mode chosen but TUN off in the core, or
    // with TUN mode not chosen, it still takes place.
    if (!(appConfig->tunIf() && coreConfig->tunEnable()))
        co_await appConfig->asyncProfile();
    if (gone())
        co_return;
    // Asked for again because the profile push in between may have changed the core's settings.
    co_await coreConfig->asyncConfig();
    if (gone())
        co_return;
    logs->startSubLogs();
    // Kept as the last step, since leaving this screen may destroy it.
    co_await router->replace(QStringLiteral("/tab"));
}

// Both parameters are taken by value, so the coroutine owns its copies while it is suspended.
QCoro::Task<void> InitController::ensureMmdb(QUrl url, QPointer<Request> request) {
    QPointer<InitController> self(this);
    const QString path = Constants::homeDir.get() + QStringLiteral("/Country.mmdb");
    const bool usable = co_await CoreControl::verifyMMDB(path);
    if (usable || !self || !request)
        co_return;
    setProgress(0);
    setLoading(true);
    // Named, not a temporary in the awaited call: GCC 12 destroys such temporaries
    // twice, which released the screen's guarded pointer one time too many.
    const Request::Progress onProgress = [self](qint64 received, qint64 total) {
        // With 250 of 1000 bytes received this gives 0.25; a total of zero or less gives 0.0
        // instead of a division by it.
        if (self)
            self->setProgress(total > 0 ? double(received) / double(total) : 0.0);
    };
    // The flag is cleared on failure too, so that the error view is what shows.
    try {
        co_await request->downFile(path, url, onProgress);
    } catch (...) {
        if (self)
            self->setLoading(false);
        // Passed on so that runChecks() stops here and _init() shows the error page.
        throw;
    }
    if (self)
        setLoading(false);
}

void InitController::setLoading(bool loading) {
    if (_loading == loading)
        return;
    _loading = loading;
    emit loadingChanged();
}

void InitController::setProgress(double progress) {
    // Equal values emit nothing, so a download without a known total does not keep signalling 0.0.
    if (_progress == progress)
        return;
    _progress = progress;
    emit progressChanged();
}

} // namespace pelora
