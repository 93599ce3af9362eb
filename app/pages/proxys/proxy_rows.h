#pragma once

#include "bean/proxies.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>
#include <vector>

namespace pelora {

// The rows of one tab for its list view: a group's members in the store's order
// and the member in use.
class ProxyRows : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by ProxysController")
    Q_PROPERTY(QString group READ group NOTIFY groupChanged)
    Q_PROPERTY(QString now READ now NOTIFY groupChanged)

public:
    enum Role { NameRole = Qt::UserRole + 1, SubTitleRole, DelayRole, SuffixRole };

    explicit ProxyRows(QObject* parent = nullptr);

    // Replaces the rows. When the same names come in the same order the views
    // keep their delegates and scroll position and only the values change.
    void show(const QString& group, const QString& now, std::vector<ProxieShow> rows);

    const QString& group() const { return _group; }
    const QString& now() const { return _now; }
    const std::vector<ProxieShow>& rows() const { return _rows; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // What a row shows after its name: nothing for no measurement, "..." for a
    // failed one, the milliseconds otherwise.
    static QString delaySuffix(qint64 delay);

signals:
    void groupChanged();

private:
    QString _group;
    QString _now;
    std::vector<ProxieShow> _rows;
};

} // namespace pelora
