#pragma once

#include <QCoro/QCoroTask>

namespace pelora {

// Lets a started task run to its end with nobody waiting for it: a task that goes
// out of scope while suspended keeps running and frees itself when it finishes.
template <typename T> void detach(QCoro::Task<T> task) {
    Q_UNUSED(task)
}

} // namespace pelora
