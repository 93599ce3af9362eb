#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QStringList>
#include <memory>

namespace pelora {

// One running client per user. The first start holds a lock file and listens on
// a local socket, both in the user's runtime directory; a later start hands its
// arguments over that socket and ends before it touches any of the user's files.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Claim {
        // This process is the one instance and now listens for later starts.
        First,
        // A running instance took the arguments; this process should end.
        HandedOver,
    };

    // The lock and the socket live in `runtimeDirectory`, created when missing.
    explicit SingleInstance(QString runtimeDirectory, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Throws std::runtime_error when neither claiming nor handing over works, for
    // example when the running instance no longer answers.
    Claim claim(const QStringList& arguments);

    // The user's runtime directory, from the platform.
    static QString defaultRuntimeDirectory();

signals:
    // The arguments of a later start, its program name left out.
    void argumentsReceived(const QStringList& arguments);

private:
    void listen();
    bool handOver(const QStringList& arguments);
    void receive(class QLocalSocket* connection);

    const QString _directory;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer _server;
};

} // namespace pelora
