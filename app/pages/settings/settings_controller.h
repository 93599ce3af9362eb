#pragma once

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace pelora {

class AppConfig;
class CoreConfig;
class Notices;

// The settings screen: the values its tiles show and the edits they apply. It
// saves nothing itself; every edit goes to CoreConfig or AppConfig.
class SettingsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the application module")
    Q_PROPERTY(QString mixedPortText READ mixedPortText NOTIFY valuesChanged)
    Q_PROPERTY(QString redirPortText READ redirPortText NOTIFY valuesChanged)
    Q_PROPERTY(QString tproxyPortText READ tproxyPortText NOTIFY valuesChanged)
    Q_PROPERTY(bool allowLan READ allowLan NOTIFY valuesChanged)
    Q_PROPERTY(bool ipv6 READ ipv6 NOTIFY valuesChanged)
    Q_PROPERTY(QString modeText READ modeText NOTIFY valuesChanged)
    Q_PROPERTY(QString logLevelText READ logLevelText NOTIFY valuesChanged)
    Q_PROPERTY(QString mmdbUrl READ mmdbUrl NOTIFY valuesChanged)
    Q_PROPERTY(QString delayTestUrl READ delayTestUrl NOTIFY valuesChanged)
    Q_PROPERTY(bool closeConnectionsOnSwitch READ closeConnectionsOnSwitch NOTIFY valuesChanged)
    Q_PROPERTY(QStringList modeList READ modeList CONSTANT)
    Q_PROPERTY(QStringList logLevelList READ logLevelList CONSTANT)
    Q_PROPERTY(QString defaultMmdbUrl READ defaultMmdbUrl CONSTANT)
    Q_PROPERTY(QString defaultDelayTestUrl READ defaultDelayTestUrl CONSTANT)
    Q_PROPERTY(QString versionText READ versionText NOTIFY versionTextChanged)

public:
    // The mixed port shown when the core reports none.
    static constexpr int absentMixedPort = 7891;

    SettingsController(AppConfig& appConfig, CoreConfig& coreConfig, Notices& notices,
                       QObject* parent = nullptr);

    QString mixedPortText() const;
    QString redirPortText() const;
    QString tproxyPortText() const;
    bool allowLan() const;
    bool ipv6() const;
    // "Rule", "Global" or "Direct"; Rule when absent.
    QString modeText() const;
    // The level in capitals; INFO when absent.
    QString logLevelText() const;
    QString mmdbUrl() const;
    QString delayTestUrl() const;
    bool closeConnectionsOnSwitch() const;
    QStringList modeList() const;
    // The levels in capitals, in declaration order.
    QStringList logLevelList() const;
    QString defaultMmdbUrl() const;
    QString defaultDelayTestUrl() const;
    QString versionText() const { return _versionText; }

    // `port` is "mixedPort" (1 to 65535), "redirPort" or "tproxyPort" (0 to 65535,
    // 0 leaving it closed); anything else changes nothing and is noticed.
    Q_INVOKABLE void applyPort(const QString& port, const QString& text);
    Q_INVOKABLE void applyMmdbUrl(const QString& text);
    Q_INVOKABLE void applyDelayTestUrl(const QString& text);
    Q_INVOKABLE void setAllowLan(bool on);
    Q_INVOKABLE void setIpv6(bool on);
    Q_INVOKABLE void setCloseConnectionsOnSwitch(bool on);
    Q_INVOKABLE void setMode(const QString& mode);
    // Accepts the level in any letter case.
    Q_INVOKABLE void setLogLevel(const QString& level);
    Q_INVOKABLE void checkUpdate();
    Q_INVOKABLE static void openUrl(const QString& url);

signals:
    void valuesChanged();
    void versionTextChanged();

private:
    AppConfig& _appConfig;
    CoreConfig& _coreConfig;
    Notices& _notices;
    QString _versionText;
};

} // namespace pelora
