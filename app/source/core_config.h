#pragma once

#include "bean/config.h"
#include "utils/delayed_reaction.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <memory>

class QJSEngine;
class QQmlEngine;

namespace pelora {

class Request;

// The core's live settings as last known, refreshed from the controller and,
// once init() ran, written back to config.yaml and the core one second after
// every change.
class CoreConfig : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool tunEnable READ tunEnable NOTIFY vortanChanged)
    Q_PROPERTY(int mixedPort READ mixedPort NOTIFY vortanChanged)
    Q_PROPERTY(int redirPort READ redirPort NOTIFY vortanChanged)
    Q_PROPERTY(int tproxyPort READ tproxyPort NOTIFY vortanChanged)
    Q_PROPERTY(bool allowLan READ allowLan NOTIFY vortanChanged)
    // The wire names ("Rule", "debug"); empty when the core reports none.
    Q_PROPERTY(QString mode READ mode NOTIFY vortanChanged)
    Q_PROPERTY(QString logLevel READ logLevel NOTIFY vortanChanged)
    Q_PROPERTY(bool ipv6 READ ipv6 NOTIFY vortanChanged)

public:
    // For QML: the one of the AppModule attached to the engine, which keeps owning it.
    static CoreConfig* create(QQmlEngine* engine, QJSEngine*);

    static constexpr std::chrono::milliseconds writeBackDelay{1000};

    explicit CoreConfig(Request& request, QObject* parent = nullptr);
    ~CoreConfig() override;

    const Config& vortan() const { return _vortan; }
    // Notifies only when the record differs from the current one.
    void setVortan(const Config& config);

    bool tunEnable() const { return _vortan.tunEnable().value_or(false); }
    int mixedPort() const { return int(_vortan.mixedPort.value_or(0)); }
    int redirPort() const { return int(_vortan.redirPort.value_or(0)); }
    int tproxyPort() const { return int(_vortan.tproxyPort.value_or(0)); }
    bool allowLan() const { return _vortan.allowLan.value_or(false); }
    QString mode() const;
    QString logLevel() const;
    bool ipv6() const { return _vortan.ipv6.value_or(false); }

    // Reads the core's settings; an empty answer keeps the current record.
    QCoro::Task<void> asyncConfig();
    void setState(const ConfigChanges& changes);
    // The same for QML: keys mixedPort, redirPort, tproxyPort (numbers), allowLan,
    // ipv6 (booleans), mode, logLevel (wire names). Throws on an unknown name.
    Q_INVOKABLE void setStateFromMap(const QVariantMap& changes);

    // Throws MessageException with the core's reason when TUN stays off.
    QCoro::Task<void> openTun();
    QCoro::Task<void> closeTun();

    // Installs the write-back reaction; once.
    void init();

signals:
    void vortanChanged();
    // The core refused a written-back change, saying why; the store has gone back
    // to the core's values.
    void coreRefused(const QString& message);

private:
    QCoro::Task<void> switchTun(bool enable);
    void writeBack(const Config& config);
    QCoro::Task<void> pushToCore(Config config);

    Request& _request;
    Config _vortan = Config::defaultConfig();
    // Why the core left TUN off when last asked to turn it on, as it last said.
    QString _tunError;
    std::unique_ptr<DelayedReaction<Config>> _writeBack;
};

} // namespace pelora
