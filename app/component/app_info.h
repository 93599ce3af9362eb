#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace pelora {

// The start-up values the screens show (Constants), for QML.
class AppInfo : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString appName READ appName NOTIFY changed)
    Q_PROPERTY(QString website READ website NOTIFY changed)
    Q_PROPERTY(QString siteUrl READ siteUrl NOTIFY changed)
    Q_PROPERTY(QString backupUrl READ backupUrl NOTIFY changed)

public:
    static AppInfo* create(QQmlEngine*, QJSEngine*);

    QString appName() const;
    QString website() const;
    QString siteUrl() const;
    QString backupUrl() const;

    // Opens an address in the default browser; failures go to the debug log only.
    Q_INVOKABLE static void openUrl(const QString& url);

    // Tells the views that the base information changed.
    void refresh() { emit changed(); }

signals:
    void changed();
};

} // namespace pelora
