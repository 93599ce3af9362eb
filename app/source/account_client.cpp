/*
 * Sends the account service's requests and passes each reply to the matching reader in
 * AccountAnswers. A method lists its fields, awaits accountGet, which puts them in the query, or
 * accountPost, which puts them in the body, and returns what the reader makes of the reply. No
 * login is remembered here, so the token has to be passed to each call that needs one. The helpers
 * at the end encode the fields and interpret single JSON values for the readers.
 */
#include "source/account_client.h"

#include "source/account_answers.h"
#include "utils/constants.h"
#include "utils/plain_http.h"

#include <QUrl>
#include <nlohmann/json.hpp>

namespace pelora {

namespace {

QUrl accountUrl(const QString& path, const FormFields& query) {
    // The path is simply appended, so it has to bring its own leading "/".
    QUrl url(Constants::apiUrl.get() + path);
    // formEncode has already escaped everything and gives plain ASCII, so Latin-1 loses nothing.
    // Strict mode takes the text as encoded: a "+" in a token stays "%2B".
    if (!query.isEmpty())
        url.setQuery(QString::fromLatin1(formEncode(query)), QUrl::StrictMode);
    return url;
}

// Not a coroutine itself: it builds the URL at once and hands on the task of plainGet.
QCoro::Task<PlainReply> accountGet(QString path, FormFields query = {}) {
    return plainGet(accountUrl(path, query), AccountClient::callLimitMs);
}

QCoro::Task<PlainReply> accountPost(QString path, FormFields fields) {
    return plainPostForm(accountUrl(path, {}), formEncode(fields), AccountClient::callLimitMs);
}

} // namespace

// Strings are taken by value, so the coroutine frame keeps them across the await even when the
// caller's are gone.
QCoro::Task<AccountResult<AccountSession>> AccountClient::passwordLogin(QString email,
                                                                        QString password) {
    // Fields are built before the await: GCC 12 cannot keep a braced list across one.
    const FormFields fields{{QStringLiteral("email"), email}, {QStringLiteral("passwd"), password}};
    const PlainReply reply = co_await accountPost(QStringLiteral("/api/token"), fields);
    co_return AccountAnswers::passwordLogin(reply);
}

// A token "a/b" is requested as "/api/token/a%2Fb".
QCoro::Task<AccountResult<AccountSession>> AccountClient::tokenLogin(QString token) {
    // Encoded so that a saved token can only ever name one path segment.
    const QString path =
        QStringLiteral("/api/token/") + QString::fromLatin1(QUrl::toPercentEncoding(token));
    const PlainReply reply = co_await accountGet(path);
    co_return AccountAnswers::tokenLogin(reply);
}

QCoro::Task<AccountResult<bool>> AccountClient::registerAccount(QString email, QString password,
                                                                QString repeatPassword,
                                                                QString code) {
    // Both passwords are sent as typed; they are not compared here.
    const FormFields fields{{QStringLiteral("email"), email},
                            {QStringLiteral("passwd"), password},
                            {QStringLiteral("repasswd"), repeatPassword},
                            {QStringLiteral("code"), code}};
    const PlainReply reply = co_await accountPost(QStringLiteral("/auth/register"), fields);
    co_return AccountAnswers::registration(reply);
}

QCoro::Task<AccountResult<AccountUserData>> AccountClient::userData(qint64 uid, QString token) {
    const FormFields query{{QStringLiteral("access_token"), token}};
    const PlainReply reply =
        co_await accountGet(QStringLiteral("/api/user/") + QString::number(uid), query);
    co_return AccountAnswers::userData(reply);
}

QCoro::Task<AccountResult<QString>> AccountClient::subLink(QString token) {
    const FormFields query{{QStringLiteral("access_token"), token},
                           {QStringLiteral("sub"), QStringLiteral("vortan")}};
    const PlainReply reply = co_await accountGet(QStringLiteral("/api/sublink"), query);
    co_return AccountAnswers::subLink(reply);
}

QCoro::Task<AccountResult<QList<PackageData>>> AccountClient::packages(QString token) {
    const FormFields query{{QStringLiteral("access_token"), token}};
    const PlainReply reply = co_await accountGet(QStringLiteral("/api/package"), query);
    co_return AccountAnswers::packages(reply);
}

QCoro::Task<AccountResult<PayOrder>> AccountClient::buy(QString token, qint64 packageId,
                                                        QString method, QString price) {
    // `method` comes without its prefix: "x" is sent as "pay_x".
    const FormFields fields{{QStringLiteral("access_token"), token},
                            {QStringLiteral("client"), QStringLiteral("win")},
                            {QStringLiteral("shopid"), QString::number(packageId)},
                            {QStringLiteral("type"), QStringLiteral("pay_") + method},
                            {QStringLiteral("price"), price}};
    const PlainReply reply = co_await accountPost(QStringLiteral("/api/buy"), fields);
    co_return AccountAnswers::payOrder(reply);
}

QCoro::Task<AccountResult<bool>> AccountClient::orderPaid(QString token, QString tradeNo) {
    // "pid" carries the tradeNo that buy returned in its PayOrder.
    const FormFields fields{{QStringLiteral("access_token"), token},
                            {QStringLiteral("pid"), tradeNo}};
    const PlainReply reply = co_await accountPost(QStringLiteral("/api/order"), fields);
    co_return AccountAnswers::orderPaid(reply);
}

// Keeps the order of the fields and repeated keys. The pairs ("a", "1+2") and ("b", "") give
// "a=1%2B2&b=".
QByteArray formEncode(const FormFields& fields) {
    QByteArray encoded;
    for (const auto& [key, value] : fields) {
        // A pair adds at least "=", so the text is empty only before the first one.
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return encoded;
}

QString jsonText(const nlohmann::json& value) {
    // dump would put quotes around a string. Other values take their JSON form, such as 5 or null.
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

// Comparing as double covers signed, unsigned and floating-point numbers at once; true is a
// boolean and does not count.
bool isNumberOne(const nlohmann::json& value) {
    return value.is_number() && value.get<double>() == 1.0;
}

} // namespace pelora
