/*
 * Turns the account service's HTTP replies into typed results, with failures carried as values. A
 * reply passes through frame, which checks status and JSON shape, then refusal, which checks
 * "ret", and then a small reader that fills the record. readAccepted ties these steps together and
 * turns an exception from a reader into Unreadable. The package list shares only frame and lets
 * ReqPackage read the rest, while registration looks at a refusal once more. Nothing is kept
 * between calls.
 */
#include "source/account_answers.h"

#include "bean/object_reader.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace pelora::AccountAnswers {

namespace {

using nlohmann::json;

// An answer of status 200 whose body is a JSON object, or why there is none.
struct Framed {
    // When set, answer is null and must not be read as a record.
    std::optional<AccountError> error;
    json answer;
};

// The status is checked before the body, so an error page sent with status 502 is reported as
// NoAnswer, not as bad JSON.
Framed frame(const PlainReply& reply) {
    if (reply.status != 200)
        return {
            AccountError{AccountFailure::NoAnswer, QStringLiteral("status %1").arg(reply.status)},
            {}};
    // The parser's own message quotes the text it stopped at, which may hold a token.
    json parsed = json::parse(reply.body.begin(), reply.body.end(), nullptr, false);
    // With exceptions switched off in parse, a syntax error comes back as a discarded value.
    if (parsed.is_discarded())
        return {AccountError{AccountFailure::Unreadable, QStringLiteral("the answer is not JSON")},
                {}};
    // Bodies such as [] or 5 are valid JSON, but the later steps look members up by key.
    if (!parsed.is_object())
        return {AccountError{AccountFailure::Unreadable,
                             QStringLiteral("the answer is not a JSON object")},
                {}};
    return {std::nullopt, std::move(parsed)};
}

// The service's "ret": the number 1 accepts, anything else refuses with its "msg".
std::optional<AccountError> refusal(const json& answer) {
    // A missing "ret" refuses as well, and so does the string "1"; 1.0 accepts.
    const auto ret = answer.find("ret");
    if (ret != answer.end() && isNumberOne(*ret))
        return std::nullopt;
    // Without "msg" the detail stays empty. A "msg" that is not a string is kept in its JSON form,
    // so the service's reason is not lost.
    const auto message = answer.find("msg");
    return AccountError{AccountFailure::Refused,
                        message == answer.end() ? QString() : jsonText(*message)};
}

// `where` is the path of the value, used to say in the error which member had the wrong kind.
QString text(const json& value, const std::string& where) {
    if (!value.is_string())
        wrongKindAt(where, "text", value);
    return QString::fromStdString(value.get<std::string>());
}

qint64 integer(const json& value, const std::string& where) {
    // The JSON library holds non-negative integers as unsigned 64-bit, so 9223372036854775808
    // passes the integer test but would wrap to a negative qint64. It is turned away here, as is
    // 7.0, which is held as a floating-point number.
    if (!value.is_number_integer() ||
        (value.is_number_unsigned() &&
         value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())))
        wrongKindAt(where, "an integer", value);
    return value.get<qint64>();
}

// Takes integers too; above 2^53 they may lose their last digits as a double.
double number(const json& value, const std::string& where) {
    if (!value.is_number())
        wrongKindAt(where, "a number", value);
    return value.get<double>();
}

// Lets required hand over a member without a kind check, so that the caller can wrap it in an
// ObjectReader with the longer path "answer.data".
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
    // The assignment is the test: an accepted answer leaves error empty and goes on, a refusal is
    // stored and returned.
    if ((result.error = refusal(framed.answer)))
        return result;
    try {
        // The reader writes straight into result.record, so the order of its statements decides
        // what survives a fault.
        read(ObjectReader(framed.answer, "answer"), result.record);
    } catch (const std::exception& error) {
        result.error = AccountError{AccountFailure::Unreadable, QString::fromUtf8(error.what())};
    }
    return result;
}

// The two logins name the user id differently, hence uidKey. The session is built in a local and
// returned whole, so a missing token leaves the caller's record at uid 0 and not half filled.
AccountSession readSession(const ObjectReader& answer, const char* uidKey) {
    const json& data = answer.required("data", anyValue);
    const ObjectReader reader(data, answer.path() + ".data");
    AccountSession session;
    session.uid = reader.required(uidKey, integer);
    session.token = reader.required("token", text);
    return session;
}

} // namespace

AccountResult<AccountSession> passwordLogin(const PlainReply& reply) {
    return readAccepted<AccountSession>(frame(reply),
                                        [](const ObjectReader& answer, AccountSession& session) {
                                            session = readSession(answer, "user_id");
                                        });
}

AccountResult<AccountSession> tokenLogin(const PlainReply& reply) {
    return readAccepted<AccountSession>(frame(reply),
                                        [](const ObjectReader& answer, AccountSession& session) {
                                            session = readSession(answer, "userId");
                                        });
}

AccountResult<bool> registration(const PlainReply& reply) {
    // Kept in a variable because the body is needed again below to tell a missing "msg" from an
    // empty one.
    const Framed framed = frame(reply);
    AccountResult<bool> result = readAccepted<bool>(
        framed, [](const ObjectReader&, bool& registered) { registered = true; });
    // A refusal is told by its "msg"; one without says nothing the user can read.
    if (result.error && result.error->failure == AccountFailure::Refused &&
        !framed.answer.contains("msg"))
        result.error =
            AccountError{AccountFailure::Unreadable, QStringLiteral("answer.msg: missing")};
    return result;
}

AccountResult<AccountUserData> userData(const PlainReply& reply) {
    return readAccepted<AccountUserData>(
        frame(reply), [](const ObjectReader& answer, AccountUserData& user) {
            const json& value = answer.required("data", anyValue);
            const ObjectReader data(value, answer.path() + ".data");
            user.expireIn = data.required("expire_in", text);
            // Members read without being stored are still demanded: a fault in one makes the
            // answer Unreadable. The order matters too: if "u" is not a number, expireIn and
            // transferEnable are already set, while unusedTraffic and userName stay empty.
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

AccountResult<QString> subLink(const PlainReply& reply) {
    return readAccepted<QString>(frame(reply), [](const ObjectReader& answer, QString& link) {
        const json* data = answer.member("data");
        if (!data)
            failAt(answer.path() + ".data", "missing");
        // Takes data of other kinds than text as well: the number 5 becomes the link "5".
        link = jsonText(*data);
    });
}

AccountResult<QList<PackageData>> packages(const PlainReply& reply) {
    const Framed framed = frame(reply);
    AccountResult<QList<PackageData>> result;
    if (framed.error) {
        result.error = framed.error;
        return result;
    }
    // The package list takes only the integer 1 for success.
    try {
        // The whole answer is converted before "ret" is looked at, so a body that ReqPackage
        // cannot read is Unreadable even if the service meant to refuse.
        const ReqPackage answer = ReqPackage::fromJson(framed.answer);
        if (answer.ret != 1) {
            result.error = AccountError{AccountFailure::Refused, answer.msg.value_or(QString())};
        } else if (!answer.data) {
            result.error = AccountError{AccountFailure::Unreadable,
                                        QStringLiteral("answer.data: expected an array")};
        } else {
            // Assigned in one go, so the list is empty after a failure of any kind.
            result.record = *answer.data;
        }
    } catch (const std::exception& error) {
        result.error = AccountError{AccountFailure::Unreadable, QString::fromUtf8(error.what())};
    }
    return result;
}

AccountResult<PayOrder> payOrder(const PlainReply& reply) {
    return readAccepted<PayOrder>(frame(reply), [](const ObjectReader& answer, PayOrder& order) {
        const json& value = answer.required("data", anyValue);
        const ObjectReader data(value, answer.path() + ".data");
        // A fault in "url" leaves tradeNo filled in, so callers must look at ok() before using the
        // order.
        order.tradeNo = data.required("tradeno", text);
        order.payUrl = data.required("url", text);
    });
}

AccountResult<bool> orderPaid(const PlainReply& reply) {
    return readAccepted<bool>(frame(reply), [](const ObjectReader& answer, bool& paid) {
        const json& value = answer.required("data", anyValue);
        const ObjectReader data(value, answer.path() + ".data");
        const json* status = data.member("status");
        // A missing status, or one other than the number 1, is a valid "not paid yet": ok() is
        // true and the record false. An error means that the state of the order is not known.
        paid = status && isNumberOne(*status);
    });
}

} // namespace pelora::AccountAnswers
