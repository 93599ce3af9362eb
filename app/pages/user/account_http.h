#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <nlohmann/json_fwd.hpp>

namespace pelora {

using FormFields = QList<QPair<QString, QString>>;

// An answer of the account service. `status` is 0 when no HTTP answer arrived.
struct AccountReply {
    int status = 0;
    QByteArray body;

    bool ok() const { return status == 200; }
    // The body as a JSON object; throws when it is not one.
    nlohmann::json json() const;
};

// Plain calls to the account service at Constants::apiUrl. Each call opens its own
// connection and sets no time limit of its own; none of them throws for HTTP or
// connection failures, the status tells.
QCoro::Task<AccountReply> accountGet(QString path, FormFields query = {});
QCoro::Task<AccountReply> accountPostForm(QString path, FormFields fields);

// application/x-www-form-urlencoded in UTF-8, every reserved character ("+", "&",
// "=", blanks) percent-encoded.
QByteArray formEncode(const FormFields& fields);

// The text a JSON value stands for: a string as it is, anything else in JSON form.
QString jsonText(const nlohmann::json& value);
// True for the JSON numbers equal to 1 (1 and 1.0), not for the string "1".
bool isNumberOne(const nlohmann::json& value);

} // namespace pelora
