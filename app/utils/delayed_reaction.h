#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace pelora {

// The timer half of a delayed reaction: the first poke arms a single-shot timer,
// pokes while it runs are absorbed, and the callback runs once when it fires.
class DelayedTrigger : public QObject {
    Q_OBJECT
public:
    DelayedTrigger(std::chrono::milliseconds delay, std::function<void()> onFire,
                   QObject* parent = nullptr);

    void poke();
    bool pending() const { return _timer.isActive(); }

private:
    QTimer _timer;
    std::function<void()> _onFire;
};

// Runs an effect a fixed delay after the first change of a burst, once, with the
// value current when the timer fires, and only when that value differs from the
// last one the reaction saw. Installing it does not run the effect.
template <typename T> class DelayedReaction {
public:
    using Read = std::function<T()>;
    using Effect = std::function<void(const T&)>;
    using Same = std::function<bool(const T&, const T&)>;

    DelayedReaction(std::chrono::milliseconds delay, Read read, Effect effect,
                    Same same = std::equal_to<T>{})
        : _read(std::move(read)), _effect(std::move(effect)), _same(std::move(same)),
          _lastSeen(_read()), _trigger(delay, [this] { fire(); }) {}

    DelayedReaction(const DelayedReaction&) = delete;
    DelayedReaction& operator=(const DelayedReaction&) = delete;

    // Tell the reaction that the observed value may have changed.
    void changed() { _trigger.poke(); }
    bool pending() const { return _trigger.pending(); }

private:
    void fire() {
        T current = _read();
        if (_same(current, _lastSeen))
            return;
        _lastSeen = current;
        _effect(current);
    }

    Read _read;
    Effect _effect;
    Same _same;
    T _lastSeen;
    DelayedTrigger _trigger;
};

} // namespace pelora
