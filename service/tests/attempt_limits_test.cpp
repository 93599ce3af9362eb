// Password guessing and mass registration against the real service: limits per
// client address and per email, answered in the API's own form.
#include "service_fixture.h"

#include <chrono>

namespace pelora::service::test {
namespace {

using nlohmann::json;

constexpr const char* kTooMany = "尝试次数过多，请稍后再试";

// The limits are small enough to reach in a handful of requests, and the one-hour window is far
// longer than a test, so no count should expire midway.
class AttemptLimitTest : public ServiceTest {
protected:
    void SetUp() override {
        auto options = defaultOptions();
        // The email limit is below the address limit, so a refusal by email can be seen while the
        // address still has tries left.
        options.loginsPerEmail = {3, std::chrono::hours(1)};
        options.loginsPerAddress = {5, std::chrono::hours(1)};
        options.registrationsPerEmail = {2, std::chrono::hours(1)};
        options.registrationsPerAddress = {4, std::chrono::hours(1)};
        startService(options);
    }

    json tryLogin(const std::string& email, const std::string& password) {
        return postJson("/api/token", {{"email", email}, {"passwd", password}});
    }
    json tryRegister(const std::string& email) {
        return postJson("/auth/register",
                        {{"email", email}, {"passwd", "secret77"}, {"repasswd", "secret77"}});
    }
};

// Only wrong passwords use up the limits. Three demo failures fill the email's 3; the two refused
// tries and the guest's success add nothing to the address, which reaches its 5 with wrong-4 and
// wrong-5. Spellings of an email that differ in case share one count.
TEST_F(AttemptLimitTest, FailedLoginsCountPerEmailAndPerAddress) {
    struct Step {
        const char* email;
        const char* password;
        const char* msg;
    };
    const Step steps[] = {
        {kDemoEmail, "wrong-1", "邮箱或密码错误"},
        {"DEMO@pelora.local", "wrong-2", "邮箱或密码错误"},
        {kDemoEmail, "wrong-3", "邮箱或密码错误"},
        // The email is used up: even the right password waits.
        {kDemoEmail, kDemoPassword, kTooMany},
        {"demo@PELORA.local", kDemoPassword, kTooMany},
        // Another email from the same address still may, until the address is used up.
        {kGuestEmail, kGuestPassword, "登录成功"},
        {kGuestEmail, "wrong-4", "邮箱或密码错误"},
        {"nobody@pelora.local", "wrong-5", "邮箱或密码错误"},
        {kGuestEmail, kGuestPassword, kTooMany},
        {"nobody@pelora.local", "anything", kTooMany},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.email) + " / " + step.password);
        const auto answer = tryLogin(step.email, step.password);
        EXPECT_EQ(answer.at("msg"), step.msg);
        EXPECT_EQ(answer.at("ret"), std::string(step.msg) == "登录成功" ? 1 : 0);
        if (answer.at("ret") == 0) {
            EXPECT_TRUE(answer.at("data").is_null());
        }
    }
}

// The two rounds make four failures, more than the email's 3, so the last login passes only if the
// first success cleared the count. Four stays under the address limit of 5, which therefore cannot
// interfere.
TEST_F(AttemptLimitTest, ALoginThatSucceedsForgetsTheEmailsFailures) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(tryLogin(kDemoEmail, "wrong").at("ret"), 0);
        EXPECT_EQ(tryLogin(kDemoEmail, "wrong").at("ret"), 0);
        EXPECT_EQ(tryLogin(kDemoEmail, kDemoPassword).at("ret"), 1);
    }
}

// Successes count here too. The first email spends its 2 on a success and a duplicate; its refused
// third try adds nothing to the address, so new, NEW, a and b make 4 and c is refused.
TEST_F(AttemptLimitTest, RegistrationsCountPerEmailAndPerAddress) {
    struct Step {
        const char* email;
        const char* msg;
    };
    const Step steps[] = {
        {"new@pelora.local", "注册成功"}, {"NEW@pelora.local", "该邮箱已被注册"},
        {"new@pelora.local", kTooMany},   {"a@pelora.local", "注册成功"},
        {"b@pelora.local", "注册成功"},   {"c@pelora.local", kTooMany},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.email);
        const auto answer = tryRegister(step.email);
        EXPECT_EQ(answer.at("msg"), step.msg);
        EXPECT_EQ(answer.at("ret"), std::string(step.msg) == "注册成功" ? 1 : 0);
    }
    // The demo and guest accounts plus new, a and b.
    EXPECT_EQ(service_->store().userCount(), 5);
}

} // namespace
} // namespace pelora::service::test
