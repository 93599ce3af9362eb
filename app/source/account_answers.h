#pragma once

#include "source/account_client.h"
#include "utils/plain_http.h"

namespace pelora {

// How the account client reads each kind of answer, apart from the calls that
// fetch them: pure functions of the HTTP answer, which never throw.
namespace AccountAnswers {

AccountResult<AccountSession> passwordLogin(const PlainReply& reply);
AccountResult<AccountSession> tokenLogin(const PlainReply& reply);
AccountResult<bool> registration(const PlainReply& reply);
AccountResult<AccountUserData> userData(const PlainReply& reply);
AccountResult<QString> subLink(const PlainReply& reply);
AccountResult<QList<PackageData>> packages(const PlainReply& reply);
AccountResult<PayOrder> payOrder(const PlainReply& reply);
AccountResult<bool> orderPaid(const PlainReply& reply);

} // namespace AccountAnswers

} // namespace pelora
