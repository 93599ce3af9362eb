/*
 * Keeps the profile settings in memory, saves them after a delay, pushes the selected profile to
 * the core and switches the system proxy. Changes to the record go through setVortanForMe, whose
 * signals drive the saving and whose check of the selection drives the push. init loads the record
 * first and installs these reactions afterwards, so loading neither writes the file back nor
 * pushes a profile.
 */
#include "source/app_config.h"

#include "bean/record_json.h"
#include "module_object.h"
#include "platform/system_proxy.h"
#include "source/core_config.h"
#include "source/request.h"
#include "utils/constants.h"
#include "utils/detached_task.h"
#include "utils/message_exception.h"

#include <QDebug>
#include <QDir>
#include <QSet>
#include <stdexcept>

namespace pelora {

using namespace Qt::StringLiterals;

AppConfig::AppConfig(Request& request, CoreConfig& coreConfig, SystemProxy& systemProxy,
                     QObject* parent)
    : QObject(parent), _request(request), _coreConfig(coreConfig), _systemProxyService(systemProxy),
      _profilesDir(Constants::homeDir.get() + u"/profiles"_s) {}

AppConfig::~AppConfig() = default;

// Also empty when a file is selected but no profile in the list has it.
std::optional<Profile> AppConfig::active() const {
    if (!_vortanForMe.selectedFile)
        return std::nullopt;
    for (const Profile& profile : _vortanForMe.profiles) {
        if (profileFile(profile) == *_vortanForMe.selectedFile)
            return profile;
    }
    return std::nullopt;
}

QVariantList AppConfig::profileList() const {
    QVariantList list;
    for (const Profile& profile : _vortanForMe.profiles) {
        QVariantMap item{{u"file"_s, profileFile(profile)},
                         {u"name"_s, profileName(profile)},
                         {u"type"_s, EnumValue<ProfileType>::value(profileType(profile))},
                         {u"time"_s, profileTime(profile)}};
        // Only profiles of the URL kind have this key, so a view must allow for its absence.
        if (const auto* url = std::get_if<ProfileURL>(&profile))
            item.insert(u"url"_s, url->url);
        list << item;
    }
    return list;
}

void AppConfig::setVortanForMe(const VortanForMeConfig& record) {
    // An equal record emits nothing and therefore causes no save.
    if (record == _vortanForMe)
        return;
    // Compared before the assignment, which overwrites the old selection.
    const bool selectionChanged = record.selectedFile != _vortanForMe.selectedFile;
    _vortanForMe = record;
    emit vortanForMeChanged();
    if (selectionChanged) {
        emit selectedFileChanged();
        if (_pushesProfiles)
            pushSelectedProfile();
    }
}

// Only records the state for the views; openProxy and closeProxy change the system.
void AppConfig::setSystemProxy(bool on) {
    if (on == _systemProxy)
        return;
    _systemProxy = on;
    emit systemProxyChanged();
}

void AppConfig::setState(const VortanForMeConfigChanges& changes) {
    setVortanForMe(_vortanForMe.copyWith(changes));
}

QCoro::Task<void> AppConfig::init() {
    co_await _initConfig();
    _initReaction();
}

QCoro::Task<void> AppConfig::_initConfig() {
    setVortanForMe(_profilesInitCheck(VortanForMeConfig::formFile()));
    co_return;
}

// Drops profiles whose file is gone and keeps the order of the rest. If the directory does not
// exist, no name is present and the list ends up empty.
VortanForMeConfig AppConfig::_profilesInitCheck(const VortanForMeConfig& record) const {
    const QDir directory(_profilesDir);
    const QStringList names = directory.exists() ? directory.entryList(QDir::Files) : QStringList();
    const QSet<QString> present(names.begin(), names.end());
    std::vector<Profile> kept;
    for (const Profile& profile : record.profiles) {
        if (present.contains(profileFile(profile)))
            kept.push_back(profile);
    }
    VortanForMeConfigChanges changes;
    changes.profiles = std::move(kept);
    return record.copyWith(changes);
}

void AppConfig::_initReaction() {
    // A second run would connect the signal twice, so it is treated as a programming error.
    if (_save)
        throw std::logic_error("AppConfig reactions installed twice");
    _save = std::make_unique<DelayedReaction<VortanForMeConfig>>(
        saveDelay, [this] { return _vortanForMe; },
        [](const VortanForMeConfig& record) {
            // A failed write is logged and goes no further; the settings in memory stay in use.
            try {
                record.saveFile();
            } catch (const std::exception& error) {
                qWarning().noquote() << "saving cfm.json failed:" << error.what();
            }
        });
    // Connected after _save is set, since the slot dereferences it.
    connect(this, &AppConfig::vortanForMeChanged, this, [this] { _save->changed(); });
    _pushesProfiles = true;
}

// Does not wait for the core, unlike asyncProfile, which reports whether the profile was loaded.
void AppConfig::pushSelectedProfile() {
    if (!_vortanForMe.selectedFile)
        return;
    startDetached(_request.changeConfig(_profilesDir + u'/' + *_vortanForMe.selectedFile),
                  u"pushing the selected profile to the core"_s);
}

QCoro::Task<void> AppConfig::openProxy() {
    const int port = _coreConfig.mixedPort();
    // Port 0 means that none is configured, and the system must not be pointed at it.
    if (port == 0)
        throw MessageException(u"未设置代理端口"_s);
    co_await _systemProxyService.set(u"127.0.0.1"_s, quint16(port));
    // Set only after the system call has finished, so an exception from it leaves the shown state
    // unchanged.
    setSystemProxy(true);
}

QCoro::Task<void> AppConfig::closeProxy() {
    co_await _systemProxyService.clear();
    setSystemProxy(false);
}

// No selection counts as success, as there is nothing to load.
QCoro::Task<bool> AppConfig::asyncProfile() {
    if (!_vortanForMe.selectedFile)
        co_return true;
    const bool loaded =
        co_await _request.changeConfig(_profilesDir + u'/' + *_vortanForMe.selectedFile);
    co_return loaded;
}

AppConfig* AppConfig::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::appConfig);
}

} // namespace pelora
