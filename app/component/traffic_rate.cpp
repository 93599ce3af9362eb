/*
 * Feeds the drawer from the core's traffic stream: the callback given to the subscription passes
 * rates to setRate, which stores and announces a changed one, and the text getters format the
 * stored rate on demand.
 */
#include "component/traffic_rate.h"

#include "source/request.h"
#include "source/stream_subscription.h"
#include "utils/dataformat.h"

#include <QDebug>

namespace pelora {

TrafficRate::TrafficRate(Request& request, QObject* parent)
    : QObject(parent),
      _subscription(request.traffic([this](const NetSpeed& rate) { setRate(rate); })) {
    connect(_subscription.get(), &StreamSubscription::errorOccurred, this,
            [](const QString& message) { qDebug().noquote() << "traffic stream:" << message; });
}

// Defined here because unique_ptr needs the complete StreamSubscription to delete it, and the
// header only declares that class.
TrafficRate::~TrafficRate() = default;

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
    // Emitted after the reset, so listeners already read subscribed as false.
    emit subscribedChanged();
}

} // namespace pelora
