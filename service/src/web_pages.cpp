/*
 * Builds the service's HTML pages as strings. Each page function assembles a body fragment and
 * hands it to page(), which adds the shared head, style and heading. page() escapes the title and
 * application name but inserts the body as it is, so the functions that build a body must pass
 * every value through htmlEscape themselves. Nothing here keeps state or reads the store; callers
 * supply the records.
 */
#include "web_pages.h"

namespace pelora::service {

namespace {

std::string page(const std::string& appName, const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>" +
           htmlEscape(title) + " - " + htmlEscape(appName) +
           "</title><style>body{font-family:sans-serif;max-width:32em;margin:3em auto;"
           "padding:0 1em;color:#222}button{font-size:1.2em;padding:.5em 2em}"
           "dt{font-weight:bold}</style></head><body>\n<h1>" +
           htmlEscape(title) + "</h1>\n" + body + "\n</body></html>\n";
}

// Any value other than pay_wxpay gets the second label, so a further payment type needs its own
// case here.
std::string payTypeLabel(const std::string& payType) {
    return payType == "pay_wxpay" ? "微信支付" : "支付宝";
}

} // namespace

// Reads each input byte once, so the ampersand of an entity just written is not escaped again.
// UTF-8 text passes unchanged, since the bytes of its multi-byte characters match none of the
// cases.
std::string htmlEscape(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped.push_back(c);
        }
    }
    return escaped;
}

std::string customerServicePage(const std::string& appName) {
    return page(appName, "联系客服",
                "<p>您好，这里是" + htmlEscape(appName) +
                    "客服中心。</p><p>演示服务没有人工客服；账户、套餐和支付问题请查看"
                    "服务目录下的 README。</p>");
}

std::string payPage(const std::string& appName, const OrderRecord& order,
                    const PackageRecord& package) {
    // A paid order gets the page without the form, so reopening the address offers no second
    // payment.
    if (order.status == 1)
        return paidPage(appName, order);
    return page(appName, "订单支付",
                "<dl><dt>订单号</dt><dd id=\"tradeno\">" + htmlEscape(order.tradeNo) +
                    "</dd><dt>套餐</dt><dd>" + htmlEscape(package.name) +
                    "</dd><dt>金额</dt><dd>￥" + htmlEscape(order.price) +
                    "元</dd><dt>支付方式</dt><dd>" + htmlEscape(payTypeLabel(order.payType)) +
                    "</dd></dl>\n<form method=\"post\" action=\"/pay/" + htmlEscape(order.tradeNo) +
                    "\"><button type=\"submit\" id=\"pay\">确认支付</button></form>");
}

std::string paidPage(const std::string& appName, const OrderRecord& order) {
    return page(appName, "支付成功",
                "<p id=\"paid\">订单 " + htmlEscape(order.tradeNo) +
                    " 已支付。请回到客户端点击“支付完成”。</p>");
}

std::string messagePage(const std::string& appName, const std::string& message) {
    return page(appName, "提示", "<p>" + htmlEscape(message) + "</p>");
}

} // namespace pelora::service
