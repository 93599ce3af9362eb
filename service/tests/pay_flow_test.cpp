/*
 * Follows an order from purchase to payment over HTTP and compares the account in the store before
 * and after. A test logs in, takes a snapshot of the account, buys a package for a trade number
 * and posts to that number's pay page. Expiry and traffic must then change by exactly one package,
 * however often or however concurrently the payment is sent. Requests for trade numbers that do
 * not exist must leave the account as it was.
 */
#include "service_fixture.h"

#include <atomic>
#include <thread>

namespace pelora::service::test {
namespace {

// In seconds, the unit of `expireAt` and `unixNow`.
constexpr std::int64_t kDay = 24 * 3600;

class PayFlow : public ServiceTest {
protected:
    // Places an order and returns its trade number, still unpaid. A refusal throws with the whole
    // answer, so a test cannot go on with a number that was never issued.
    std::string buy(const Session& session, const char* shopId, const char* price) {
        const auto answer = postJson("/api/buy", {{"access_token", session.token},
                                                  {"client", "win"},
                                                  {"shopid", shopId},
                                                  {"type", "pay_alipay"},
                                                  {"price", price}});
        if (answer.at("ret") != 1)
            throw std::runtime_error("order refused: " + answer.dump());
        return answer["data"]["tradeno"].get<std::string>();
    }
    // Gives 0 for an unpaid order and 1 for a paid one; -1 means the query itself was refused,
    // which keeps it apart from unpaid.
    int orderStatus(const Session& session, const std::string& tradeNo) {
        const auto answer =
            postJson("/api/order", {{"access_token", session.token}, {"pid", tradeNo}});
        return answer.at("ret") == 1 ? answer["data"]["status"].get<int>() : -1;
    }
    // Reads the store directly, past the API, and returns a copy that later payments do not
    // change. `value()` throws if the id is unknown.
    UserRecord account(std::int64_t id) { return service_->store().user(id).value(); }
};

TEST_F(PayFlow, PayingInTheBrowserMarksTheOrderPaidAndExtendsTheAccount) {
    const auto demo = login(kDemoEmail, kDemoPassword);
    const UserRecord before = account(demo.userId);
    const auto tradeNo = buy(demo, "2", "30.0"); // 200 GB, 30 days
    EXPECT_EQ(orderStatus(demo, tradeNo), 0);

    auto page = client().Get("/pay/" + tradeNo);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<form method=\"post\" action=\"/pay/" + tradeNo + "\""),
              std::string::npos);
    EXPECT_NE(page->body.find("标准月付"), std::string::npos);
    EXPECT_EQ(orderStatus(demo, tradeNo), 0) << "opening the page does not pay";

    auto paid = client().Post("/pay/" + tradeNo);
    ASSERT_TRUE(paid);
    EXPECT_EQ(paid->status, 200);
    EXPECT_NE(paid->body.find("已支付"), std::string::npos);
    EXPECT_EQ(orderStatus(demo, tradeNo), 1);

    const UserRecord after = account(demo.userId);
    // The account has not run out yet, so the 30 days are added to its old expiry and the time
    // left is not lost.
    EXPECT_EQ(after.expireAt, before.expireAt + 30 * kDay);
    EXPECT_EQ(after.transferEnableBytes, before.transferEnableBytes + 200 * kBytesPerGb);
    // The API reports whole gigabytes: 300 is the 200 just bought on top of the 100 the demo
    // account had.
    EXPECT_EQ(userData(demo).at("data").at("transfer_enable"), 300);

    // Pressing pay again (a reloaded form) does not apply the package twice.
    auto again = client().Post("/pay/" + tradeNo);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(account(demo.userId).expireAt, after.expireAt);
    EXPECT_EQ(account(demo.userId).transferEnableBytes, after.transferEnableBytes);
    auto reopened = client().Get("/pay/" + tradeNo);
    ASSERT_TRUE(reopened);
    EXPECT_NE(reopened->body.find("已支付"), std::string::npos);
}

// For an account that has run out, adding 30 days to the old expiry would lose the days since
// then, so the period counts from the payment.
TEST_F(PayFlow, AnExpiredAccountStartsItsNewPeriodAtPaymentTime) {
    const auto guest = login(kGuestEmail, kGuestPassword);
    // Without an expired guest the test would check the ordinary extension instead.
    ASSERT_LT(account(guest.userId).expireAt, unixNow());
    const auto tradeNo = buy(guest, "1", "15.0"); // 50 GB, 30 days
    // The service reads its clock somewhere between these two readings, so the new expiry is
    // checked against a range and not one exact second.
    const std::int64_t payStart = unixNow();
    ASSERT_TRUE(client().Post("/pay/" + tradeNo));
    const std::int64_t payEnd = unixNow();
    const auto after = account(guest.userId);
    EXPECT_GE(after.expireAt, payStart + 30 * kDay);
    EXPECT_LE(after.expireAt, payEnd + 30 * kDay);
    EXPECT_EQ(after.transferEnableBytes, 60 * kBytesPerGb);
    EXPECT_EQ(orderStatus(guest, tradeNo), 1);
}

// All eight requests must be answered with 200, yet the account may gain only 50 GB and 30 days,
// not up to 400 GB and 240 days. Checking and marking the order as paid must therefore act as one
// step.
TEST_F(PayFlow, SimultaneousPaymentsOfOneOrderApplyItOnce) {
    const auto demo = login(kDemoEmail, kDemoPassword);
    const UserRecord before = account(demo.userId);
    const auto tradeNo = buy(demo, "1", "15.0"); // 50 GB, 30 days
    std::vector<std::thread> payers;
    std::atomic<int> answered{0};
    for (int i = 0; i < 8; ++i)
        payers.emplace_back([&] {
            auto res = client().Post("/pay/" + tradeNo);
            if (res && res->status == 200)
                ++answered;
        });
    // The threads hold references to locals of this test, so they are joined before the counter
    // and the account are read.
    for (auto& payer : payers)
        payer.join();
    EXPECT_EQ(answered.load(), 8);
    const UserRecord after = account(demo.userId);
    EXPECT_EQ(after.expireAt, before.expireAt + 30 * kDay);
    EXPECT_EQ(after.transferEnableBytes, before.transferEnableBytes + 50 * kBytesPerGb);
}

TEST_F(PayFlow, UnknownTradeNumbersChangeNothing) {
    const auto demo = login(kDemoEmail, kDemoPassword);
    const UserRecord before = account(demo.userId);
    // One number is long and all hex digits, the other is far too short; opening and paying must
    // both give 404.
    for (const std::string path : {"/pay/0123456789abcdef01234567", "/pay/ab"}) {
        auto page = client().Get(path);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 404);
        auto paid = client().Post(path);
        ASSERT_TRUE(paid);
        EXPECT_EQ(paid->status, 404);
    }
    // Percent-decoding turns this into text with a quote and spaces, which must also be treated as
    // an unknown number.
    auto notHex = client().Post("/pay/x'%20OR%201=1");
    ASSERT_TRUE(notHex);
    EXPECT_EQ(notHex->status, 404);
    EXPECT_EQ(account(demo.userId).expireAt, before.expireAt);
    EXPECT_EQ(account(demo.userId).transferEnableBytes, before.transferEnableBytes);
}

} // namespace
} // namespace pelora::service::test
