#include "source/account_client.h"

#include "bean/object_reader.h"
#include "utils/constants.h"
#include "utils/plain_http.h"

#include <QUrl>
#include <limits>
#include <nlohmann/json.hpp>

namespace pelora {

namespace {

using nlohmann::json;

// An answer of status 200 whose body is a JSON object, or why there is none.
struct Framed {
    std::optional<AccountError> error;
    json answer;
};

QUrl accountUrl(const QString& path, const FormFields& query) {
    QUrl url(Constants::apiUrl.get() + path);
    if (!query.isEmpty())
        url.setQuery(QString::fromLatin1(formEncode(query)), QUrl::StrictMode);
    return url;
}

Framed frame(const PlainReply& reply) {
    if (reply.status != 200)
        return {
            AccountError{AccountFailure::NoAnswer, QStringLiteral("status %1").arg(reply.status)},
            {}};
    // The parser's own message quotes the text it stopped at, which may hold a token.
    json parsed = json::parse(reply.body.begin(), reply.body.end(), nullptr, false);
    if (parsed.is_discarded())
        return {AccountError{AccountFailure::Unreadable, QStringLiteral("the answer is not JSON")},
                {}};
    if (!parsed.is_object())
        return {AccountError{AccountFailure::Unreadable,
                             QStringLiteral("the answer is not a JSON object")},
                {}};
    return {std::nullopt, std::move(parsed)};
}

QCoro::Task<Framed> accountGet(QString path, FormFields query = {}) {
    const PlainReply reply = co_await plainGet(accountUrl(path, query), AccountClient::callLimitMs);
    co_return frame(reply);
}

QCoro::Task<Framed> accountPost(QString path, FormFields fields) {
    const PlainReply reply = co_await plainPostForm(accountUrl(path, {}), formEncode(fields),
                                                    AccountClient::callLimitMs);
    co_return frame(reply);
}

// The service's "ret": the number 1 accepts, anything else refuses with its "msg".
std::optional<AccountError> refusal(const json& answer) {
    const auto ret = answer.find("ret");
    if (ret != answer.end() && isNumberOne(*ret))
        return std::nullopt;
    const auto message = answer.find("msg");
    return AccountError{AccountFailure::Refused,
                        message == answer.end() ? QString() : jsonText(*message)};
}

QString text(const json& value, const std::string& where) {
    if (!value.is_string())
        wrongKindAt(where, "text", value);
    return QString::fromStdString(value.get<std::string>());
}

qint64 integer(const json& value, const std::string& where) {
    if (!value.is_number_integer() ||
        (value.is_number_unsigned() &&
         value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())))
        wrongKindAt(where, "an integer", value);
    return value.get<qint64>();
}

double number(const json& value, const std::string& where) {
    if (!value.is_number())
        wrongKindAt(where, "a number", value);
    return value.get<double>();
}

const json& anyValue(const json& value, const std::string&) {
    return value;
}

// Reads the record of an accepted answer into `result.record`, step by step, so
// that a fault keeps what was read before it.
template <typename T, typename Read>
AccountResult<T> readAccepted(const Framed& framed, Read read) {
    AccountResult<T> result;
    if (framed.error) {
        result.error = framed.error;
        return result;
    }
    if ((result.error = refusal(framed.answer)))
        return result;
    try {
        read(ObjectReader(framed.answer, "answer"), result.record);
    } catch (const std::exception& error) {
        result.error = AccountError{AccountFailure::Unreadable, QString::fromUtf8(error.what())};
    }
    return result;
}

AccountSession readSession(const ObjectReader& answer, const char* uidKey) {
    const json& data = answer.required("data", anyValue);
    const ObjectReader reader(data, answer.path() + ".data");
    AccountSession session;
    session.uid = reader.required(uidKey, integer);
    session.token = reader.required("token", text);
    return session;
}

} // namespace

QCoro::Task<AccountResult<AccountSession>> AccountClient::passwordLogin(QString email,
                                                                        QString password) {
    // Fields are built before the await: GCC 12 cannot keep a braced list across one.
    const FormFields fields{{QStringLiteral("email"), email}, {QStringLiteral("passwd"), password}};
    const Framed framed = co_await accountPost(QStringLiteral("/api/token"), fields);
    co_return readAccepted<AccountSession>(framed,
                                           [](const ObjectReader& answer, AccountSession& session) {
                                               session = readSession(answer, "user_id");
                                           });
}

QCoro::Task<AccountResult<AccountSession>> AccountClient::tokenLogin(QString token) {
    // Encoded so that a saved token can only ever name one path segment.
    const QString path =
        QStringLiteral("/api/token/") + QString::fromLatin1(QUrl::toPercentEncoding(token));
    const Framed framed = co_await accountGet(path);
    co_return readAccepted<AccountSession>(framed,
                                           [](const ObjectReader& answer, AccountSession& session) {
                                               session = readSession(answer, "userId");
                                           });
}

QCoro::Task<AccountResult<bool>> AccountClient::registerAccount(QString email, QString password,
                                                                QString repeatPassword,
                                                                QString code) {
    const FormFields fields{{QStringLiteral("email"), email},
                            {QStringLiteral("passwd"), password},
                            {QStringLiteral("repasswd"), repeatPassword},
                            {QStringLiteral("code"), code}};
    const Framed framed = co_await accountPost(QStringLiteral("/auth/register"), fields);
    AccountResult<bool> result = readAccepted<bool>(
        framed, [](const ObjectReader&, bool& registered) { registered = true; });
    // A refusal is told by its "msg"; one without says nothing the user can read.
    if (result.error && result.error->failure == AccountFailure::Refused &&
        !framed.answer.contains("msg"))
        result.error =
            AccountError{AccountFailure::Unreadable, QStringLiteral("answer.msg: missing")};
    co_return result;
}

QCoro::Task<AccountResult<AccountUserData>> AccountClient::userData(qint64 uid, QString token) {
    const FormFields query{{QStringLiteral("access_token"), token}};
    const Framed framed =
        co_await accountGet(QStringLiteral("/api/user/") + QString::number(uid), query);
    co_return readAccepted<AccountUserData>(
        framed, [](const ObjectReader& answer, AccountUserData& user) {
            const json& value = answer.required("data", anyValue);
            const ObjectReader data(value, answer.path() + ".data");
            user.expireIn = data.required("expire_in", text);
            data.required("d", number);
            data.required("email", text);
            data.required("t", number);
            user.transferEnable = data.required("transfer_enable", number);
            data.required("u", number);
            user.unusedTraffic = data.required("unusedTraffic", text);
            user.userName = data.required("user_name", text);
            data.required("uuid", text);
        });
}

QCoro::Task<AccountResult<QString>> AccountClient::subLink(QString token) {
    const FormFields query{{QStringLiteral("access_token"), token},
                           {QStringLiteral("sub"), QStringLiteral("vortan")}};
    const Framed framed = co_await accountGet(QStringLiteral("/api/sublink"), query);
    co_return readAccepted<QString>(framed, [](const ObjectReader& answer, QString& link) {
        const json* data = answer.member("data");
        if (!data)
            failAt(answer.path() + ".data", "missing");
        link = jsonText(*data);
    });
}

QCoro::Task<AccountResult<QList<PackageData>>> AccountClient::packages(QString token) {
    const FormFields query{{QStringLiteral("access_token"), token}};
    const Framed framed = co_await accountGet(QStringLiteral("/api/package"), query);
    AccountResult<QList<PackageData>> result;
    if (framed.error) {
        result.error = framed.error;
        co_return result;
    }
    // The package list takes only the integer 1 for success.
    try {
        const ReqPackage answer = ReqPackage::fromJson(framed.answer);
        if (answer.ret != 1) {
            result.error = AccountError{AccountFailure::Refused, answer.msg.value_or(QString())};
        } else if (!answer.data) {
            result.error = AccountError{AccountFailure::Unreadable,
                                        QStringLiteral("answer.data: expected an array")};
        } else {
            result.record = *answer.data;
        }
    } catch (const std::exception& error) {
        result.error = AccountError{AccountFailure::Unreadable, QString::fromUtf8(error.what())};
    }
    co_return result;
}

QCoro::Task<AccountResult<PayOrder>> AccountClient::buy(QString token, qint64 packageId,
                                                        QString method, QString price) {
    const FormFields fields{{QStringLiteral("access_token"), token},
                            {QStringLiteral("client"), QStringLiteral("win")},
                            {QStringLiteral("shopid"), QString::number(packageId)},
                            {QStringLiteral("type"), QStringLiteral("pay_") + method},
                            {QStringLiteral("price"), price}};
    const Framed framed = co_await accountPost(QStringLiteral("/api/buy"), fields);
    co_return readAccepted<PayOrder>(framed, [](const ObjectReader& answer, PayOrder& order) {
        const json& value = answer.required("data", anyValue);
        const ObjectReader data(value, answer.path() + ".data");
        order.tradeNo = data.required("tradeno", text);
        order.payUrl = data.required("url", text);
    });
}

QCoro::Task<AccountResult<bool>> AccountClient::orderPaid(QString token, QString tradeNo) {
    const FormFields fields{{QStringLiteral("access_token"), token},
                            {QStringLiteral("pid"), tradeNo}};
    const Framed framed = co_await accountPost(QStringLiteral("/api/order"), fields);
    co_return readAccepted<bool>(framed, [](const ObjectReader& answer, bool& paid) {
        const json& value = answer.required("data", anyValue);
        const ObjectReader data(value, answer.path() + ".data");
        const json* status = data.member("status");
        paid = status && isNumberOne(*status);
    });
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
