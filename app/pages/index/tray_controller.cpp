/*
 * Builds the tray menu from the system proxy state and the core's mode, and turns clicks on it
 * into calls on the two configs. Each item starts handleClick as a detached coroutine with its
 * key, while the configs' change signals lead back to _menuReset, which draws a whole new menu.
 * _drawnProxy and _drawnMode hold what the current menu shows, so a click that changes nothing can
 * be drawn back. init() connects the signals before the first drawing; dispose() cuts them and
 * makes later clicks do nothing.
 */
#include "pages/index/tray_controller.h"

#include "source/app_config.h"
#include "source/core_config.h"
#include "utils/detached_task.h"

#include <QDebug>
#include <QIcon>

namespace pelora {

TrayController::TrayController(AppConfig& appConfig, CoreConfig& coreConfig, QObject* parent)
    : QObject(parent), _appConfig(appConfig), _coreConfig(coreConfig) {}

TrayController::~TrayController() {
    // The menu must go before the icon that shows it.
    _icon.setContextMenu(nullptr);
}

void TrayController::init() {
    if (_initialised)
        return;
    _initialised = true;
    _reactions << connect(&_appConfig, &AppConfig::systemProxyChanged, this,
                          [this] { _menuReset(_appConfig.systemProxy(), currentMode()); });
    // The signal covers the whole core config, so the menu is rebuilt only when the mode differs
    // from the drawn one.
    _reactions << connect(&_coreConfig, &CoreConfig::vortanChanged, this, [this] {
        const Mode mode = currentMode();
        if (mode != _drawnMode)
            _menuReset(_appConfig.systemProxy(), mode);
    });
    // Its own colours: a plain pixmap, never a template the platform recolours.
    _icon.setIcon(QIcon(QStringLiteral(":/Pelora/assets/logo_64.png")));
    _menuReset(_appConfig.systemProxy(), currentMode());
    _icon.show();
}

// The menu stays in place, so _disposed is what stops its clicks; a click already past that check
// runs on. Once init() has run, calling it again after this does not reconnect, as _initialised
// stays true.
void TrayController::dispose() {
    _disposed = true;
    for (const QMetaObject::Connection& reaction : std::as_const(_reactions))
        disconnect(reaction);
    _reactions.clear();
}

// A core config that names no mode is shown as Rule, which is also the initial _drawnMode.
Mode TrayController::currentMode() const {
    return _coreConfig.vortan().mode.value_or(Mode::Rule);
}

void TrayController::addCheckItem(QMenu& menu, const QString& key, const QString& label,
                                  bool checked) {
    QAction* action = menu.addAction(label);
    action->setObjectName(key);
    action->setCheckable(true);
    action->setChecked(checked);
    // Qt flips a checkable action before it emits triggered, so the mark from before the click is
    // captured here instead of being read from the action.
    connect(action, &QAction::triggered, this, [this, key, checked] {
        startDetached(handleClick(key, checked), QStringLiteral("the tray's ") + key);
    });
}

void TrayController::_menuReset(bool proxy, Mode mode) {
    _drawnProxy = proxy;
    _drawnMode = mode;
    auto menu = std::make_unique<QMenu>();
    QAction* show = menu->addAction(QStringLiteral("显示窗口"));
    show->setObjectName(QStringLiteral("show_window"));
    connect(show, &QAction::triggered, this, [this] {
        startDetached(handleClick(QStringLiteral("show_window"), false),
                      QStringLiteral("the tray's show_window"));
    });
    menu->addSeparator();
    addCheckItem(*menu, QStringLiteral("proxy"), QStringLiteral("代理"), proxy);
    QMenu* modes = menu->addMenu(QStringLiteral("模式"));
    modes->setObjectName(QStringLiteral("mode"));
    // The name serves as both label and key, which lets handleClick turn the key back into a Mode
    // with enumFromName.
    for (const std::string_view name : EnumNames<Mode>::names) {
        const QString text = QString::fromLatin1(name.data(), qsizetype(name.size()));
        addCheckItem(*modes, text, text, enumFromName<Mode>(name) == mode);
    }
    QAction* exit = menu->addAction(QStringLiteral("退出"));
    exit->setObjectName(QStringLiteral("exit_app"));
    connect(exit, &QAction::triggered, this, [this] {
        startDetached(handleClick(QStringLiteral("exit_app"), false),
                      QStringLiteral("the tray's exit_app"));
    });

    // The icon gets the new menu before the old one is given up, so it never shows a menu that is
    // due for deletion. release() empties _menu, so the move below has nothing left to delete on
    // the spot.
    _icon.setContextMenu(menu.get());
    // The old menu may be the one whose click led here: delete it later.
    if (_menu)
        _menu.release()->deleteLater();
    _menu = std::move(menu);
}

// The key is taken by value because the coroutine can outlive the caller's string.
QCoro::Task<void> TrayController::handleClick(QString key, bool wasChecked) {
    if (_disposed)
        co_return;
    if (key == QStringLiteral("show_window")) {
        emit showWindowRequested();
    } else if (key == QStringLiteral("proxy")) {
        // The object may be destroyed during the wait, so gone() is asked before any member is
        // used again. A successful switch draws nothing here and leaves that to the
        // systemProxyChanged reaction.
        const SelfGuard self(this);
        bool switched = true;
        try {
            if (wasChecked)
                co_await _appConfig.closeProxy();
            else
                co_await _appConfig.openProxy();
        } catch (const std::exception& error) {
            switched = false;
            qDebug().noquote() << "tray proxy switch failed:" << error.what();
        }
        // The click has already moved the item's mark: put it back as it was.
        if (!switched && !self.gone())
            _menuReset(_drawnProxy, _drawnMode);
    } else if (key == QStringLiteral("exit_app")) {
        co_await exitApp();
    } else if (const std::optional<Mode> mode = enumFromName<Mode>(key.toStdString())) {
        // Read before setState, whose change signal can redraw the menu and move _drawnMode;
        // compared afterwards, a real change could look like a repeated choice.
        const Mode before = _drawnMode;
        ConfigChanges changes;
        changes.mode = *mode;
        _coreConfig.setState(changes);
        // Choosing the mode already in force changes no value, but the click
        // has taken its mark away.
        if (*mode == before)
            _menuReset(_drawnProxy, _drawnMode);
    }
}

QCoro::Task<void> TrayController::exitApp() {
    const SelfGuard self(this);
    try {
        // A failure here is only logged, so a proxy that cannot be cleared does not keep the
        // program from ending.
        co_await _appConfig.closeProxy();
    } catch (const std::exception& error) {
        qDebug().noquote() << "clearing the system proxy before exit failed:" << error.what();
    }
    if (!self.gone())
        emit exitRequested();
}

} // namespace pelora
