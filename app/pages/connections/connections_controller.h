#pragma once

#include "bean/connection_records.h"
#include "pages/connections/connection_rows.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace pelora {

class Notices;
class Request;
class StreamSubscription;

// The connections screen: follows the core's connection stream while active,
// works out each connection's rates, filters and orders the rows, and closes
// connections. Inactive, it holds no subscription at all.
class ConnectionsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by ConnectionsModule")
    Q_PROPERTY(pelora::ConnectionRows* rows READ rows CONSTANT)
    // Whether the screen is on show; only then is the stream open.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool subscribed READ subscribed NOTIFY subscribedChanged)
    // Rows whose destination, route or source holds this text (any case).
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    // The position in sortNames: 0 rate, 1 total, 2 start.
    Q_PROPERTY(int sortKey READ sortKey WRITE setSortKey NOTIFY sortKeyChanged)
    Q_PROPERTY(QStringList sortNames READ sortNames CONSTANT)
    // All live connections, whatever the search shows.
    Q_PROPERTY(int total READ total NOTIFY listChanged)
    Q_PROPERTY(QString totalsText READ totalsText NOTIFY listChanged)

public:
    enum SortKey { ByRate, ByTotal, ByStart };

    ConnectionsController(Request& request, Notices& notices, QObject* parent = nullptr);
    ~ConnectionsController() override;

    ConnectionRows* rows() { return &_rows; }
    bool active() const { return _active; }
    void setActive(bool active);
    bool subscribed() const { return bool(_subscription); }
    QString search() const { return _search; }
    void setSearch(const QString& search);
    int sortKey() const { return _sortKey; }
    void setSortKey(int key);
    QStringList sortNames() const;
    int total() const { return int(_latest.connections.size()); }
    QString totalsText() const;

    // Takes a new list from the core; `elapsedMs` since the previous one, for rates.
    void apply(const ConnectionsSnapshot& snapshot, qint64 elapsedMs);

    Q_INVOKABLE void close(const QString& id);
    Q_INVOKABLE void closeAll();

signals:
    void activeChanged();
    void subscribedChanged();
    void searchChanged();
    void sortKeyChanged();
    void listChanged();

private:
    struct Counts {
        qint64 upload = 0;
        qint64 download = 0;
    };

    void subscribe();
    void unsubscribe();
    void refreshRows();
    QCoro::Task<void> closeAndReport(QString id);
    QCoro::Task<void> closeAllAndReport();

    Request& _request;
    Notices& _notices;
    ConnectionRows _rows;
    std::unique_ptr<StreamSubscription> _subscription;
    QElapsedTimer _sinceLast;
    bool _active = false;
    QString _search;
    int _sortKey = ByRate;
    ConnectionsSnapshot _latest;
    QHash<QString, Counts> _previous;
    QHash<QString, Counts> _rates;
};

} // namespace pelora
