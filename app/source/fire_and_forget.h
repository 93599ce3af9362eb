#pragma once

#include <QCoro/QCoroTask>
#include <QDebug>
#include <QString>
#include <exception>

namespace pelora {

namespace detail {
template <typename T> QCoro::Task<void> reportFailure(QCoro::Task<T> task, QString what) {
    try {
        co_await task;
    } catch (const std::exception& error) {
        qWarning().noquote() << what << "failed:" << error.what();
    }
}
} // namespace detail

// Lets a started task finish with nobody waiting for it; a failure goes to the
// debug log only. The task frees itself when it ends.
template <typename T> void fireAndForget(QCoro::Task<T> task, const QString& what) {
    detail::reportFailure(std::move(task), what);
}

} // namespace pelora
