#include "utils/delayed_reaction.h"

namespace pelora {

DelayedTrigger::DelayedTrigger(std::chrono::milliseconds delay, std::function<void()> onFire,
                               QObject* parent)
    : QObject(parent), _onFire(std::move(onFire)) {
    _timer.setSingleShot(true);
    _timer.setInterval(delay);
    connect(&_timer, &QTimer::timeout, this, [this] { _onFire(); });
}

void DelayedTrigger::poke() {
    if (!_timer.isActive())
        _timer.start();
}

} // namespace pelora
