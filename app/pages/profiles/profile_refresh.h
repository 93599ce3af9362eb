#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QTimer>
#include <chrono>

namespace pelora {

class AppConfig;
class Notices;
class Request;

// Keeps the selected subscription fresh while the client runs: every `interval`
// hours of the profile (24 when the subscription did not say) it is downloaded
// again over its file, and the core is sent it only when its content changed. A
// failed download keeps the old profile and shows one notice.
class ProfileRefresh : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 defaultIntervalHours = 24;

    ProfileRefresh(Request& request, AppConfig& appConfig, Notices& notices,
                   QObject* parent = nullptr);

    // Plans the next download from the selected profile's last one, and again
    // whenever the selection or the profiles change.
    void start();
    // One download of the selected profile now; true when its content changed.
    QCoro::Task<bool> refreshSelected();

    // Tests shorten the hour.
    void setHourLength(std::chrono::milliseconds hour);
    // When the planned download is due; false when none is planned.
    bool planned() const { return _timer.isActive(); }

signals:
    // A download ended; `changed` tells whether the core was sent new content.
    void refreshed(bool changed);

private:
    void plan();
    QCoro::Task<void> refreshThenPlan();

    Request& _request;
    AppConfig& _appConfig;
    Notices& _notices;
    QTimer _timer;
    std::chrono::milliseconds _hour = std::chrono::hours(1);
    bool _running = false;
};

} // namespace pelora
