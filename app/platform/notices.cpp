/*
 * Announces notices by signal and keeps their actions until they are asked for. show() numbers
 * each notice and sends the number along; triggerAction() finds the action by that number.
 */
#include "platform/notices.h"

#include "module_object.h"

#include <QDebug>

namespace pelora {

void Notices::show(const QString& text) {
    show(text, QString(), {});
}

void Notices::show(const QString& text, const QString& actionLabel, std::function<void()> action) {
    const int id = _nextId++;
    // Stored before the signal goes out, so that a receiver triggering it at once finds it.
    if (action)
        _actions.emplace(id, std::move(action));
    qDebug().noquote() << "notice:" << text;
    emit noticeShown(id, text, actionLabel);
}

void Notices::triggerAction(int id) {
    const auto found = _actions.find(id);
    if (found == _actions.end())
        return;
    const auto action = std::move(found->second);
    // Erased before it runs: the action may show new notices or trigger the same id again without
    // running twice.
    _actions.erase(found);
    action();
}

Notices* AppNoticesSingleton::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::notices);
}

} // namespace pelora
