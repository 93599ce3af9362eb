#pragma once

#include "bean/config.h"
#include "bean/connection_records.h"
#include "bean/profile.h"
#include "bean/proxies.h"
#include "bean/stream_records.h"
#include "source/http_response.h"
#include "source/stream_subscription.h"

#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqml.h>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QJSEngine;
class QNetworkReply;
class QQmlEngine;

namespace pelora {

// The core's settings answer: the settings record and, when the core could not
// turn TUN on as last asked, its reason.
struct CoreSettings {
    std::optional<Config> config;
    QString tunError;
};

// The client of the core's controller (HTTP and WebSocket at Constants::rustAddr)
// and of file downloads. Every operation throws on failure: RequestError for
// HTTP, connection and time-out failures, RecordMappingError for a body that
// does not map to its record.
class Request : public QObject {
    Q_OBJECT
public:
    using Progress = std::function<void(qint64 received, qint64 total)>;
    using Clock = std::chrono::milliseconds;

    static constexpr Clock connectLimit{3000};
    static constexpr Clock controllerReceiveLimit{5000};
    static constexpr Clock downloadReceiveLimit{30000};
    static constexpr int delayTestTimeout = 2900;

    // Reads Constants::rustAddr; create it only after the core's controller runs.
    explicit Request(QObject* parent = nullptr);

    QCoro::Task<HttpResponse> hello();
    QCoro::Task<std::optional<Config>> getConfigs();
    QCoro::Task<CoreSettings> getCoreSettings();
    // True only when the core answers 204.
    QCoro::Task<bool> patchConfigs(Config config);
    QCoro::Task<bool> changeConfig(QString path);
    QCoro::Task<std::optional<Proxies>> getProxies();
    QCoro::Task<bool> changeProxy(QString group, QString name);
    QCoro::Task<std::optional<qint64>> getProxyDelay(QString name, QString url);
    // Tests all `names` at once in one request, each with the same limit as a
    // single test; every result is the delay or 0 when its test failed.
    QCoro::Task<std::map<QString, qint64>> getProxyDelays(QStringList names, QString url);

    // Looks at a successful response before its body replaces the file; what it
    // throws fails the download.
    using Acceptance = std::function<void(const HttpResponse& response)>;
    // The core's live connections; closing ends both legs of a connection at once.
    QCoro::Task<ConnectionsSnapshot> getConnections();
    QCoro::Task<bool> closeConnection(QString id);
    QCoro::Task<bool> closeAllConnections();

    // Streams the body of an http(s) URL into a temporary file beside `path` and
    // renames it over `path` only when the download succeeded and `accept` took
    // it; on failure the old file stays. `total` is -1 without content-length or
    // for a compressed body.
    QCoro::Task<HttpResponse> downFile(QString path, QUrl url, Progress onReceiveProgress = {},
                                       Acceptance accept = {});

    // Downloads a subscription profile into `directory` and fills in its name,
    // traffic record, update interval, time and file name. Headers that cannot
    // be read fail it before the file is written.
    QCoro::Task<ProfileURL> getSubscribe(ProfileURL profile, QString directory,
                                         std::optional<QString> filename = std::nullopt);

    // Live streams; the returned object owns the connection. A traffic message
    // that is JSON null counts as a zero rate; a null log message is skipped.
    std::unique_ptr<StreamSubscription> traffic(std::function<void(const NetSpeed&)> onRecord);
    std::unique_ptr<StreamSubscription> logs(LogLevel level,
                                             std::function<void(const LogData&)> onRecord);
    // The whole list of live connections, once a second.
    std::unique_ptr<StreamSubscription>
    connections(std::function<void(const ConnectionsSnapshot&)> onRecord);

private:
    QUrl controllerUrl(const QString& path, const QList<QPair<QString, QString>>& query = {}) const;
    QCoro::Task<HttpResponse> send(QByteArray verb, QUrl url, QByteArray jsonBody = {});
    QNetworkRequest streamRequest(const QString& pathAndQuery) const;

    QString _controllerBase;
    QNetworkAccessManager _controller;
    QNetworkAccessManager _download;
};

// QML's AppRequest. Qt 6.4 builds a default-constructible singleton type itself
// rather than calling its create, so QML reaches Request through this stand-in.
struct AppRequestSingleton {
    Q_GADGET
    QML_FOREIGN(pelora::Request)
    QML_NAMED_ELEMENT(AppRequest)
    QML_SINGLETON

public:
    // The one of the AppModule attached to the engine, which keeps owning it.
    static Request* create(QQmlEngine* engine, QJSEngine*);
};

} // namespace pelora
