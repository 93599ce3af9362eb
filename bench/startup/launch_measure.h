#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace pelora::bench {

// A program to start, with its environment; it prints "first-frame" on stdout
// once the frame that counts is out.
struct Launch {
    QString program;
    QStringList arguments;
    QProcessEnvironment environment;
};

struct Measurement {
    double firstFrameMs = 0;
    double settledRssMb = 0;
};

// pelora-service on a free loopback port, stopped with this object.
class LocalService {
public:
    explicit LocalService(const QString& dataDir);
    ~LocalService();
    QString baseUrl() const { return _baseUrl; }

private:
    QProcess _process;
    QString _baseUrl;
};

// pelora against the service, with its own home, offscreen.
Launch clientLaunch(const QString& serviceUrl, const QString& home);
// The bare window, offscreen.
Launch bareWindowLaunch(const QString& home);

// Starts the program, times it to its first frame, waits until its resident
// memory stops changing and ends it. Throws when it does not get that far.
Measurement measure(const Launch& launch);

} // namespace pelora::bench
