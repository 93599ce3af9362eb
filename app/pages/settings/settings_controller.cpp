/*
 * Supplies the settings screen with display values and turns its edits into change sets for two
 * stores. Reads go straight to CoreConfig for ports, switches, mode and log level, and to
 * AppConfig for the addresses and the close-connections switch, so no copy kept here can go stale.
 * An edit fills one field of a change object and passes it to setState; the setters emit nothing,
 * because the stores' own change signals are relayed as valuesChanged. The version text is the one
 * value held here, and it may be replaced once after construction.
 */
#include "pages/settings/settings_controller.h"

#include "bean/type_enum.h"
#include "platform/notices.h"
#include "source/app_config.h"
#include "source/core_config.h"
#include "utils/constants.h"
#include "utils/deployment.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QTimer>
#include <QUrl>

namespace pelora {

namespace {

// The fallback applies to a missing port, not to a zero: an empty optional with absent 7891 gives
// "7891", while a stored 0 gives "0".
QString portText(const std::optional<qint64>& port, qint64 absent) {
    return QString::number(port.value_or(absent));
}

} // namespace

SettingsController::SettingsController(AppConfig& appConfig, CoreConfig& coreConfig,
                                       Notices& notices, QObject* parent)
    : QObject(parent), _appConfig(appConfig), _coreConfig(coreConfig), _notices(notices),
      _versionText(Constants::versionCode) {
    // One signal stands for both stores, so a change in either makes QML read again every property
    // that names valuesChanged, not just the edited one.
    connect(&appConfig, &AppConfig::vortanForMeChanged, this, &SettingsController::valuesChanged);
    connect(&coreConfig, &CoreConfig::vortanChanged, this, &SettingsController::valuesChanged);
    // The package version arrives after the first build of the screen.
    QTimer::singleShot(0, this, [this] {
        // Runs once, when control is back in the event loop. Until then the screen shows
        // Constants::versionCode, which also stays when the application version is empty or the
        // same. With this as the timer's context, the call is dropped if the controller is
        // destroyed first.
        const QString version = QCoreApplication::applicationVersion();
        if (version.isEmpty() || version == _versionText)
            return;
        _versionText = version;
        emit versionTextChanged();
    });
}

QString SettingsController::mixedPortText() const {
    return portText(_coreConfig.vortan().mixedPort, absentMixedPort);
}

QString SettingsController::redirPortText() const {
    return portText(_coreConfig.vortan().redirPort, 0);
}

QString SettingsController::tproxyPortText() const {
    return portText(_coreConfig.vortan().tproxyPort, 0);
}

bool SettingsController::allowLan() const {
    return _coreConfig.vortan().allowLan.value_or(false);
}

bool SettingsController::ipv6() const {
    return _coreConfig.vortan().ipv6.value_or(false);
}

QString SettingsController::modeText() const {
    const Mode mode = _coreConfig.vortan().mode.value_or(Mode::Rule);
    return EnumValue<Mode>::value(mode);
}

// Shown in capitals, so setLogLevel has to lower the text again before it looks the level up.
QString SettingsController::logLevelText() const {
    const LogLevel level = _coreConfig.vortan().logLevel.value_or(LogLevel::info);
    return EnumValue<LogLevel>::value(level).toUpper();
}

QString SettingsController::mmdbUrl() const {
    return _appConfig.mmdbUrl();
}

QString SettingsController::delayTestUrl() const {
    return _appConfig.delayTestUrl();
}

QStringList SettingsController::modeList() const {
    return EnumValue<Mode>::valueList();
}

QStringList SettingsController::logLevelList() const {
    QStringList levels;
    for (const QString& level : EnumValue<LogLevel>::valueList())
        levels << level.toUpper();
    return levels;
}

QString SettingsController::defaultMmdbUrl() const {
    return deployment::defaultMmdbUrl();
}

QString SettingsController::defaultDelayTestUrl() const {
    return deployment::defaultDelayTestUrl();
}

// Checks the text against the range of the named port, then sends a change holding that port
// alone. The range check comes first, so text that is no valid port gets the notice before the
// name is matched.
void SettingsController::applyPort(const QString& port, const QString& text) {
    // The transparent ports may be 0, which leaves them closed; the mixed port
    // is the one the system proxy points at and must be a real one.
    const bool mixed = port == QLatin1String("mixedPort");
    const qint64 lowest = mixed ? 1 : 0;
    bool whole = false;
    // The flag turns false for empty text, "80a", "1.5" and numbers too large for 64 bits, so all
    // of these end in the notice below. Blanks around a number are accepted: " 7890 " gives 7890.
    const qint64 value = text.trimmed().toLongLong(&whole);
    // With "0", mixedPort has lowest 1 and is refused, while redirPort has lowest 0 and passes.
    // 65535 passes for either, 65536 for neither.
    if (!whole || value < lowest || value > 65535) {
        _notices.show(QStringLiteral("端口须为 %1 到 65535 之间的整数").arg(lowest));
        return;
    }
    ConfigChanges changes;
    if (mixed)
        changes.mixedPort = value;
    else if (port == QLatin1String("redirPort"))
        changes.redirPort = value;
    else if (port == QLatin1String("tproxyPort"))
        changes.tproxyPort = value;
    else
        return;
    _coreConfig.setState(changes);
}

void SettingsController::applyMmdbUrl(const QString& text) {
    VortanForMeConfigChanges changes;
    changes.mmdbUrl = text;
    _appConfig.setState(changes);
}

void SettingsController::applyDelayTestUrl(const QString& text) {
    VortanForMeConfigChanges changes;
    changes.delayTestUrl = text;
    _appConfig.setState(changes);
}

bool SettingsController::closeConnectionsOnSwitch() const {
    return _appConfig.closeConnectionsOnSwitch();
}

void SettingsController::setCloseConnectionsOnSwitch(bool on) {
    VortanForMeConfigChanges changes;
    changes.closeConnectionsOnSwitch = on;
    _appConfig.setState(changes);
}

void SettingsController::setAllowLan(bool on) {
    ConfigChanges changes;
    changes.allowLan = on;
    _coreConfig.setState(changes);
}

void SettingsController::setIpv6(bool on) {
    ConfigChanges changes;
    changes.ipv6 = on;
    _coreConfig.setState(changes);
}

// Text that names no mode gives an empty optional and leaves the configuration alone, without a
// notice.
void SettingsController::setMode(const QString& mode) {
    const std::optional<Mode> value = EnumValue<Mode>::fromValue(mode);
    if (!value)
        return;
    ConfigChanges changes;
    changes.mode = value;
    _coreConfig.setState(changes);
}

void SettingsController::setLogLevel(const QString& level) {
    // The names in the list shown are capitals, the lookup wants lower case: "INFO" becomes "info"
    // and then LogLevel::info.
    const std::optional<LogLevel> value = EnumValue<LogLevel>::fromValue(level.toLower());
    if (!value)
        return;
    ConfigChanges changes;
    changes.logLevel = value;
    _coreConfig.setState(changes);
}

void SettingsController::checkUpdate() {
    const QString latest = Constants::latestVersion;
    // A latest version of "0" counts as nothing newer. The versions are compared as text for
    // equality, not by order.
    if (latest == QStringLiteral("0") || latest == Constants::versionCode) {
        _notices.show(QStringLiteral("当前版本为最新版本"));
        return;
    }
    // The callback holds its own copy of the address and calls a static function, so pressing the
    // notice's button later does not need this controller to exist.
    const QString updateUrl = Constants::updateUrl;
    _notices.show(QStringLiteral("最新版本号为: ") + latest, QStringLiteral("前往下载最新版"),
                  [updateUrl] { openUrl(updateUrl); });
}

void SettingsController::openUrl(const QString& url) {
    if (!QDesktopServices::openUrl(QUrl(url)))
        qDebug().noquote() << "cannot open" << url;
}

} // namespace pelora
