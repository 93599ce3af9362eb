/*
 * Talks to the core's controller over HTTP and WebSocket, and downloads files from the web.
 * Controller calls build their address from one base and pass through send(), which adds
 * authorization and time limits, then finish(), which turns a failed reply into an exception; the
 * caller reads the body or compares the status. Downloads write to a temporary file that replaces
 * the target only once the response is accepted. Stream methods return subscription objects whose
 * handlers parse each message into a record before calling the listener.
 */
#include "source/request.h"

#include "bean/record_json.h"
#include "module_object.h"
#include "source/content_disposition.h"
#include "source/reply_deadlines.h"
#include "source/request_error.h"
#include "utils/constants.h"

#include <QCoro/QCoroNetworkReply>
#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace pelora {

namespace {

// A reply may still be emitting the signal that resumed the coroutine when its handle is released,
// so it is deleted from the event loop instead of at once.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};
using ReplyHandle = std::unique_ptr<QNetworkReply, DeleteLater>;

constexpr qsizetype bodyExcerptLength = 300;

QString excerpt(const QByteArray& body) {
    // The cut counts bytes and may split a character; fromUtf8 then puts a replacement character
    // there instead of failing.
    QString text = QString::fromUtf8(body.left(bodyExcerptLength)).trimmed();
    if (body.size() > bodyExcerptLength)
        text += u"…"_s;
    return text;
}

bool isSuccess(int status) {
    return status >= 200 && status <= 299;
}

int statusOf(const QNetworkReply& reply) {
    // A missing attribute converts to 0, which the callers take to mean that no HTTP status has
    // arrived.
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Sorts transport errors into the kinds the client tells apart. finish() handles HTTP error
// statuses before it comes here.
FailureKind kindOf(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return FailureKind::Refused;
    case QNetworkReply::TimeoutError:
        return FailureKind::TimedOut;
    case QNetworkReply::HostNotFoundError:
        return FailureKind::NameNotFound;
    case QNetworkReply::SslHandshakeFailedError:
        return FailureKind::Tls;
    default:
        return FailureKind::Network;
    }
}

// Turns a finished reply into a response, or throws the failure it ended in.
HttpResponse finish(QNetworkReply& reply, const ReplyDeadlines& deadlines, const QString& what,
                    QByteArray body) {
    // Checked first because an expired limit aborts the reply, and the error left by the abort
    // would hide which limit struck.
    if (!deadlines.timeoutReason().isEmpty())
        throw RequestError(FailureKind::TimedOut, u"%1: %2"_s.arg(what, deadlines.timeoutReason()));
    const int status = statusOf(reply);
    // Qt reports a status such as 404 as a network error too, so the status is examined before
    // reply.error(). The exception then carries status and body, which CoreConfig::pushToCore()
    // needs to tell a refusal from a lost connection.
    if (status != 0 && !isSuccess(status))
        throw RequestError(FailureKind::HttpStatus,
                           u"%1 answered HTTP %2: %3"_s.arg(what).arg(status).arg(excerpt(body)),
                           status, body);
    // A 2xx status does not prove that the body arrived whole: a connection lost midway has both a
    // status and an error.
    if (reply.error() != QNetworkReply::NoError)
        throw RequestError(kindOf(reply.error()),
                           u"%1 failed: %2"_s.arg(what, reply.errorString()));
    if (status == 0)
        throw RequestError(FailureKind::InvalidData, u"%1 gave no HTTP status"_s.arg(what));
    HttpResponse response;
    response.status = status;
    response.headers = reply.rawHeaderPairs();
    response.body = std::move(body);
    return response;
}

// The download client speaks HTTP only: a link that names a local file or an
// inline document must not reach the network layer, which would happily read it.
void requireHttpUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        throw KindedFailure(FailureKind::InvalidData,
                            u"only http and https links can be downloaded, not \"%1\""_s.arg(
                                url.toDisplayString()));
}

// -1 when the length is unknown or describes a compressed body rather than the
// bytes we receive.
qint64 announcedTotal(const QNetworkReply& reply) {
    // Qt unpacks such bodies, so received bytes would outgrow the announced length: 1000
    // compressed bytes that unpack to 4000 would show a progress of 4 instead of 1.
    const QByteArray encoding = reply.rawHeader("content-encoding").trimmed().toLower();
    if (encoding == "gzip" || encoding == "deflate" || encoding == "compress")
        return -1;
    if (!reply.hasRawHeader("content-length"))
        return -1;
    bool ok = false;
    const qint64 length = reply.rawHeader("content-length").trimmed().toLongLong(&ok);
    return ok && length >= 0 ? length : -1;
}

// The core's answer read as JSON; `what` names the answer in the error.
nlohmann::json answerJson(const QByteArray& body, const std::string& what) {
    // The last argument turns off the parser's own exceptions; a failure comes back as a discarded
    // value, so the error can name the answer and quote its beginning.
    nlohmann::json value = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (value.is_discarded())
        throw RecordMappingError(what + " is not JSON: " + excerpt(body).toStdString());
    return value;
}

// An empty body and a JSON null both mean that there is no record, while text that is not JSON
// throws.
template <typename T> std::optional<T> optionalRecord(const QByteArray& body) {
    if (body.trimmed().isEmpty())
        return std::nullopt;
    const nlohmann::json value = answerJson(body, "the core's answer");
    if (value.is_null())
        return std::nullopt;
    return fromJson<T>(value);
}

// The member "tun-error" of a settings answer already read as a record; a core
// that does not report one gives the empty text.
QString tunErrorOf(const QByteArray& body) {
    const nlohmann::json value = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    // end() stands for "not found" when the answer is not an object, so the next check covers a
    // wrong shape, a missing member and a member that is not text.
    const auto reason = value.is_object() ? value.find("tun-error") : value.end();
    if (reason == value.end() || !reason->is_string())
        return {};
    return QString::fromStdString(reason->get<std::string>());
}

// {"key": value} as compact JSON.
QByteArray jsonMember(const char* key, const QString& value) {
    nlohmann::json body = nlohmann::json::object();
    body[key] = value.toStdString();
    return QByteArray::fromStdString(body.dump());
}

using Query = QList<QPair<QString, QString>>;

Query forceQuery() {
    return {{u"force"_s, u"false"_s}};
}

// The address goes in unencoded because controllerUrl() encodes query values; encoding it here as
// well would do it twice.
Query delayQuery(const QString& url) {
    return {{u"timeout"_s, QString::number(Request::delayTestTimeout)}, {u"url"_s, url}};
}

// A name may hold characters that would change the path: "a/b" becomes "/proxies/a%2Fb", which
// stays one segment.
QString proxyPath(const QString& name) {
    return u"/proxies/"_s + QString::fromLatin1(QUrl::toPercentEncoding(name));
}

// {"names": [...]} as compact JSON.
QByteArray namesBody(const QStringList& names) {
    // Created as an array explicitly, so an empty list is sent as [] and not as null.
    nlohmann::json list = nlohmann::json::array();
    for (const QString& name : names)
        list.push_back(name.toStdString());
    return QByteArray::fromStdString(nlohmann::json{{"names", list}}.dump());
}

// The member "delays" of the core's answer: each tested name and its delay.
std::map<QString, qint64> delaysFrom(const QByteArray& body) {
    const nlohmann::json value = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    const auto delays = value.is_object() ? value.find("delays") : value.end();
    if (value.is_discarded() || delays == value.end() || !delays->is_object())
        throw RecordMappingError("the core's delays answer has no \"delays\" object: " +
                                 excerpt(body).toStdString());
    std::map<QString, qint64> result;
    for (const auto& [name, delay] : delays->items()) {
        // One unreadable delay rejects the whole answer, so the caller does not receive a partial
        // map.
        if (!delay.is_number_integer())
            throw RecordMappingError("the core's delay of " + name +
                                     " is not a whole number: " + delay.dump());
        result.emplace(QString::fromStdString(name), delay.get<qint64>());
    }
    return result;
}

// The name, traffic record and update interval a subscription's headers give;
// throws when one of them cannot be read.
void fillFromHeaders(ProfileURL& profile, const HttpResponse& response, const QString& fileName) {
    // A name the profile already has wins, then the one the header offers, then the local file
    // name. An empty offer counts as none.
    if (profile.name.isEmpty()) {
        std::optional<QString> candidate;
        if (response.hasHeader("content-disposition"))
            candidate = contentDispositionFileName(response.header("content-disposition"));
        profile.name = candidate && !candidate->isEmpty() ? *candidate : fileName;
    }
    if (response.hasHeader("subscription-userinfo"))
        profile.userinfo =
            SubUserinfo::formHString(QString::fromUtf8(response.header("subscription-userinfo")));
    // An interval other than 0 is kept, and the header is then not parsed at all, so a malformed
    // value cannot fail the download.
    if (response.hasHeader("profile-update-interval") && profile.interval == 0) {
        const QByteArray text = response.header("profile-update-interval");
        bool ok = false;
        // The whole text must be a number: "24" gives 24, while "24h" throws.
        const qint64 interval = text.trimmed().toLongLong(&ok);
        if (!ok)
            throw std::runtime_error("profile-update-interval is not a whole number: " +
                                     text.toStdString());
        profile.interval = interval;
    }
}

// The core answers only requests that carry this run's secret.
void authorize(QNetworkRequest& request) {
    // send() and streamRequest() call this, but downFile() does not, since its servers would
    // otherwise receive the secret. Without a secret the header is left out.
    if (Constants::rustSecret.isSet())
        request.setRawHeader(QByteArrayLiteral("Authorization"),
                             QByteArrayLiteral("Bearer ") + Constants::rustSecret.get().toUtf8());
}

} // namespace

// The address is read once here, so it must be final before this object is made; streamRequest()
// reads it again on each call.
Request::Request(QObject* parent)
    : QObject(parent), _controllerBase(u"http://"_s + Constants::rustAddr.get()) {}

// The path must arrive percent-encoded, as proxyPath() returns it, while the query pairs are
// encoded here. Strict parsing makes a malformed address invalid instead of having Qt correct it.
QUrl Request::controllerUrl(const QString& path,
                            const QList<QPair<QString, QString>>& query) const {
    QByteArray encoded = _controllerBase.toUtf8() + path.toUtf8();
    for (qsizetype i = 0; i < query.size(); ++i) {
        encoded += i == 0 ? '?' : '&';
        encoded += QUrl::toPercentEncoding(query[i].first) + '=' +
                   QUrl::toPercentEncoding(query[i].second);
    }
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

QNetworkRequest Request::streamRequest(const QString& pathAndQuery) const {
    QNetworkRequest request(QUrl(u"ws://"_s + Constants::rustAddr.get() + pathAndQuery));
    authorize(request);
    return request;
}

// The arguments are copies, so they stay valid while the coroutine is suspended. A null jsonBody
// means no body; a failure of any kind that finish() recognizes is thrown.
QCoro::Task<HttpResponse> Request::send(QByteArray verb, QUrl url, QByteArray jsonBody) {
    QNetworkRequest request(url);
    authorize(request);
    if (!jsonBody.isNull())
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
    // Without a body, no empty upload: Qt reports requestSent only for requests
    // whose body, if any, is not empty, and the time limits rely on it.
    ReplyHandle reply(jsonBody.isNull() ? _controller.sendCustomRequest(request, verb)
                                        : _controller.sendCustomRequest(request, verb, jsonBody));
    // The reply is the parent of its deadlines, so the pointer stays valid as long as the handle
    // holds the reply, and finish() can read the reason after the wait.
    const auto* deadlines = new ReplyDeadlines(reply.get(), connectLimit, controllerReceiveLimit);
    co_await reply.get();
    // An aborted reply is closed and cannot be read, so its body counts as empty.
    co_return finish(*reply, *deadlines, QString::fromLatin1(verb) + u' ' + url.toDisplayString(),
                     reply->isOpen() ? reply->readAll() : QByteArray());
}

// Returning normally means that the core answered "/" with a 2xx status; otherwise the exception
// from finish() reaches the caller.
QCoro::Task<HttpResponse> Request::hello() {
    HttpResponse response = co_await send("GET", controllerUrl(u"/"_s));
    co_return response;
}

QCoro::Task<std::optional<Config>> Request::getConfigs() {
    const CoreSettings settings = co_await getCoreSettings();
    co_return settings.config;
}

QCoro::Task<CoreSettings> Request::getCoreSettings() {
    const HttpResponse response = co_await send("GET", controllerUrl(u"/configs"_s));
    CoreSettings settings;
    settings.config = optionalRecord<Config>(response.body);
    // An empty or null answer has no member to look up, so the reason stays empty along with the
    // record.
    if (settings.config)
        settings.tunError = tunErrorOf(response.body);
    co_return settings;
}

QCoro::Task<bool> Request::patchConfigs(Config config) {
    const HttpResponse response = co_await send("PATCH", controllerUrl(u"/configs"_s),
                                                QByteArray::fromStdString(toJson(config).dump()));
    // Statuses outside 200 to 299 have already thrown, so false means a different success status,
    // such as 200, and not a refusal. The other calls that compare with 204 work the same way.
    co_return response.status == 204;
}

// Sends the path of the configuration file, not its content.
QCoro::Task<bool> Request::changeConfig(QString path) {
    const HttpResponse response =
        co_await send("PUT", controllerUrl(u"/configs"_s, forceQuery()), jsonMember("path", path));
    co_return response.status == 204;
}

QCoro::Task<std::optional<Proxies>> Request::getProxies() {
    const HttpResponse response = co_await send("GET", controllerUrl(u"/proxies"_s));
    co_return optionalRecord<Proxies>(response.body);
}

QCoro::Task<ConnectionsSnapshot> Request::getConnections() {
    const HttpResponse response = co_await send("GET", controllerUrl(u"/connections"_s));
    // Unlike getProxies(), this treats an empty body as an error, because empty text is not JSON.
    co_return ConnectionsSnapshot::fromJson(answerJson(response.body, "the connection list"));
}

QCoro::Task<bool> Request::closeConnection(QString id) {
    // The id forms one path segment and is encoded for that reason; without a segment the same
    // address closes every connection, as in closeAllConnections().
    const HttpResponse response =
        co_await send("DELETE", controllerUrl(u"/connections/"_s +
                                              QString::fromLatin1(QUrl::toPercentEncoding(id))));
    co_return response.status == 204;
}

QCoro::Task<bool> Request::closeAllConnections() {
    const HttpResponse response = co_await send("DELETE", controllerUrl(u"/connections"_s));
    co_return response.status == 204;
}

QCoro::Task<bool> Request::changeProxy(QString group, QString name) {
    // The group stands in the path and needs percent-encoding; the chosen name travels in the JSON
    // body and does not.
    const HttpResponse response =
        co_await send("PUT", controllerUrl(proxyPath(group)), jsonMember("name", name));
    co_return response.status == 204;
}

QCoro::Task<std::optional<qint64>> Request::getProxyDelay(QString name, QString url) {
    const HttpResponse response =
        co_await send("GET", controllerUrl(proxyPath(name) + u"/delay"_s, delayQuery(url)));
    const nlohmann::json value = answerJson(response.body, "the core's delay answer");
    if (!value.is_object())
        throw RecordMappingError("the core's delay answer is not a JSON object: " +
                                 excerpt(response.body).toStdString());
    // A missing or null delay gives no value, while one of another type, such as "120" in quotes,
    // counts as a broken answer and throws.
    const auto delay = value.find("delay");
    if (delay == value.end() || delay->is_null())
        co_return std::nullopt;
    if (!delay->is_number_integer())
        throw RecordMappingError("the core's delay is not a whole number: " + delay->dump());
    co_return delay->get<qint64>();
}

// Tests the whole list with a single request. The answer is not compared with the names sent, so a
// name the core leaves out is simply absent from the map.
QCoro::Task<std::map<QString, qint64>> Request::getProxyDelays(QStringList names, QString url) {
    const HttpResponse response =
        co_await send("POST", controllerUrl(u"/delays"_s, delayQuery(url)), namesBody(names));
    co_return delaysFrom(response.body);
}

QCoro::Task<HttpResponse> Request::downFile(QString path, QUrl url, Progress onReceiveProgress,
                                            Acceptance accept) {
    requireHttpUrl(url);
    const QString directory = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(directory))
        throw KindedFailure(FailureKind::FileNotWritable,
                            u"cannot create the directory %1"_s.arg(directory));
    // Data goes to a temporary file that QSaveFile discards unless commit() succeeds, so a throw
    // before that point leaves the file at path as it was. Opening it before the request reports
    // an unwritable target without any network traffic.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw KindedFailure(FailureKind::FileNotWritable,
                            u"cannot write %1: %2"_s.arg(path, file.errorString()));

    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", "Tidemark");
    ReplyHandle reply(_download.get(request));
    const auto* deadlines = new ReplyDeadlines(reply.get(), connectLimit, downloadReceiveLimit);

    qint64 received = 0;
    QString writeError;
    QByteArray errorBody;
    // Runs on each readyRead and once after the wait, moving what has arrived to disk so that the
    // body need not fit in memory.
    const auto drain = [&] {
        if (!reply->isOpen())
            return;
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty() || !writeError.isEmpty())
            return;
        const int status = statusOf(*reply);
        // An error page must not reach the file; its beginning is kept for the message instead.
        // With 250 bytes stored, left(50) takes at most 50 more, and at 300 nothing is added.
        if (status != 0 && !isSuccess(status)) {
            errorBody += chunk.left(bodyExcerptLength - errorBody.size());
            return;
        }
        if (file.write(chunk) != chunk.size()) {
            // Stored before abort(), which can finish the reply at once: further calls then do
            // nothing, and the disk error is still known after the wait.
            writeError = file.errorString();
            reply->abort();
            return;
        }
        // Counts the bytes written, after any unpacking by Qt. The total passed along with it is
        // -1 when unknown, so listeners must check it before dividing.
        received += chunk.size();
        if (onReceiveProgress)
            onReceiveProgress(received, announcedTotal(*reply));
    };
    connect(reply.get(), &QNetworkReply::readyRead, reply.get(), drain);
    co_await reply.get();
    // Bytes can still be buffered when the reply finishes, and without this call the file would
    // lack its end.
    drain();

    // Must come before finish(), which would see only the aborted reply and report a network
    // failure.
    if (!writeError.isEmpty())
        throw KindedFailure(FailureKind::FileNotWritable,
                            u"cannot write %1: %2"_s.arg(path, writeError));
    // On success errorBody is empty, so the response holds status and headers while the content is
    // in the file.
    HttpResponse response =
        finish(*reply, *deadlines, u"download of "_s + url.toDisplayString(), errorBody);
    // The callback may throw to refuse the response; commit() is then not reached and the old file
    // stays.
    if (accept)
        accept(response);
    if (!file.commit())
        throw KindedFailure(FailureKind::FileNotWritable,
                            u"cannot replace %1: %2"_s.arg(path, file.errorString()));
    co_return response;
}

// Works on its own copy of the profile and returns it filled in, so a failure leaves the caller's
// record unchanged.
QCoro::Task<ProfileURL> Request::getSubscribe(ProfileURL profile, QString directory,
                                              std::optional<QString> filename) {
    const QUrl url(profile.url.trimmed());
    requireHttpUrl(url);
    // Taken before the download, so the profile's time is when the request began. The same instant
    // names a new file: 1700000000000 milliseconds gives "1700000000000.yaml".
    const QDateTime start = QDateTime::currentDateTime();
    const QString fileName =
        filename.value_or(QString::number(start.toMSecsSinceEpoch()) + u".yaml"_s);
    // The captured references stay valid because downFile() is awaited within this frame. Running
    // as the acceptance step, unreadable headers stop the file from being replaced.
    const Acceptance readHeaders = [&profile, &fileName](const HttpResponse& response) {
        try {
            fillFromHeaders(profile, response, fileName);
        } catch (const std::exception& error) {
            throw KindedFailure(FailureKind::InvalidData,
                                u"subscription headers: "_s + QString::fromUtf8(error.what()));
        }
    };
    co_await downFile(directory + u'/' + fileName, url, {}, readHeaders);
    // Set after the download, so a returned profile names a file that has been put in place.
    profile.time = start;
    profile.file = fileName;
    co_return profile;
}

namespace {
nlohmann::json parseMessage(const QString& text) {
    const std::string utf8 = text.toStdString();
    nlohmann::json value = nlohmann::json::parse(utf8, nullptr, false);
    // The message is quoted only up to 300 bytes, which keeps a large one out of the log.
    if (value.is_discarded())
        throw RecordMappingError("stream message is not JSON: " + utf8.substr(0, 300));
    return value;
}
} // namespace

std::unique_ptr<StreamSubscription>
Request::traffic(std::function<void(const NetSpeed&)> onRecord) {
    return std::make_unique<StreamSubscription>(
        streamRequest(u"/traffic"_s), [onRecord](const QString& text) {
            const nlohmann::json value = parseMessage(text);
            // A null message is passed on as a default record, whereas logs() drops it.
            onRecord(value.is_null() ? NetSpeed{} : fromJson<NetSpeed>(value));
        });
}

std::unique_ptr<StreamSubscription> Request::logs(LogLevel level,
                                                  std::function<void(const LogData&)> onRecord) {
    // The level is fixed in the address, so changing it takes a new subscription, as
    // LogsSubscription::follow() makes.
    return std::make_unique<StreamSubscription>(
        streamRequest(u"/logs?level="_s + LogLevelValue::value(level)),
        [onRecord](const QString& text) {
            const nlohmann::json value = parseMessage(text);
            if (value.is_null())
                return;
            LogData record = fromJson<LogData>(value);
            // Entries carry the local time of their arrival, which replaces whatever the record
            // held before.
            record.time = QDateTime::currentDateTime();
            onRecord(record);
        });
}

std::unique_ptr<StreamSubscription>
Request::connections(std::function<void(const ConnectionsSnapshot&)> onRecord) {
    return std::make_unique<StreamSubscription>(
        streamRequest(u"/connections"_s), [onRecord](const QString& text) {
            // Uses the same reader as getConnections(), so a streamed message and a fetched list
            // give the same kind of record.
            onRecord(ConnectionsSnapshot::fromJson(parseMessage(text)));
        });
}

// QML receives the Request held by the AppModule and does not get one of its own.
Request* AppRequestSingleton::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::request);
}

} // namespace pelora
