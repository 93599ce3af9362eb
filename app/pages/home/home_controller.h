#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace pelora {

class AppConfig;
class CoreConfig;
class Notices;

// The home screen's one-click button and TUN switch. `open` is what the button
// shows: the core's TUN state in TUN mode, the system proxy otherwise.
class HomeController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by HomeModule")
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool open READ idOpen NOTIFY openChanged)
    Q_PROPERTY(bool tunIf READ tunIf NOTIFY tunIfChanged)

public:
    HomeController(AppConfig& appConfig, CoreConfig& coreConfig, Notices& notices,
                   QObject* parent = nullptr);

    bool loading() const { return _loading; }
    bool idOpen() const;
    bool tunIf() const;

    // Switches acceleration on or off; a second call while one runs does nothing.
    Q_INVOKABLE void click();
    // Chooses what the button controls; turns nothing on or off.
    Q_INVOKABLE void changeTun(bool value);
    // Opens the customer-service page in the browser.
    Q_INVOKABLE void launchKf();

    // The toggle itself, for callers that wait for it.
    QCoro::Task<void> toggle();

signals:
    void loadingChanged();
    void openChanged();
    void tunIfChanged();

private:
    void setLoading(bool loading);

    AppConfig& _appConfig;
    CoreConfig& _coreConfig;
    Notices& _notices;
    bool _loading = false;
};

} // namespace pelora
