#pragma once

#include "bean/package.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace pelora {

using FormFields = QList<QPair<QString, QString>>;

// Why an account call gave no record.
enum class AccountFailure {
    NoAnswer,   // no answer of status 200
    Refused,    // answered, but "ret" is not the number 1
    Unreadable, // the answer does not read as the record
};

struct AccountError {
    AccountFailure failure;
    // Refused: the service's "msg" as text; Unreadable: where and why it failed.
    QString detail;
};

// The record of an account call, or why there is none. A record read in order
// keeps what was read before an Unreadable failure.
template <typename T> struct AccountResult {
    std::optional<AccountError> error;
    T record{};

    bool ok() const { return !error; }
};

struct AccountSession {
    qint64 uid = 0;
    QString token;
};

// The user data, in the order it is read; fields after a fault stay empty.
struct AccountUserData {
    std::optional<QString> expireIn;
    std::optional<double> transferEnable;
    std::optional<QString> unusedTraffic;
    std::optional<QString> userName;
};

struct PayOrder {
    QString tradeNo;
    QString payUrl;
};

// The one client of the account service at Constants::apiUrl. Each call opens a
// connection of its own and never throws; one that has no whole answer within
// `callLimitMs` ends as unanswered, so no screen waits on a stalled service.
class AccountClient {
public:
    static constexpr int callLimitMs = 10000;

    QCoro::Task<AccountResult<AccountSession>> passwordLogin(QString email, QString password);
    QCoro::Task<AccountResult<AccountSession>> tokenLogin(QString token);
    QCoro::Task<AccountResult<bool>> registerAccount(QString email, QString password,
                                                     QString repeatPassword, QString code);
    QCoro::Task<AccountResult<AccountUserData>> userData(qint64 uid, QString token);
    QCoro::Task<AccountResult<QString>> subLink(QString token);
    QCoro::Task<AccountResult<QList<PackageData>>> packages(QString token);
    // `price` is already in the form the service takes.
    QCoro::Task<AccountResult<PayOrder>> buy(QString token, qint64 packageId, QString method,
                                             QString price);
    QCoro::Task<AccountResult<bool>> orderPaid(QString token, QString tradeNo);
};

// application/x-www-form-urlencoded in UTF-8, every reserved character ("+", "&",
// "=", blanks) percent-encoded.
QByteArray formEncode(const FormFields& fields);

// The text a JSON value stands for: a string as it is, anything else in JSON form.
QString jsonText(const nlohmann::json& value);
// True for the JSON numbers equal to 1 (1 and 1.0), not for the string "1".
bool isNumberOne(const nlohmann::json& value);

} // namespace pelora
