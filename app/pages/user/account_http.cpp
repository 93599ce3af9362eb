/*
 * Builds the requests to the account service and reads its answers. Fields are percent-encoded by
 * formEncode, which serves both the query of a GET and the body of a POST; the reply's status and
 * body are passed on unchanged, and AccountReply::json checks the body when a caller asks for it.
 */
#include "pages/user/account_http.h"

#include "utils/constants.h"
#include "utils/plain_http.h"

#include <QUrl>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace pelora {

namespace {

QUrl accountUrl(const QString& path, const FormFields& query) {
    QUrl url(Constants::apiUrl.get() + path);
    if (!query.isEmpty())
        url.setQuery(QString::fromLatin1(formEncode(query)), QUrl::StrictMode);
    return url;
}

AccountReply fromPlain(PlainReply reply) {
    return AccountReply{reply.status, std::move(reply.body)};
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
    PlainReply reply = co_await plainGet(accountUrl(path, query));
    co_return fromPlain(std::move(reply));
}

QCoro::Task<AccountReply> accountPostForm(QString path, FormFields fields) {
    PlainReply reply = co_await plainPostForm(accountUrl(path, {}), formEncode(fields));
    co_return fromPlain(std::move(reply));
}

// Pairs keep their order and repeated keys are kept. The fields a = "x y" and b = "1&2" give
// "a=x%20y&b=1%262".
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
