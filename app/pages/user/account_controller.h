#pragma once

#include "pages/user/user_controller.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace pelora {

class Auth;
class Notices;
class Router;

// The actions of the login and registration screens. Each screen makes its own;
// the account operations show their own notices and navigate on success.
class AccountController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by UserModule")
    // True while a login or registration runs; a second one waits for its end.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    AccountController(UserController user, std::function<Auth()> makeAuth, Router& router,
                      Notices& notices, QObject* parent = nullptr);

    // What the login screen does on opening: the notice when no service address
    // answered at start-up, otherwise the restore of the saved session, which
    // replaces the screen by the home screen when it succeeds.
    Q_INVOKABLE void restoreSession();
    Q_INVOKABLE void login(const QString& email, const QString& password);
    Q_INVOKABLE void reg(const QString& email, const QString& password,
                         const QString& repeatPassword, const QString& code);
    // "login" or "reg".
    Q_INVOKABLE void redirect(const QString& target);
    Q_INVOKABLE void launchKf();

    bool busy() const { return _busy; }
    void setBusy(bool busy);

signals:
    void busyChanged();

private:
    UserController _user;
    std::function<Auth()> _makeAuth;
    Router& _router;
    Notices& _notices;
    bool _busy = false;
};

} // namespace pelora
