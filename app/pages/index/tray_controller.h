#pragma once

#include "bean/type_enum.h"

#include <QCoro/QCoroTask>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <memory>

namespace pelora {

class AppConfig;
class CoreConfig;

// The tray icon and its menu: show the window, switch the system proxy, change
// the core's mode, end the program. The menu mirrors AppConfig.systemProxy and
// the core's mode whoever changes them.
class TrayController : public QObject {
    Q_OBJECT

public:
    TrayController(AppConfig& appConfig, CoreConfig& coreConfig, QObject* parent = nullptr);
    ~TrayController() override;

    // Shows the icon with its menu and starts following the two values; once.
    void init();
    // Stops following the values and the menu's clicks; the icon stays.
    void dispose();

    // A click on the menu item with this key; `wasChecked` is its mark before it.
    QCoro::Task<void> handleClick(QString key, bool wasChecked);
    // "退出": clears the system proxy whatever happens, then asks to end.
    QCoro::Task<void> exitApp();

    QSystemTrayIcon& icon() { return _icon; }
    QMenu* menu() const { return _menu.get(); }

signals:
    void showWindowRequested();
    // The system proxy has been cleared, or clearing it failed: end now.
    void exitRequested();

private:
    void _menuReset(bool proxy, Mode mode);
    Mode currentMode() const;
    void addCheckItem(QMenu& menu, const QString& key, const QString& label, bool checked);

    AppConfig& _appConfig;
    CoreConfig& _coreConfig;
    QSystemTrayIcon _icon;
    std::unique_ptr<QMenu> _menu;
    bool _drawnProxy = false;
    Mode _drawnMode = Mode::Rule;
    bool _initialised = false;
    bool _disposed = false;
    QList<QMetaObject::Connection> _reactions;
};

} // namespace pelora
