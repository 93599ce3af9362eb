#include "pages/user/account_http.h"

#include "utils/constants.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

namespace pelora {

namespace {

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

QUrl accountUrl(const QString& path, const FormFields& query) {
    QUrl url(Constants::apiUrl.get() + path);
    if (!query.isEmpty())
        url.setQuery(QString::fromLatin1(formEncode(query)), QUrl::StrictMode);
    return url;
}

QCoro::Task<AccountReply> send(QUrl url, std::optional<QByteArray> formBody) {
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply;
    if (formBody) {
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/x-www-form-urlencoded; charset=utf-8"));
        reply.reset(manager.post(request, *formBody));
    } else {
        reply.reset(manager.get(request));
    }
    co_await reply.get();

    AccountReply answer;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    answer.status = status.isValid() ? status.toInt() : 0;
    answer.body = reply->readAll();
    co_return answer;
}

} // namespace

nlohmann::json AccountReply::json() const {
    // The parser's own message quotes the text it stopped at, which may hold a token.
    nlohmann::json parsed = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (parsed.is_discarded())
        throw std::invalid_argument("the service's answer is not JSON");
    if (!parsed.is_object())
        throw std::invalid_argument("the service's answer is not a JSON object");
    return parsed;
}

QCoro::Task<AccountReply> accountGet(QString path, FormFields query) {
    co_return co_await send(accountUrl(path, query), std::nullopt);
}

QCoro::Task<AccountReply> accountPostForm(QString path, FormFields fields) {
    co_return co_await send(accountUrl(path, {}), formEncode(fields));
}

QByteArray formEncode(const FormFields& fields) {
    QByteArray encoded;
    for (const auto& [key, value] : fields) {
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return encoded;
}

QString jsonText(const nlohmann::json& value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

bool isNumberOne(const nlohmann::json& value) {
    return value.is_number() && value.get<double>() == 1.0;
}

} // namespace pelora
