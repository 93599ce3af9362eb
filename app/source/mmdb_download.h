#pragma once

#include "source/request.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace pelora {

class AppConfig;
class Notices;

// The GeoIP database in the home directory and its download from the configured
// address: the start checks fetch it when it is missing, the settings screen's
// refresh button on demand. One object for the program's life, so a download
// outlives the screen that started it.
class MmdbDownload : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by SettingsModule")
    // The refresh button's download: 0 idle, 1 finished, -1 failed, anything
    // else the fraction received so far. Both belong to the settings screen
    // shown now: a download started on an earlier visit runs on unseen.
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool running READ running NOTIFY progressChanged)

public:
    MmdbDownload(AppConfig& appConfig, Request& request, Notices& notices,
                 QObject* parent = nullptr);

    double progress() const { return _progress; }
    bool running() const { return _running && _runningVisit == _visit; }

    // Whether the file in the home directory is a database the core can read.
    static QCoro::Task<bool> usable();
    // Downloads the file, replacing the one there; throws with the reason on failure.
    QCoro::Task<void> fetch(Request::Progress onProgress);

    // The refresh button's press: a notice while running or after success, else
    // a new download.
    Q_INVOKABLE void downloadMMDB();
    // The settings screen opens: its button starts idle.
    Q_INVOKABLE void screenOpened();

signals:
    void progressChanged();

private:
    QCoro::Task<void> refresh();
    void setProgress(double progress);

    AppConfig& _appConfig;
    Request& _request;
    Notices& _notices;
    double _progress = 0;
    bool _running = false;
    // Which opening of the settings screen is shown, and which one started the
    // running download.
    int _visit = 0;
    int _runningVisit = 0;
};

} // namespace pelora
