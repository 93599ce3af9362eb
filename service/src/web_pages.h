#pragma once

#include "account_store.h"

#include <string>
#include <string_view>

namespace pelora::service {

std::string htmlEscape(std::string_view text);

std::string customerServicePage(const std::string& appName);
// The page a person opens from the cashier; its button posts back to the same address.
std::string payPage(const std::string& appName, const OrderRecord& order,
                    const PackageRecord& package);
std::string paidPage(const std::string& appName, const OrderRecord& order);
std::string messagePage(const std::string& appName, const std::string& message);

} // namespace pelora::service
