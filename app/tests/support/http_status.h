#pragma once

#include <QByteArray>
#include <QString>

namespace pelora::test {

// The status of one request, waited for on this thread's event loop; 0 when no
// answer came within 30 s. `authorization` goes out as the Authorization header
// when not empty, and a `body` as JSON.
int statusOf(const QString& url, const QByteArray& verb = "GET",
             const QByteArray& authorization = {}, const QByteArray& body = {});

} // namespace pelora::test
