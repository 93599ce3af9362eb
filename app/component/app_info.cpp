/*
 * Answers the QML screens from values held in Constants and deployment. The getters read them at
 * the moment of the call and cache nothing, so bound views pick up a changed value after refresh()
 * has emitted changed.
 */
#include "component/app_info.h"

#include "utils/constants.h"
#include "utils/deployment.h"

#include <QDebug>
#include <QDesktopServices>
#include <QQmlEngine>
#include <QUrl>

namespace pelora {

AppInfo* AppInfo::create(QQmlEngine*, QJSEngine*) {
    return new AppInfo;
}

QString AppInfo::appName() const {
    return Constants::appName;
}

QString AppInfo::website() const {
    return Constants::website;
}

QString AppInfo::siteUrl() const {
    return Constants::siteUrl;
}

QString AppInfo::backupUrl() const {
    return deployment::backupPageUrl();
}

void AppInfo::openUrl(const QString& url) {
    if (!QDesktopServices::openUrl(QUrl(url)))
        qDebug().noquote() << "cannot open" << url;
}

} // namespace pelora
