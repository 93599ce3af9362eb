#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QString>
#include <exception>
#include <optional>
#include <type_traits>

namespace pelora::test {

namespace detail {
template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task,
                        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>& result,
                        std::exception_ptr& failure, bool& done, QEventLoop& loop) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            result = true;
        } else {
            result = co_await task;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    done = true;
    loop.quit();
}
} // namespace detail

// Runs a task to its end on a nested event loop and gives its result, or
// rethrows what it threw (QCoro::waitFor would hang on an exception).
template <typename T> T runTask(QCoro::Task<T> task) {
    QEventLoop loop;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr failure;
    bool done = false;
    detail::drive(std::move(task), result, failure, done, loop);
    if (!done)
        loop.exec();
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// The message of what a task threw; empty when it did not throw.
template <typename T> QString failureOf(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

} // namespace pelora::test
