#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

namespace pelora {

// Binding of the core library's four C exports. Each symbol is looked up on the
// first call of its function, so a library missing one export still opens.
class Vortan {
public:
    explicit Vortan(void* handle) : _handle(handle) {}

    bool setHomeDir(const QString& directory);
    bool verifyMMDB(const QString& path);
    QString startRust(const QString& address);
    bool startService();

private:
    using PathFunction = unsigned char (*)(const char*);
    using StartRustFunction = char* (*)(const char*);
    using StartServiceFunction = unsigned char (*)();

    template <typename Function> Function resolve(const char* name, Function& slot);
    bool callWithText(const char* name, PathFunction& slot, const QString& text);

    void* _handle;
    PathFunction _setHomeDir = nullptr;
    PathFunction _verifyMMDB = nullptr;
    StartRustFunction _startRust = nullptr;
    StartServiceFunction _startService = nullptr;
};

// The facade the rest of the program calls. The native calls run synchronously
// on the caller's thread; the tasks complete with their results.
class CoreControl {
public:
    CoreControl() = delete;

    static const char* libraryFileName();

    static QCoro::Task<void> init();
    static QCoro::Task<bool> setHomeDir(QString directory);
    static QCoro::Task<bool> verifyMMDB(QString path);
    // Writes a fresh controller secret into config.yaml and sets
    // Constants::rustSecret before the core starts its controller.
    static QCoro::Task<QString> startRust(QString address);
    static QCoro::Task<bool> startService();

private:
    static Vortan& vortan();
    static std::unique_ptr<Vortan> _vortan;
};

} // namespace pelora
