#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace pelora {

class AppConfig;
class Notices;
class Request;
class Router;

// Imports the subscriptions that links of the program's URL scheme name: the
// download, the new profile in the settings, the notice, then the user centre.
class LinkImport : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by IndexModule")
    // True while a download runs; the main view covers itself meanwhile.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    // Every import ends at `finalLocation`.
    LinkImport(Request& request, AppConfig& appConfig, Notices& notices, Router& router,
               QString finalLocation, QObject* parent = nullptr);

    bool busy() const { return _running > 0; }
    QCoro::Task<void> importLink(QString link);

signals:
    void busyChanged();

private:
    void setRunning(int delta);

    Request& _request;
    AppConfig& _appConfig;
    Notices& _notices;
    Router& _router;
    const QString _finalLocation;
    int _running = 0;
};

} // namespace pelora
