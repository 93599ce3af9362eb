#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

namespace pelora {

class AppConfig;
class Notices;
class Request;

// The GeoIP refresh of the settings screen. progress: 0 idle, 1 finished, -1
// failed, anything else the fraction received so far.
class MmdbDownload : public QObject {
    Q_OBJECT
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool running READ running NOTIFY progressChanged)

public:
    MmdbDownload(AppConfig& appConfig, Request& request, Notices& notices,
                 QObject* parent = nullptr);

    double progress() const { return _progress; }
    bool running() const { return _running; }

    // The button's press: a notice while running or after success, else a new download.
    Q_INVOKABLE void downloadMMDB();

signals:
    void progressChanged();

private:
    QCoro::Task<void> download();
    void setProgress(double progress);

    QPointer<AppConfig> _appConfig;
    QPointer<Request> _request;
    QPointer<Notices> _notices;
    double _progress = 0;
    bool _running = false;
};

} // namespace pelora
