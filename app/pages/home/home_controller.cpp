/*
 * Makes one button work as either a TUN switch or a system proxy switch, depending on the stored
 * mode. Only the loading flag is kept here: the shown state is read from the two config stores on
 * demand, and their change signals are passed on so that QML reads it again. A click raises the
 * flag and lets the event loop turn before the toggle runs; the toggle shows a failure as a notice
 * and then lowers the flag.
 */
#include "pages/home/home_controller.h"

#include "platform/notices.h"
#include "source/app_config.h"
#include "source/core_config.h"
#include "utils/constants.h"
#include "utils/detached_task.h"
#include "utils/message_exception.h"

#include <QDebug>
#include <QDesktopServices>
#include <QTimer>
#include <QUrl>

namespace pelora {

HomeController::HomeController(AppConfig& appConfig, CoreConfig& coreConfig, Notices& notices,
                               QObject* parent)
    : QObject(parent), _appConfig(appConfig), _coreConfig(coreConfig), _notices(notices) {
    connect(&appConfig, &AppConfig::systemProxyChanged, this, &HomeController::openChanged);
    // The mode decides which store idOpen() reads, so a change of mode can flip the button though
    // neither the proxy nor the core has changed.
    connect(&appConfig, &AppConfig::vortanForMeChanged, this, &HomeController::openChanged);
    connect(&appConfig, &AppConfig::vortanForMeChanged, this, &HomeController::tunIfChanged);
    connect(&coreConfig, &CoreConfig::vortanChanged, this, &HomeController::openChanged);
}

bool HomeController::tunIf() const {
    return _appConfig.tunIf();
}

bool HomeController::idOpen() const {
    if (_appConfig.tunIf())
        return _coreConfig.tunEnable();
    return _appConfig.systemProxy();
}

void HomeController::click() {
    if (_loading)
        return;
    // Raised before the timer is queued, so a second click in the gap before toggle() starts is
    // already refused.
    setLoading(true);
    // The loading view is drawn before the toggle starts.
    QTimer::singleShot(0, this,
                       [this] { startDetached(toggle(), QStringLiteral("one-click toggle")); });
}

QCoro::Task<void> HomeController::toggle() {
    const SelfGuard self(this);
    // Copied out of the members because the controller may be destroyed during an await, and
    // `_notices` could not be read through it afterwards.
    Notices& notices = _notices;
    AppConfig& appConfig = _appConfig;
    CoreConfig& coreConfig = _coreConfig;
    // Changes nothing after click(), which has raised the flag already; it is needed when a caller
    // awaits toggle() directly.
    setLoading(true);
    QString failure;
    try {
        if (appConfig.tunIf()) {
            if (coreConfig.tunEnable())
                co_await coreConfig.closeTun();
            else
                co_await coreConfig.openTun();
        } else {
            if (appConfig.systemProxy())
                co_await appConfig.closeProxy();
            else
                co_await appConfig.openProxy();
        }
    } catch (const MessageException& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        // The details of an unexpected exception go to the log only; the notice just says that an
        // unknown error occurred.
        qDebug().noquote() << "one-click toggle failed:" << error.what();
        failure = QStringLiteral("发生未知错误");
    }
    if (!failure.isEmpty())
        notices.show(failure);
    if (!self.gone())
        self->setLoading(false);
}

void HomeController::changeTun(bool value) {
    if (value == _appConfig.tunIf())
        return;
    if (value)
        _notices.show(QStringLiteral("请注意 tun 模式需要以管理员运行该软件，否则将无法启用代理"));
    VortanForMeConfigChanges changes;
    changes.tunIf = value;
    _appConfig.setState(changes);
}

void HomeController::launchKf() {
    const QUrl url(Constants::siteUrl + QStringLiteral("/kf.html"));
    if (!QDesktopServices::openUrl(url))
        qDebug().noquote() << "cannot open" << url.toString();
}

void HomeController::setLoading(bool loading) {
    if (_loading == loading)
        return;
    _loading = loading;
    emit loadingChanged();
}

} // namespace pelora
