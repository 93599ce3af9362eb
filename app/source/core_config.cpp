#include "source/core_config.h"

#include "module_object.h"
#include "source/request.h"
#include "source/request_error.h"
#include "utils/constants.h"
#include "utils/detached_task.h"
#include "utils/message_exception.h"
#include "utils/tun_failure.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <stdexcept>

namespace pelora {

using namespace Qt::StringLiterals;

CoreConfig::CoreConfig(Request& request, QObject* parent) : QObject(parent), _request(request) {}

CoreConfig::~CoreConfig() = default;

void CoreConfig::setVortan(const Config& config) {
    if (config == _vortan)
        return;
    _vortan = config;
    emit vortanChanged();
}

QString CoreConfig::mode() const {
    return _vortan.mode ? ModeValue::value(*_vortan.mode) : QString();
}

QString CoreConfig::logLevel() const {
    return _vortan.logLevel ? LogLevelValue::value(*_vortan.logLevel) : QString();
}

QCoro::Task<void> CoreConfig::asyncConfig() {
    const CoreSettings settings = co_await _request.getCoreSettings();
    if (!settings.config)
        co_return;
    _tunError = settings.tunError;
    setVortan(*settings.config);
}

void CoreConfig::setState(const ConfigChanges& changes) {
    setVortan(_vortan.copyWith(changes));
}

namespace {
template <typename E> E enumFrom(const QVariant& value, const char* key) {
    const std::optional<E> member = EnumValue<E>::fromValue(value.toString());
    if (!member)
        throw std::invalid_argument(std::string("unknown ") + key + " \"" +
                                    value.toString().toStdString() + "\"");
    return *member;
}
} // namespace

void CoreConfig::setStateFromMap(const QVariantMap& map) {
    ConfigChanges changes;
    if (map.contains(u"mixedPort"_s))
        changes.mixedPort = map.value(u"mixedPort"_s).toLongLong();
    if (map.contains(u"redirPort"_s))
        changes.redirPort = map.value(u"redirPort"_s).toLongLong();
    if (map.contains(u"tproxyPort"_s))
        changes.tproxyPort = map.value(u"tproxyPort"_s).toLongLong();
    if (map.contains(u"allowLan"_s))
        changes.allowLan = map.value(u"allowLan"_s).toBool();
    if (map.contains(u"ipv6"_s))
        changes.ipv6 = map.value(u"ipv6"_s).toBool();
    if (map.contains(u"mode"_s))
        changes.mode = enumFrom<Mode>(map.value(u"mode"_s), "mode");
    if (map.contains(u"logLevel"_s))
        changes.logLevel = enumFrom<LogLevel>(map.value(u"logLevel"_s), "log level");
    setState(changes);
}

// The PATCH carries only "tun"; every other member is null, which the core leaves alone.
QCoro::Task<void> CoreConfig::switchTun(bool enable) {
    if (!Constants::isDesktop)
        co_return;
    Config body;
    body.tun = Tun{enable};
    co_await _request.patchConfigs(body);
    co_await asyncConfig();
    // The core takes the request and keeps TUN off when it cannot open it.
    if (enable && !tunEnable())
        throw MessageException(tunFailureText(_tunError));
}

QCoro::Task<void> CoreConfig::openTun() {
    return switchTun(true);
}

QCoro::Task<void> CoreConfig::closeTun() {
    return switchTun(false);
}

void CoreConfig::init() {
    if (_writeBack)
        throw std::logic_error("CoreConfig.init called twice");
    _writeBack = std::make_unique<DelayedReaction<Config>>(
        writeBackDelay, [this] { return _vortan; },
        [this](const Config& config) { writeBack(config); });
    connect(this, &CoreConfig::vortanChanged, this, [this] { _writeBack->changed(); });
}

// Neither step waits for the other; a failure to save or to reach the core is
// left for the next change to retry.
void CoreConfig::writeBack(const Config& config) {
    try {
        config.saveFile();
    } catch (const std::exception& error) {
        qWarning().noquote() << "saving config.yaml failed:" << error.what();
    }
    startDetached(pushToCore(config), u"PATCH /configs"_s);
}

namespace {
// The core says why in the "message" member of its answer.
QString refusalText(const RequestError& error) {
    const QJsonValue message = QJsonDocument::fromJson(error.body()).object().value(u"message"_s);
    return message.isString() ? message.toString() : QString::fromUtf8(error.what());
}
} // namespace

// A refused change (a port another program holds, a value out of range) would
// otherwise stay on the screen and in config.yaml while the core runs without
// it: take the core's values back, which saves them too.
QCoro::Task<void> CoreConfig::pushToCore(Config config) {
    const SelfGuard self(this);
    QString refusal;
    try {
        co_await _request.patchConfigs(config);
    } catch (const RequestError& error) {
        if (error.status() == 0)
            throw;
        refusal = refusalText(error);
    }
    if (refusal.isNull() || self.gone())
        co_return;
    emit coreRefused(refusal);
    co_await asyncConfig();
}

CoreConfig* CoreConfig::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::coreConfig);
}

} // namespace pelora
