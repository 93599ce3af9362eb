#pragma once

#include "bean/stream_records.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace pelora {

class Request;
class StreamSubscription;

// The drawer's traffic rate: subscribed to the core's traffic stream from its
// creation until dispose() or its end.
class TrafficRate : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by IndexModule")
    Q_PROPERTY(qint64 up READ up NOTIFY rateChanged)
    Q_PROPERTY(qint64 down READ down NOTIFY rateChanged)
    Q_PROPERTY(QString upText READ upText NOTIFY rateChanged)
    Q_PROPERTY(QString downText READ downText NOTIFY rateChanged)
    Q_PROPERTY(bool subscribed READ subscribed NOTIFY subscribedChanged)

public:
    explicit TrafficRate(Request& request, QObject* parent = nullptr);
    ~TrafficRate() override;

    qint64 up() const { return _rate.up; }
    qint64 down() const { return _rate.down; }
    // "↑ " + rate + "/s" style parts: the formatted rates.
    QString upText() const;
    QString downText() const;
    bool subscribed() const { return bool(_subscription); }

    // Stores a rate as the stream delivers it.
    void setRate(const NetSpeed& rate);
    // Ends the subscription; the rate keeps its last value.
    Q_INVOKABLE void dispose();

signals:
    void rateChanged();
    void subscribedChanged();

private:
    NetSpeed _rate;
    std::unique_ptr<StreamSubscription> _subscription;
};

} // namespace pelora
