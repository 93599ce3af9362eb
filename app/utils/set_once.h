#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace pelora {

// A process-wide value fixed once during start-up. Reading it before it is set,
// or setting it twice, is a programming error and throws.
template <typename T> class SetOnce {
public:
    explicit SetOnce(const char* name) : _name(name) {}

    const T& get() const {
        if (!_value)
            throw std::logic_error(std::string(_name) + " read before it was set");
        return *_value;
    }
    void set(T value) {
        if (_value)
            throw std::logic_error(std::string(_name) + " set twice");
        _value = std::move(value);
    }
    bool isSet() const { return _value.has_value(); }
    // Test processes that run start-up more than once start from a clean slate.
    void resetForTests() { _value.reset(); }

    operator const T&() const { return get(); }

private:
    const char* _name;
    std::optional<T> _value;
};

} // namespace pelora
