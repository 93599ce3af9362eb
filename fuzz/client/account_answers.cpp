// The account service's answers: the input is an answer body, read the way
// the account client reads each kind (the envelope, the user data, the
// package list, texts and the expiry date-time).
#include "bean/package.h"
#include "pages/user/user_info.h"
#include "source/account_client.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>

using namespace pelora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Framed as the account client frames a body: parsed without exceptions.
    const nlohmann::json answer = nlohmann::json::parse(data, data + size, nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) {
        parseIsoDateTime(
            QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
        return 0;
    }
    if (answer.contains("ret"))
        isNumberOne(answer["ret"]);
    for (const auto& [key, value] : answer.items()) {
        jsonText(value);
        if (value.is_string())
            parseIsoDateTime(QString::fromStdString(value.get<std::string>()));
    }
    try {
        ReqPackage::fromJson(answer);
    } catch (const std::exception&) {
    }
    return 0;
}
