// The account service's answers: the input is an answer body of status 200,
// read by each of the account client's readers, and an accepted user data's
// expiry read the way the session reads it.
#include "pages/user/user_info.h"
#include "source/account_answers.h"

#include <cstdint>

using namespace pelora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const PlainReply reply{
        200, QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))};
    AccountAnswers::passwordLogin(reply);
    AccountAnswers::tokenLogin(reply);
    AccountAnswers::registration(reply);
    AccountAnswers::subLink(reply);
    AccountAnswers::packages(reply);
    AccountAnswers::payOrder(reply);
    AccountAnswers::orderPaid(reply);
    const AccountResult<AccountUserData> user = AccountAnswers::userData(reply);
    if (user.record.expireIn)
        parseIsoDateTime(*user.record.expireIn);
    return 0;
}
