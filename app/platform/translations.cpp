/*
 * Loads Qt's own Chinese translation once and makes Chinese the default locale. The application
 * object must exist first, since it becomes the translator's parent.
 */
#include "platform/translations.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace pelora {

bool installToolkitTranslations() {
    // Only success is remembered, so a call after a failure tries again.
    static bool installed = false;
    if (installed)
        return true;
    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    // This is set before loading, so it stays in effect even when the translation is missing.
    QLocale::setDefault(chinese);
    auto* translator = new QTranslator(QCoreApplication::instance());
    // The name is joined from "qt", "_" and the locale, as in qt_zh_CN.qm.
    const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // "qt" gathers the toolkit's modules: qtbase's dialogs and qtdeclarative's controls.
    if (!translator->load(chinese, QStringLiteral("qt"), QStringLiteral("_"), directory)) {
        qWarning().noquote() << "no Chinese translation of Qt in" << directory;
        delete translator;
        return false;
    }
    installed = QCoreApplication::installTranslator(translator);
    return installed;
}

} // namespace pelora
