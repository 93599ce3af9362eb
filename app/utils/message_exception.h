#pragma once

#include <QString>
#include <stdexcept>

namespace pelora {

// An error whose message is meant for the user: whoever catches it shows the
// message in a transient notice.
class MessageException : public std::runtime_error {
public:
    explicit MessageException(const QString& message)
        : std::runtime_error(message.toStdString()), _message(message) {}

    const QString& message() const { return _message; }

private:
    QString _message;
};

} // namespace pelora
