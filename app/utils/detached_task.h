#pragma once

#include <QCoro/QCoroTask>
#include <QDebug>
#include <QString>
#include <exception>

namespace pelora {

namespace detail {
template <typename T> QCoro::Task<void> logFailure(QCoro::Task<T> task, QString what) {
    try {
        co_await task;
    } catch (const std::exception& error) {
        qWarning().noquote() << what << "failed:" << error.what();
    } catch (...) {
        qWarning().noquote() << what << "failed";
    }
}
} // namespace detail

// The one way to start a task nobody waits for: it runs to its end on the event
// loop, frees itself, and what it throws goes to the debug log under `what`.
template <typename T> void startDetached(QCoro::Task<T> task, const QString& what) {
    detail::logFailure(std::move(task), what);
}

} // namespace pelora
