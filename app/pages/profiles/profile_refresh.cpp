/*
 * Keeps the selected URL profile up to date with a single-shot timer set to the end of the
 * profile's interval. When it fires, refreshSelected() downloads the file, updates the record and,
 * if the content changed, has the core load it; then plan() sets the next wait. Config changes
 * also run plan(), so a new selection or interval moves the timer. _running keeps out a second
 * download and makes plan() leave the timer alone during one.
 */
#include "pages/profiles/profile_refresh.h"

#include "platform/notices.h"
#include "source/app_config.h"
#include "source/request.h"
#include "utils/detached_task.h"
#include "utils/failure.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <algorithm>
#include <limits>

namespace pelora {

namespace {

// A missing or unreadable file counts as empty, so a first download with any content is seen as a
// change.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

ProfileRefresh::ProfileRefresh(Request& request, AppConfig& appConfig, Notices& notices,
                               QObject* parent)
    : QObject(parent), _request(request), _appConfig(appConfig), _notices(notices) {
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this,
            [this] { startDetached(refreshThenPlan(), QStringLiteral("refreshing the profile")); });
}

void ProfileRefresh::start() {
    // Qt::UniqueConnection keeps a repeated start() from running plan() twice per change.
    connect(&_appConfig, &AppConfig::vortanForMeChanged, this, &ProfileRefresh::plan,
            Qt::UniqueConnection);
    plan();
}

void ProfileRefresh::setHourLength(std::chrono::milliseconds hour) {
    _hour = hour;
    // Without a running timer there is nothing to set anew, so this does not start the refreshing
    // by itself.
    if (_timer.isActive())
        plan();
}

void ProfileRefresh::plan() {
    if (_running)
        return;
    const std::optional<Profile> selected = _appConfig.active();
    const auto* profile = selected ? std::get_if<ProfileURL>(&*selected) : nullptr;
    if (!profile) {
        _timer.stop();
        return;
    }
    const qint64 hours = profile->interval > 0 ? profile->interval : defaultIntervalHours;
    // A timer cannot wait longer than an int of milliseconds.
    const qint64 period =
        std::min(hours * qint64(_hour.count()), qint64(std::numeric_limits<int>::max()));
    // With an hour of 3,600,000 ms, an interval of 24 and a profile 20 hours old, the wait is
    // 14,400,000 ms, or 4 hours. An overdue profile gives 0; one with no valid time, or a time in
    // the future, waits the whole period.
    const qint64 since =
        profile->time.isValid() ? profile->time.msecsTo(QDateTime::currentDateTime()) : 0;
    _timer.start(std::chrono::milliseconds(std::clamp<qint64>(period - since, 0, period)));
}

QCoro::Task<void> ProfileRefresh::refreshThenPlan() {
    const SelfGuard self(this);
    co_await refreshSelected();
    if (!self.gone())
        plan();
}

// True only when the file's content changed. Without a selected URL profile, or during another
// refresh, it returns false and emits nothing.
QCoro::Task<bool> ProfileRefresh::refreshSelected() {
    const std::optional<Profile> selected = _appConfig.active();
    const auto* current = selected ? std::get_if<ProfileURL>(&*selected) : nullptr;
    if (!current || _running)
        co_return false;
    const SelfGuard self(this);
    _running = true;
    const ProfileURL before = *current;
    const QString directory = _appConfig.profilesDir();
    const QString path = directory + u'/' + before.file;
    // Read before the download, which writes to the same file name.
    const QByteArray oldContent = contentOf(path);
    QString failure;
    ProfileURL after;
    try {
        // The download replaces the file only when it is complete and readable.
        const ProfileURL downloaded =
            co_await _request.getSubscribe(before, directory, before.file);
        after = downloaded;
    } catch (const std::exception& error) {
        failure = describeFailure(error);
        qWarning().noquote() << "refreshing the profile" << before.file
                             << "failed:" << error.what();
    }
    if (self.gone())
        co_return false;
    // Cleared before setState, whose change signal can run plan(); with the flag still set, plan()
    // would return without setting the timer.
    _running = false;
    if (!failure.isEmpty()) {
        _notices.show(QStringLiteral("更新订阅失败: ") + failure);
        emit refreshed(false);
        co_return false;
    }
    const bool changed = contentOf(path) != oldContent;
    // The record learns the new time and traffic, wherever it stands in the list.
    std::vector<Profile> profiles = _appConfig.profiles();
    // The list is read afresh after the wait and matched by the whole old record, so one edited or
    // removed meanwhile is not overwritten.
    for (Profile& profile : profiles) {
        if (const auto* url = std::get_if<ProfileURL>(&profile); url && *url == before)
            profile = after;
    }
    VortanForMeConfigChanges changes;
    changes.profiles = std::move(profiles);
    _appConfig.setState(changes);
    // The selection is checked again because it may have moved during the download; the core is
    // only given the file if it is still the selected one.
    if (changed && _appConfig.selectedFile() == before.file) {
        const bool loaded = co_await _request.changeConfig(path);
        if (!loaded)
            qWarning().noquote() << "the core did not take the refreshed profile" << path;
    }
    if (!self.gone())
        emit refreshed(changed);
    co_return changed;
}

} // namespace pelora
