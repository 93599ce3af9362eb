#include "utils/delayed_reaction.h"

namespace pelora {

DelayedTrigger::DelayedTrigger(std::chrono::milliseconds delay, std::function<void()> onFire,
                               QObject* parent)
    : QObject(parent), _onFire(std::move(onFire)) {
    _timer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the delay is a promise to the user.
    _timer.setTimerType(Qt::PreciseTimer);
    _timer.setInterval(delay);
    connect(&_timer, &QTimer::timeout, this, [this] { _onFire(); });
}

void DelayedTrigger::poke() {
    if (!_timer.isActive())
        _timer.start();
}

} // namespace pelora
