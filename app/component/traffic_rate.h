#pragma once

#include "bean/stream_records.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <memory>

namespace pelora {

class Request;
class StreamSubscription;

// The drawer's traffic rate: subscribes to the core's traffic stream once the
// request client is given and cancels the subscription when it goes away.
class TrafficRate : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QObject* request READ request WRITE setRequest NOTIFY requestChanged)
    Q_PROPERTY(qint64 up READ up NOTIFY rateChanged)
    Q_PROPERTY(qint64 down READ down NOTIFY rateChanged)
    Q_PROPERTY(QString upText READ upText NOTIFY rateChanged)
    Q_PROPERTY(QString downText READ downText NOTIFY rateChanged)
    Q_PROPERTY(bool subscribed READ subscribed NOTIFY subscribedChanged)

public:
    explicit TrafficRate(QObject* parent = nullptr);
    ~TrafficRate() override;

    QObject* request() const;
    void setRequest(QObject* request);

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

    void classBegin() override {}
    void componentComplete() override;

signals:
    void requestChanged();
    void rateChanged();
    void subscribedChanged();

private:
    void subscribe();

    QPointer<Request> _request;
    bool _complete = false;
    NetSpeed _rate;
    std::unique_ptr<StreamSubscription> _subscription;
};

} // namespace pelora
