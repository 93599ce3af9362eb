#include "component/traffic_rate.h"

#include "source/request.h"
#include "source/stream_subscription.h"
#include "utils/dataformat.h"

#include <QDebug>

namespace pelora {

TrafficRate::TrafficRate(QObject* parent) : QObject(parent) {}

TrafficRate::~TrafficRate() = default;

QObject* TrafficRate::request() const {
    return _request.data();
}

void TrafficRate::setRequest(QObject* request) {
    Request* typed = qobject_cast<Request*>(request);
    if (typed == _request)
        return;
    dispose();
    _request = typed;
    emit requestChanged();
    if (_complete)
        subscribe();
}

QString TrafficRate::upText() const {
    return dataformat(_rate.up);
}

QString TrafficRate::downText() const {
    return dataformat(_rate.down);
}

void TrafficRate::setRate(const NetSpeed& rate) {
    if (rate == _rate)
        return;
    _rate = rate;
    emit rateChanged();
}

void TrafficRate::dispose() {
    if (!_subscription)
        return;
    _subscription->cancel();
    _subscription.reset();
    emit subscribedChanged();
}

void TrafficRate::componentComplete() {
    _complete = true;
    subscribe();
}

void TrafficRate::subscribe() {
    if (!_request || _subscription)
        return;
    _subscription = _request->traffic([this](const NetSpeed& rate) { setRate(rate); });
    connect(_subscription.get(), &StreamSubscription::errorOccurred, this,
            [](const QString& message) { qDebug().noquote() << "traffic stream:" << message; });
    emit subscribedChanged();
}

} // namespace pelora
