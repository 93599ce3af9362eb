/*
 * Exercises the account API over HTTP against the service held by the fixture: login,
 * registration, user data, packages, orders and oversized bodies. Most tests log in first, then
 * pass the token on as access_token or in the path. API answers are JSON with ret, msg and data; a
 * refusal shows as ret 0, mostly checked together with its message or a null data. Tables of cases
 * run through one loop, with SCOPED_TRACE naming the failing row. The expected ids, counts and
 * amounts rest on the two accounts and three packages the service starts with.
 */
#include "service_fixture.h"

#include <thread>

namespace pelora::service::test {
namespace {

using nlohmann::json;

using AccountApiTest = ServiceTest;

// True when text has the shape of pattern, where 'd' stands for a decimal digit and
// 'x' for a lower-case hex digit.
bool hasShape(const std::string& text, const std::string& pattern) {
    // The equal length checked here lets the loop index both strings with one counter.
    if (text.size() != pattern.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool digit = c >= '0' && c <= '9';
        // Any pattern character other than 'd' and 'x' must match literally: "dd:dd" accepts
        // "09:30" but neither "9:30" nor "09-30". A literal 'd' or 'x' therefore cannot be asked
        // for.
        if (pattern[i] == 'd'   ? !digit
            : pattern[i] == 'x' ? !(digit || (c >= 'a' && c <= 'f'))
                                : c != pattern[i])
            return false;
    }
    return true;
}

TEST_F(AccountApiTest, ProbeAnswers200AndBaseInformationCarriesEverySetting) {
    // Neither the id nor the token comes from a login here. Only the HTTP status matters to this
    // probe, and it must be 200 even so.
    auto probe = client().Get("/api/user/555?access_token=730419");
    // A request that got no response gives an empty result, so the test has to stop here before it
    // is dereferenced.
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->status, 200);

    const auto base = getJson("/api/base", {{"platform", "mac"}});
    EXPECT_EQ(base.at("ret"), 1);
    const auto& data = base.at("data");
    // The contains check comes first because operator[] on a const JSON object must not be given a
    // missing key.
    for (const char* key : {"website", "kf_url", "name", "ver", "update_url", "payurl", "tip"})
        EXPECT_TRUE(data.contains(key) && data[key].is_string()) << key;
    EXPECT_EQ(data["ver"], "120701");
    EXPECT_EQ(data["name"], "Pelora加速器");
    EXPECT_EQ(data["kf_url"], service_->baseUrl() + "/kf.html");

    // kf_url is absolute while the client wants a path, so the base address is cut off the front,
    // leaving "/kf.html".
    auto kf = client().Get(data["kf_url"].get<std::string>().substr(service_->baseUrl().size()));
    ASSERT_TRUE(kf);
    EXPECT_EQ(kf->status, 200);
    EXPECT_NE(kf->body.find("<html"), std::string::npos);
}

TEST_F(AccountApiTest, LatestVersionComesFromTheCommandLine) {
    auto options = defaultOptions();
    // The value differs from the default 120701 that the test above expects, so a fixed version in
    // the answer would fail here.
    options.latestVersion = "130001";
    startService(options);
    EXPECT_EQ(getJson("/api/base", {{"platform", "mac"}}).at("data").at("ver"), "130001");
}

TEST_F(AccountApiTest, PasswordLoginAcceptsOnlyTheRightPassword) {
    struct Case {
        const char* name;
        httplib::Params form;
        int ret;
    };
    const Case cases[] = {
        {"demo account", {{"email", kDemoEmail}, {"passwd", kDemoPassword}}, 1},
        {"email in other case", {{"email", "DEMO@pelora.local"}, {"passwd", kDemoPassword}}, 1},
        {"wrong password", {{"email", kDemoEmail}, {"passwd", "pelora124"}}, 0},
        {"empty password", {{"email", kDemoEmail}, {"passwd", ""}}, 0},
        {"unknown email", {{"email", "nobody@pelora.local"}, {"passwd", kDemoPassword}}, 0},
        {"injection in email", {{"email", "' OR 1=1 --"}, {"passwd", "x"}}, 0},
        {"injection closing the quote", {{"email", "demo@pelora.local' --"}, {"passwd", ""}}, 0},
        {"injection in password", {{"email", kDemoEmail}, {"passwd", "' OR '1'='1"}}, 0},
        {"missing password", {{"email", kDemoEmail}}, 0},
        {"missing everything", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = postJson("/api/token", c.form);
        EXPECT_EQ(answer.at("ret"), c.ret);
        EXPECT_TRUE(answer.at("msg").is_string());
        if (c.ret == 1) {
            // Both spellings of the email must lead to the same seeded account, whose id is 1.
            EXPECT_EQ(answer["data"]["user_id"], 1);
            EXPECT_TRUE(hasShape(answer["data"]["token"], std::string(64, 'x')));
        } else {
            // A refusal carries no data at all, so a client cannot mistake it for a session.
            EXPECT_TRUE(answer.at("data").is_null());
        }
    }
    // The attempts above changed nothing: both seeded accounts are there and still log in.
    EXPECT_EQ(service_->store().userCount(), 2);
    EXPECT_EQ(login(kGuestEmail, kGuestPassword).userId, 2);
    const auto first = login(kDemoEmail, kDemoPassword);
    const auto second = login(kDemoEmail, kDemoPassword);
    // Each login makes a fresh token instead of handing out the earlier one again.
    EXPECT_NE(first.token, second.token);
}

TEST_F(AccountApiTest, TokenLoginReturnsTheTokensOwnUser) {
    const auto demo = login(kDemoEmail, kDemoPassword);
    const auto guest = login(kGuestEmail, kGuestPassword);
    for (const auto& session : {demo, guest}) {
        const auto answer = getJson("/api/token/" + session.token);
        EXPECT_EQ(answer.at("ret"), 1);
        EXPECT_EQ(answer["data"]["userId"], session.userId);
        EXPECT_EQ(answer["data"]["token"], session.token);
    }
    // A token must match as a whole: substr(1) drops just the first of its 64 digits, and %27 is a
    // single quote in URL encoding. The std::string wrappers give the braced list the one element
    // type it needs.
    for (const std::string& bad :
         {std::string(64, '0'), std::string("nonsense"), demo.token.substr(1), std::string("%27")})
        EXPECT_EQ(getJson("/api/token/" + bad).at("ret"), 0) << bad;
}

TEST_F(AccountApiTest, RegistrationValidatesAndCreatesAnAccountThatLogsIn) {
    struct Case {
        const char* name;
        httplib::Params form;
        int ret;
        const char* msg;
    };
    const Case cases[] = {
        {"new account",
         {{"email", "new@pelora.local"},
          {"passwd", "secret77"},
          {"repasswd", "secret77"},
          {"code", ""}},
         1,
         "注册成功"},
        {"same email again in other case",
         {{"email", "NEW@pelora.local"},
          {"passwd", "secret77"},
          {"repasswd", "secret77"},
          {"code", ""}},
         0,
         "该邮箱已被注册"},
        {"repeat differs",
         {{"email", "a@pelora.local"}, {"passwd", "secret77"}, {"repasswd", "secret78"}},
         0,
         "两次输入的密码不一致"},
        {"password too short",
         {{"email", "a@pelora.local"}, {"passwd", "abc"}, {"repasswd", "abc"}},
         0,
         "密码长度须为6到128位"},
        {"not an email",
         {{"email", "pelora.local"}, {"passwd", "secret77"}, {"repasswd", "secret77"}},
         0,
         "邮箱格式不正确"},
        {"blank in email",
         {{"email", "a b@pelora.local"}, {"passwd", "secret77"}, {"repasswd", "secret77"}},
         0,
         "邮箱格式不正确"},
        {"missing repeat",
         {{"email", "a@pelora.local"}, {"passwd", "secret77"}},
         0,
         "缺少参数 repasswd"},
        {"invitation code too long",
         {{"email", "a@pelora.local"},
          {"passwd", "secret77"},
          {"repasswd", "secret77"},
          {"code", std::string(100, 'x')}},
         0,
         "邀请码无效"},
        {"quote characters stay data",
         {{"email", "x');DROP-TABLE-users;--@pelora.local"},
          {"passwd", "secret77"},
          {"repasswd", "secret77"}},
         1,
         "注册成功"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = postJson("/auth/register", c.form);
        EXPECT_EQ(answer.at("ret"), c.ret);
        EXPECT_EQ(answer.at("msg"), c.msg);
    }
    // Two seeded accounts plus the two rows that succeed make 4; the seven refused rows must add
    // nothing.
    EXPECT_EQ(service_->store().userCount(), 4);

    const auto fresh = login("new@pelora.local", "secret77");
    // Ids follow on from the seeded 1 and 2. The refusals between the two successful rows use up
    // none, so the second new account gets 4.
    EXPECT_EQ(fresh.userId, 3);
    const auto data = userData(fresh).at("data");
    EXPECT_EQ(data["email"], "new@pelora.local");
    // The user name is the part of the email before the @.
    EXPECT_EQ(data["user_name"], "new");
    // A new account starts without any traffic allowance, whereas the demo account has 100.
    EXPECT_EQ(data["transfer_enable"], 0);
    // Logging in with the quoted address shows it was stored character for character.
    EXPECT_EQ(login("x');DROP-TABLE-users;--@pelora.local", "secret77").userId, 4);
}

TEST_F(AccountApiTest, UserDataHoldsTheNineKeysWithTheirKinds) {
    const auto demo = login(kDemoEmail, kDemoPassword);
    const auto answer = userData(demo);
    ASSERT_EQ(answer.at("ret"), 1);
    const auto& data = answer.at("data");
    // The two loops below check five string keys and four number keys. Together with this count
    // they leave no room for an unexpected tenth.
    EXPECT_EQ(data.size(), 9u);
    for (const char* key : {"expire_in", "email", "unusedTraffic", "user_name", "uuid"})
        EXPECT_TRUE(data.contains(key) && data[key].is_string()) << key;
    for (const char* key : {"d", "t", "transfer_enable", "u"})
        EXPECT_TRUE(data.contains(key) && data[key].is_number()) << key;
    EXPECT_TRUE(hasShape(data["expire_in"], "dddd-dd-dd dd:dd:dd")) << data["expire_in"];
    EXPECT_EQ(data["email"], kDemoEmail);
    EXPECT_EQ(data["user_name"], "demo");
    EXPECT_EQ(data["transfer_enable"], 100);
    // Used traffic is 1.5 GB up and 5 GB down, 6.5 GB in all. Taken from the allowance of 100 GB,
    // that leaves the 93.50GB expected below. Multiplying before dividing keeps the half in
    // integer arithmetic.
    EXPECT_EQ(data["u"], 3 * kBytesPerGb / 2);
    EXPECT_EQ(data["d"], 5 * kBytesPerGb);
    EXPECT_EQ(data["unusedTraffic"], "93.50GB");
}

TEST_F(AccountApiTest, ATokenNeverOpensAnotherAccount) {
    const auto demo = login(kDemoEmail, kDemoPassword);
    const auto guest = login(kGuestEmail, kGuestPassword);
    struct Case {
        const char* name;
        std::string path;
        httplib::Params query;
    };
    // The first two rows use valid tokens on the other user's id, so a check that the token merely
    // exists would not pass. The 20-digit id is larger than any 64-bit integer holds, and must end
    // in an ordinary refusal, not in an error while converting it.
    const Case cases[] = {
        {"guest token on demo id", "/api/user/1", {{"access_token", guest.token}}},
        {"demo token on guest id", "/api/user/2", {{"access_token", demo.token}}},
        {"demo token on unknown id", "/api/user/77", {{"access_token", demo.token}}},
        {"id beyond 64 bits", "/api/user/99999999999999999999", {{"access_token", demo.token}}},
        {"unknown token", "/api/user/1", {{"access_token", std::string(64, 'a')}}},
        {"empty token", "/api/user/1", {{"access_token", ""}}},
        {"no token", "/api/user/1", {}},
        {"sublink without token", "/api/sublink", {{"sub", "vortan"}}},
        {"sublink with unknown token", "/api/sublink", {{"access_token", "x"}, {"sub", "vortan"}}},
        {"packages with unknown token", "/api/package", {{"access_token", "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = getJson(c.path, c.query);
        EXPECT_EQ(answer.at("ret"), 0);
        // The wording is left open here, but a refusal must tell the user something.
        EXPECT_FALSE(answer.at("msg").get<std::string>().empty());
        EXPECT_TRUE(answer.at("data").is_null());
    }
    // The guest's own token still works after the refusals, so the rows above failed for the
    // mismatch and not for a dead token.
    EXPECT_EQ(userData(guest).at("data").at("email"), kGuestEmail);

    // An id that is not a number is refused with HTTP 404 and not with a ret 0 answer, so this
    // request looks at the status directly.
    auto notAnId = client().Get("/api/user/abc?access_token=" + demo.token);
    ASSERT_TRUE(notAnId);
    EXPECT_EQ(notAnId->status, 404);
}

TEST_F(AccountApiTest, TokensExpireAfterTheirLifetime) {
    auto options = defaultOptions();
    // One second keeps the test short while leaving time for the login to be followed by requests.
    options.tokenLifetime = std::chrono::seconds{1};
    startService(options);
    const auto session = login(kDemoEmail, kDemoPassword);

    // Polling every 200 ms ends the wait soon after the token expires. The 30 second limit is for
    // a token that never does: the loop then stops and the check below fails, instead of the test
    // hanging. The steady clock keeps the limit unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
    while (getJson("/api/token/" + session.token).at("ret") == 1 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds{200});

    // Expiry must hold wherever a token is accepted: in the path, for user data and for packages.
    EXPECT_EQ(getJson("/api/token/" + session.token).at("ret"), 0);
    EXPECT_EQ(userData(session).at("ret"), 0);
    EXPECT_EQ(getJson("/api/package", {{"access_token", session.token}}).at("ret"), 0);
    // A new login gives a working token again.
    const auto renewed = login(kDemoEmail, kDemoPassword);
    // Keep this right behind the login, since the renewed token also lives for one second only.
    EXPECT_EQ(getJson("/api/token/" + renewed.token).at("ret"), 1);
}

TEST_F(AccountApiTest, PackagesCarryTheirContentAsJsonText) {
    const auto demo = login(kDemoEmail, kDemoPassword);
    const auto answer = getJson("/api/package", {{"access_token", demo.token}});
    ASSERT_EQ(answer.at("ret"), 1);
    const auto& list = answer.at("data");
    ASSERT_TRUE(list.is_array());
    // This must stop the test on failure, because list[1] is read further down.
    ASSERT_EQ(list.size(), 3u);
    for (const auto& p : list) {
        SCOPED_TRACE(p.dump());
        EXPECT_TRUE(p.at("id").is_number_integer());
        EXPECT_TRUE(p.at("name").is_string());
        EXPECT_TRUE(p.at("price").is_string());
        for (const char* key : {"auto_renew", "auto_reset_bandwidth", "status"})
            EXPECT_TRUE(p.at(key).is_number_integer()) << key;
        // The content field is a string that itself holds JSON, so it takes a second parse.
        // Malformed text throws there and fails the test.
        const auto content = json::parse(p.at("content").get<std::string>());
        ASSERT_TRUE(content.is_object());
        // All these settings travel as strings, even those that hold amounts or limits.
        for (const char* key :
             {"bandwidth", "expire", "content_extra", "class", "class_expire", "reset_value",
              "speedlimit", "connector", "node_group", "limitamount"})
            EXPECT_TRUE(content.contains(key) && content[key].is_string()) << key;
        EXPECT_NE(content["content_extra"].get<std::string>().find("check-"), std::string::npos);
        // The price is text, so stod also checks that it starts with a number; it throws
        // otherwise.
        EXPECT_GT(std::stod(p["price"].get<std::string>()), 0.0);
    }
    // The second entry is the package that the purchase test below orders as shopid 2 for 30.0.
    EXPECT_EQ(list[1]["name"], "标准月付");
    EXPECT_EQ(list[1]["price"], "30");
}

TEST_F(AccountApiTest, BuyRefusesBadOrdersWithAMessage) {
    const auto demo = login(kDemoEmail, kDemoPassword);
    // Starts from an order that would be accepted, replaces the given fields and finally removes
    // the one named by drop. Each case thus differs from a good order in one point, and its
    // message shows which check refused it.
    auto form = [&](std::initializer_list<std::pair<const std::string, std::string>> changes,
                    const char* drop = nullptr) {
        httplib::Params p{{"access_token", demo.token},
                          {"client", "win"},
                          {"shopid", "2"},
                          {"type", "pay_alipay"},
                          {"price", "30.0"}};
        // Params is a multimap, so emplace alone would leave the old value beside the new one; the
        // key has to be erased first.
        for (const auto& [key, value] : changes) {
            p.erase(key);
            p.emplace(key, value);
        }
        if (drop)
            p.erase(drop);
        return p;
    };
    struct Case {
        const char* name;
        httplib::Params form;
        const char* msg;
    };
    // The price row sends 15.0, which is what package 1 costs, for package 2 at 30. A real price
    // is not enough; it must belong to the package ordered.
    const Case cases[] = {
        {"unknown pay type", form({{"type", "pay_card"}}), "不支持的支付方式: pay_card"},
        {"shopid not a number", form({{"shopid", "two"}}), "shopid 必须是套餐编号"},
        {"unknown package", form({{"shopid", "99"}}), "套餐不存在"},
        {"price not a number", form({{"price", "thirty"}}), "price 必须是金额"},
        {"negative price", form({{"price", "-30.0"}}), "price 必须是金额"},
        {"price of another package", form({{"price", "15.0"}}), "价格与套餐不符，请刷新后重新下单"},
        {"missing price", form({}, "price"), "缺少参数 price"},
        {"missing shopid", form({}, "shopid"), "缺少参数 shopid"},
        {"unknown token", form({{"access_token", "x"}}), "登录已失效，请重新登录"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = postJson("/api/buy", c.form);
        EXPECT_EQ(answer.at("ret"), 0);
        EXPECT_EQ(answer.at("msg"), c.msg);
    }

    // The price is compared as an amount, not as text: the list says "30", and all three spellings
    // must buy it.
    for (const char* price : {"30.0", "30", "30.00"}) {
        const auto answer = postJson("/api/buy", form({{"price", price}}));
        ASSERT_EQ(answer.at("ret"), 1) << price;
        const auto tradeNo = answer["data"]["tradeno"].get<std::string>();
        // The payment address ends in the order number, which is how the page behind it finds the
        // order.
        EXPECT_EQ(answer["data"]["url"], service_->baseUrl() + "/pay/" + tradeNo);
    }
    // 268.80 is listed; the client sends the shortest form, 268.8.
    EXPECT_EQ(postJson("/api/buy", form({{"shopid", "3"}, {"price", "268.8"}})).at("ret"), 1);
}

TEST_F(AccountApiTest, OrderQueryAnswersOnlyTheOwner) {
    const auto demo = login(kDemoEmail, kDemoPassword);
    const auto guest = login(kGuestEmail, kGuestPassword);
    const auto bought = postJson("/api/buy", {{"access_token", demo.token},
                                              {"client", "win"},
                                              {"shopid", "1"},
                                              {"type", "pay_wxpay"},
                                              {"price", "15.0"}});
    ASSERT_EQ(bought.at("ret"), 1);
    const auto tradeNo = bought["data"]["tradeno"].get<std::string>();

    const auto mine = postJson("/api/order", {{"access_token", demo.token}, {"pid", tradeNo}});
    EXPECT_EQ(mine.at("ret"), 1);
    // Status 0 is an order not yet paid; the payment page treats 1 as paid.
    EXPECT_EQ(mine["data"]["status"], 0);

    // These are the guest asking for the demo user's order, the owner asking for a number not
    // bought here, the owner naming no order, and an unknown token with the real number. All get
    // ret 0 and null data, so the answer gives away no order status.
    for (const auto& form : {httplib::Params{{"access_token", guest.token}, {"pid", tradeNo}},
                             httplib::Params{{"access_token", demo.token}, {"pid", "ffff"}},
                             httplib::Params{{"access_token", demo.token}},
                             httplib::Params{{"access_token", "x"}, {"pid", tradeNo}}}) {
        const auto answer = postJson("/api/order", form);
        EXPECT_EQ(answer.at("ret"), 0);
        EXPECT_TRUE(answer.at("data").is_null());
    }
}

TEST_F(AccountApiTest, HugeBodiesAreRefusedAndTheServiceCarriesOn) {
    // The body holds 2097152 letters plus the field names. It is sent as a raw string with its
    // content type, so that the request is an ordinary form in everything but size.
    const std::string huge = "email=" + std::string(2 * 1024 * 1024, 'a') + "&passwd=x";
    auto res = client().Post("/api/token", huge, "application/x-www-form-urlencoded");
    // If the connection breaks instead of bringing an answer, the client's error is printed.
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    // 413 is HTTP's status for a body that is too large, so the refusal comes as a status and not
    // as a ret 0 answer.
    EXPECT_EQ(res->status, 413);
    // The count and the login after it show that the refused request left the accounts alone and
    // the service still answering.
    EXPECT_EQ(service_->store().userCount(), 2);
    EXPECT_EQ(login(kDemoEmail, kDemoPassword).userId, 1);
}

} // namespace
} // namespace pelora::service::test
