#include "core_control.h"

#include "bean/config.h"
#include "utils/constants.h"

#include <QRandomGenerator>
#include <dlfcn.h>
#include <stdexcept>
#include <string>

namespace pelora {

std::unique_ptr<Vortan> CoreControl::_vortan;

template <typename Function> Function Vortan::resolve(const char* name, Function& slot) {
    if (!slot) {
        void* symbol = dlsym(_handle, name);
        if (!symbol)
            throw std::runtime_error(std::string("the core library has no export ") + name);
        slot = reinterpret_cast<Function>(symbol);
    }
    return slot;
}

// The core copies what it keeps, so the UTF-8 buffer lives only for the call.
bool Vortan::callWithText(const char* name, PathFunction& slot, const QString& text) {
    const PathFunction function = resolve(name, slot);
    const QByteArray utf8 = text.toUtf8();
    return function(utf8.constData()) == 1;
}

bool Vortan::setHomeDir(const QString& directory) {
    return callWithText("SetHomeDir", _setHomeDir, directory);
}

bool Vortan::verifyMMDB(const QString& path) {
    return callWithText("VerifyMMDB", _verifyMMDB, path);
}

QString Vortan::startRust(const QString& address) {
    const StartRustFunction function = resolve("StartRust", _startRust);
    const QByteArray utf8 = address.toUtf8();
    const char* result = function(utf8.constData());
    if (!result)
        throw std::runtime_error("the core could not start its controller on " +
                                 address.toStdString());
    return QString::fromUtf8(result);
}

bool Vortan::startService() {
    return resolve("StartService", _startService)() == 1;
}

const char* CoreControl::libraryFileName() {
#ifdef __APPLE__
    return "libvortan.dylib";
#else
    return "libvortan.so";
#endif
}

// Opened by file name: the run path of this library (its own folder) finds the
// core beside it in the build tree and in an installed layout alike.
QCoro::Task<void> CoreControl::init() {
    if (_vortan)
        throw std::logic_error("CoreControl.init called twice");
    void* handle = dlopen(libraryFileName(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        throw std::runtime_error(std::string("cannot open the core library: ") + dlerror());
    _vortan = std::make_unique<Vortan>(handle);
    co_return;
}

Vortan& CoreControl::vortan() {
    if (!_vortan)
        throw std::logic_error("CoreControl used before init");
    return *_vortan;
}

QCoro::Task<bool> CoreControl::setHomeDir(QString directory) {
    co_return vortan().setHomeDir(directory);
}

QCoro::Task<bool> CoreControl::verifyMMDB(QString path) {
    co_return vortan().verifyMMDB(path);
}

// Any process of another user could otherwise drive the controller: the core
// takes the secret from config.yaml, which only this user can read, and the
// controller client sends it back with every request.
QCoro::Task<QString> CoreControl::startRust(QString address) {
    QByteArray random(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()),
                                          random.size() / sizeof(quint32));
    const QString secret = QString::fromLatin1(random.toHex());
    Config::saveControllerSecret(secret);
    Constants::rustSecret.set(secret);
    co_return vortan().startRust(address);
}

QCoro::Task<bool> CoreControl::startService() {
    co_return vortan().startService();
}

} // namespace pelora
