#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace pelora {

// Turns SIGTERM and SIGINT into a Qt signal on the event loop, so that the
// program can end the way its own "退出" does instead of dying mid-step.
// One per process.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void received(int signalNumber);

private:
    std::unique_ptr<QSocketNotifier> _notifier;
};

} // namespace pelora
