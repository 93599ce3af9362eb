/*
 * Brings the program from launch to its root view in one coroutine, main, whose steps depend on
 * their order. It first clears a proxy left by an earlier run, then picks a service address and
 * reads the base information, then prepares the home directory and starts the core. The steps hand
 * their results on through Constants: _checkApi sets the address that _getBase uses, and the home
 * directory set here is passed to the core.
 */
#include "main.h"

#include "app_widget.h"
#include "bean/config.h"
#include "core_control.h"
#include "platform/main_window.h"
#include "platform/proxy_recovery.h"
#include "platform/proxy_recovery_record.h"
#include "platform/system_proxy.h"
#include "utils/constants.h"
#include "utils/deployment.h"
#include "utils/plain_http.h"

#include <QDebug>
#include <QDir>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTimer>
#include <QUrlQuery>
#include <nlohmann/json.hpp>

namespace pelora {

namespace {

QString textOf(const nlohmann::json& data, const char* key) {
    const auto member = data.find(key);
    // A missing or null member becomes the text "null", so callers get a string in either case.
    // Strings are taken out unquoted, while other values keep their JSON form: 12 gives "12".
    if (member == data.end() || member->is_null())
        return QStringLiteral("null");
    if (member->is_string())
        return QString::fromStdString(member->get<std::string>());
    return QString::fromStdString(member->dump());
}

QString applicationSupportDirectory() {
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (path.isEmpty() || !QDir().mkpath(path))
        throw std::runtime_error("cannot create the application directory " + path.toStdString());
    return path;
}

// A run that died with the desktop's proxy pointing at it left its recovery
// record: switch that proxy off before anything that may take a while, so the
// user's connection does not wait for the account service or the window.
QCoro::Task<void> switchOffProxyLeftByLastRun() {
    // The path is worked out here because Constants::homeDir is not set until later in main.
    // Unlike applicationSupportDirectory, this does not create the directory.
    const QString home = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (home.isEmpty())
        co_return;
    try {
        const std::unique_ptr<SystemProxy> proxy = createPlatformSystemProxy();
        const ProxyRecovery recovery =
            co_await recoverSystemProxy(*proxy, proxyRecoveryRecordPath(home), std::nullopt);
        if (recovery == ProxyRecovery::SwitchedOff)
            qInfo().noquote() << "switched off the system proxy left set by the last run";
    } catch (const std::exception& error) {
        // A failed recovery is logged and swallowed, so it does not stop the start.
        qWarning().noquote() << "cannot switch off the system proxy left by the last run:"
                             << error.what();
    }
}

} // namespace

int drawControllerPort(QRandomGenerator& generator) {
    // bounded excludes its limit: a draw of 0 gives port 10000 and the highest draw, 9998, gives
    // 19998.
    return 10000 + int(generator.bounded(9999));
}

QCoro::Task<bool> checkUrl(QString baseUrl) {
    QUrl url(baseUrl + QStringLiteral("/api/user/555"));
    if (!url.isValid() || url.host().isEmpty())
        co_return false;
    url.setQuery(QStringLiteral("access_token=730419"));
    const PlainReply response = co_await plainGet(url, probeTimeoutMs);
    co_return response.status == 200;
}

QCoro::Task<void> _checkApi() {
    const QStringList candidates = deployment::apiCandidates();
    // Candidates are probed one after another, so their order is their priority, and each one that
    // stalls can delay the start by up to probeTimeoutMs.
    for (const QString& candidate : candidates) {
        const bool answered = co_await checkUrl(candidate);
        if (answered) {
            Constants::apiUrl.set(candidate);
            co_return;
        }
    }
    Constants::apiUrl.set(QString());
}

QCoro::Task<bool> _getBase() {
    QUrl url(Constants::apiUrl.get() + QStringLiteral("/api/base"));
    // When no candidate answered, the address has no host and the request is skipped.
    if (!url.isValid() || url.host().isEmpty())
        co_return false;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("platform"), QStringLiteral("mac"));
    url.setQuery(query);
    const PlainReply response = co_await plainGet(url, probeTimeoutMs);
    if (response.status != 200)
        co_return false;
    // With exceptions turned off, malformed text yields a discarded value, which fails the object
    // check below.
    const nlohmann::json body = nlohmann::json::parse(response.body.toStdString(), nullptr, false);
    if (!body.is_object())
        co_return false;
    const auto data = body.find("data");
    if (data == body.end() || !data->is_object())
        co_return false;
    // Constants are written after the checks above have passed, so a reply rejected there leaves
    // the earlier values in place.
    Constants::website = textOf(*data, "website");
    Constants::kfUrl = textOf(*data, "kf_url");
    Constants::appName = textOf(*data, "name");
    Constants::latestVersion = textOf(*data, "ver");
    Constants::updateUrl = textOf(*data, "update_url");
    co_return true;
}

QCoro::Task<void> main(MainWindow& window) {
    co_await switchOffProxyLeftByLastRun();
    co_await _checkApi();
    co_await _getBase();

    if (Constants::isDesktop) {
        window.applyStartOptions();
        // Shows the window once control is back in the event loop, after the start options are
        // applied. With the window as context, the call is dropped if the window is destroyed
        // first.
        QTimer::singleShot(0, &window, [&window] { window.showAndFocus(); });
    }

    // Must precede the other CoreControl calls, which throw a logic_error while the library is not
    // loaded.
    co_await CoreControl::init();

    Constants::homeDir.set(applicationSupportDirectory());
    qDebug().noquote() << "home directory:" << Constants::homeDir.get();
    co_await CoreControl::setHomeDir(Constants::homeDir.get());

    // The configuration has to be in place before startRust, which writes the controller secret
    // into config.yaml.
    if (!Config::fileExist())
        Config::defaultConfig().saveFile();

    // Profiles from an earlier run are cleared before the core starts its controller.
    // removeRecursively also reports false when just part of the tree could be removed, and that
    // ends the start.
    QDir profiles(Constants::homeDir.get() + QStringLiteral("/profiles"));
    if (profiles.exists() && !profiles.removeRecursively())
        throw std::runtime_error("cannot remove " + profiles.path().toStdString());

    QRandomGenerator generator = QRandomGenerator::securelySeeded();
    const QString address = QStringLiteral("127.0.0.1:%1").arg(drawControllerPort(generator));
    const QString controllerAddress = co_await CoreControl::startRust(address);
    // Stores the address the core returned, not the one it was asked to use.
    Constants::rustAddr.set(controllerAddress);

    co_await CoreControl::startService();

    startRootView(window);
}

} // namespace pelora
