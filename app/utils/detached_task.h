#pragma once

// How asynchronous work stays safe after the screen that started it closes:
// - what a module owns (stores, the router, the notices, services) outlives every
//   controller, so work holds it by plain reference and never checks it;
// - the controller itself (a page's child, deleted with the page at any await) is
//   held as a SelfGuard and asked `gone()` after each co_await before it is
//   touched again; the same holds for a module's service whose work may still
//   be under way when the program ends;
// - work nobody waits for is started with startDetached.

#include <QCoro/QCoroTask>
#include <QDebug>
#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <type_traits>

namespace pelora {

// The object a task works for, which may be deleted while the task awaits.
template <typename Self> class SelfGuard {
    static_assert(std::is_base_of_v<QObject, Self>, "only a QObject can tell that it is gone");

public:
    explicit SelfGuard(Self* self) : _self(self) {}

    bool gone() const { return _self.isNull(); }
    Self* operator->() const { return _self.data(); }

private:
    QPointer<Self> _self;
};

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
