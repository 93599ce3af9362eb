#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

namespace pelora {

// What the client keeps of an accepted HTTP response.
struct HttpResponse {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first header of that name (case-insensitive), or a null array.
    QByteArray header(const QByteArray& name) const {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
    bool hasHeader(const QByteArray& name) const { return !header(name).isNull(); }
};

} // namespace pelora
