#pragma once

#include <QString>
#include <exception>
#include <stdexcept>

namespace pelora {

// What went wrong, in the terms a user can act on.
enum class FailureKind {
    Refused,
    TimedOut,
    NameNotFound,
    Tls,
    HttpStatus,
    FileNotWritable,
    InvalidData,
    // A network failure of any other sort, such as a connection that broke off.
    Network,
    Other,
};

// A failure that knows its kind; the message is the technical detail.
class KindedFailure : public std::runtime_error {
public:
    KindedFailure(FailureKind kind, const QString& detail, int status = 0)
        : std::runtime_error(detail.toStdString()), _kind(kind), _status(status) {}

    FailureKind kind() const { return _kind; }
    // The HTTP status of a HttpStatus failure, otherwise 0.
    int status() const { return _status; }

private:
    FailureKind _kind;
    int _status;
};

// The short Chinese text of a kind; `status` fills in the HTTP status.
QString failureText(FailureKind kind, int status = 0);

// The kind of any failure: its own when it knows it, InvalidData for a record
// that did not map, Other for the rest.
FailureKind failureKindOf(const std::exception& error);

// What the user is shown for a failure: the Chinese text with the technical
// detail in brackets. A message meant for the user is shown as it stands.
QString describeFailure(const std::exception& error);

} // namespace pelora
