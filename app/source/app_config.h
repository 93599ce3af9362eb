#pragma once

#include "bean/vortan_for_me_config.h"
#include "utils/delayed_reaction.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

class QJSEngine;
class QQmlEngine;

namespace pelora {

class CoreConfig;
class Request;
class SystemProxy;

// The client's own settings (cfm.json) in memory, and whether the client has set
// the operating system's proxy. After init() every change is saved one second
// later, and every new selection is pushed to the core at once.
class AppConfig : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool systemProxy READ systemProxy NOTIFY systemProxyChanged)
    Q_PROPERTY(QString selectedFile READ selectedFileText NOTIFY selectedFileChanged)
    Q_PROPERTY(bool tunIf READ tunIf NOTIFY vortanForMeChanged)
    Q_PROPERTY(QString mmdbUrl READ mmdbUrl NOTIFY vortanForMeChanged)
    Q_PROPERTY(QString delayTestUrl READ delayTestUrl NOTIFY vortanForMeChanged)
    Q_PROPERTY(
        bool closeConnectionsOnSwitch READ closeConnectionsOnSwitch NOTIFY vortanForMeChanged)
    // Each profile as a map: file, name, type, time, and url for URL profiles.
    Q_PROPERTY(QVariantList profiles READ profileList NOTIFY vortanForMeChanged)
    Q_PROPERTY(QString profilesDir READ profilesDir CONSTANT)

public:
    // For QML: the one of the AppModule attached to the engine, which keeps owning it.
    static AppConfig* create(QQmlEngine* engine, QJSEngine*);

    static constexpr std::chrono::milliseconds saveDelay{1000};

    AppConfig(Request& request, CoreConfig& coreConfig, SystemProxy& systemProxy,
              QObject* parent = nullptr);
    ~AppConfig() override;

    const VortanForMeConfig& vortanForMe() const { return _vortanForMe; }
    const std::optional<QString>& selectedFile() const { return _vortanForMe.selectedFile; }
    const std::vector<Profile>& profiles() const { return _vortanForMe.profiles; }
    bool tunIf() const { return _vortanForMe.tunIf.value_or(false); }
    QString mmdbUrl() const { return _vortanForMe.mmdbUrl; }
    QString delayTestUrl() const { return _vortanForMe.delayTestUrl; }
    bool closeConnectionsOnSwitch() const {
        return _vortanForMe.closeConnectionsOnSwitch.value_or(false);
    }
    // The selected profile; none without a selection.
    std::optional<Profile> active() const;
    bool systemProxy() const { return _systemProxy; }
    // The home directory followed by "/profiles".
    QString profilesDir() const { return _profilesDir; }

    // Loads cfm.json, drops the profiles whose files are gone, then installs the
    // save and profile reactions. Throws when cfm.json cannot be read.
    QCoro::Task<void> init();
    void setState(const VortanForMeConfigChanges& changes);
    // Points the system's SOCKS proxy at 127.0.0.1 and the core's mixed port.
    // MessageException "未设置代理端口" when the core has no mixed port.
    QCoro::Task<void> openProxy();
    // Clears the system's proxy settings, whether or not the client set them.
    QCoro::Task<void> closeProxy();
    // Pushes the selected profile to the core; true when nothing is selected.
    QCoro::Task<bool> asyncProfile();

signals:
    void vortanForMeChanged();
    void selectedFileChanged();
    void systemProxyChanged();

private:
    QCoro::Task<void> _initConfig();
    VortanForMeConfig _profilesInitCheck(const VortanForMeConfig& record) const;
    void _initReaction();

    void setVortanForMe(const VortanForMeConfig& record);
    void setSystemProxy(bool on);
    void pushSelectedProfile();
    QString selectedFileText() const { return _vortanForMe.selectedFile.value_or(QString()); }
    QVariantList profileList() const;

    Request& _request;
    CoreConfig& _coreConfig;
    SystemProxy& _systemProxyService;
    const QString _profilesDir;
    VortanForMeConfig _vortanForMe = VortanForMeConfig::defaultConfig();
    bool _systemProxy = false;
    std::unique_ptr<DelayedReaction<VortanForMeConfig>> _save;
    bool _pushesProfiles = false;
};

} // namespace pelora
