/*
 * These tests fetch an account's subscription link and check what comes back: the response
 * headers, the YAML profile, and the addresses served beside it. clientLink() asks for the link
 * with a session's token and rewrites it, download() requests what follows the service's base URL,
 * and the small parsers at the top take the headers apart. Expected traffic figures and nodes come
 * from the running service's own store and node list. rawLink_ is filled by clientLink(), so that
 * call has to come first.
 */
#include "service_fixture.h"

#include <fstream>
#include <map>
#include <maxminddb.h>
#include <yaml-cpp/yaml.h>

namespace pelora::service::test {
namespace {

// Blank text gives an empty string. For " a b" first is 1 and the last match is 3, so 3
// characters, "a b", are kept.
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string percentDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // Both hex digits must be there: in "%4" i + 2 equals the size, 2, and it throws,
            // while "%41" has size 3 and gives "A".
            if (i + 2 >= text.size())
                throw std::runtime_error("broken percent encoding in " + text);
            // A byte above 127, such as %E5 giving 229, is stored as one raw char, so multi-byte
            // UTF-8 names come out whole.
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The file name a downloader takes from content-disposition: the last filename
// parameter wins, filename* is percent-decoded after its last apostrophe.
std::string fileNameOf(const std::string& header) {
    std::string name;
    // Starting at the first semicolon skips the disposition type; a header without one yields an
    // empty name.
    std::size_t start = header.find(';');
    while (start != std::string::npos) {
        const auto end = header.find(';', start + 1);
        // For the last parameter end is npos, and the oversized count makes substr run to the end
        // of the header.
        const std::string part = trim(header.substr(start + 1, end - start - 1));
        const auto eq = part.find('=');
        const std::string key = part.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : part.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // The starred key is tested first because the prefix test below would match it too and
        // leave its value encoded. Without an apostrophe rfind gives npos, adding 1 wraps to 0,
        // and the whole value is decoded.
        if (key == "filename*")
            name = percentDecode(value.substr(value.rfind('\'') + 1));
        else if (key.rfind("filename", 0) == 0)
            name = value;
        start = end;
    }
    return name;
}

// "upload=1; download=2" is cut at index 8 and gives two entries, the space before the second
// being trimmed. A repeated name keeps its last number, and stoll throws when a value does not
// start with one.
std::map<std::string, std::int64_t> userinfoOf(const std::string& header) {
    std::map<std::string, std::int64_t> values;
    std::size_t start = 0;
    // The <= lets an empty last piece through, so an empty header or a trailing semicolon throws
    // below instead of passing unnoticed. After the last part start becomes size + 1, which ends
    // the loop.
    while (start <= header.size()) {
        auto end = header.find(';', start);
        if (end == std::string::npos)
            end = header.size();
        const std::string part = trim(header.substr(start, end - start));
        const auto eq = part.find('=');
        if (eq == std::string::npos)
            throw std::runtime_error("part without '=' in " + header);
        values[part.substr(0, eq)] = std::stoll(part.substr(eq + 1));
        start = end + 1;
    }
    return values;
}

class SubscriptionTest : public ServiceTest {
protected:
    // The link as the client uses it: every "sub" replaced by "vortan".
    std::string clientLink(const Session& session) {
        const auto answer =
            getJson("/api/sublink", {{"access_token", session.token}, {"sub", "vortan"}});
        EXPECT_EQ(answer.at("ret"), 1);
        std::string link = answer.at("data").get<std::string>();
        // Kept before the rewrite, so a test can show that the unrewritten link is not served.
        rawLink_ = link;
        // The search resumes 6 characters on, just past the inserted "vortan".
        for (auto at = link.find("sub"); at != std::string::npos; at = link.find("sub", at + 6))
            link.replace(at, 3, "vortan");
        return link;
    }
    httplib::Result download(const std::string& link) {
        const std::string base = service_->baseUrl();
        EXPECT_EQ(link.rfind(base, 0), 0u) << link;
        // client() already holds host and port, so only the part after the base URL is requested.
        return client().Get(link.substr(base.size()));
    }
    std::string rawLink_;
};

TEST_F(SubscriptionTest, TheRewrittenLinkServesTheProfileWithItsHeaders) {
    const auto demo = login(kDemoEmail, kDemoPassword);
    const std::string link = clientLink(demo);
    EXPECT_EQ(link.find("sub"), std::string::npos);
    EXPECT_NE(link, rawLink_) << "the link is made for the client's rewrite";

    auto res = download(link);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);

    const auto disposition = res->get_header_value("content-disposition");
    EXPECT_EQ(disposition.rfind("attachment;", 0), 0u) << disposition;
    EXPECT_NE(disposition.find("filename*=UTF-8''"), std::string::npos) << disposition;
    EXPECT_EQ(fileNameOf(disposition), "Pelora加速器.yaml");

    const auto user = service_->store().user(demo.userId).value();
    const auto userinfo = userinfoOf(res->get_header_value("subscription-userinfo"));
    EXPECT_EQ(userinfo.at("upload"), user.uploadBytes);
    EXPECT_EQ(userinfo.at("download"), user.downloadBytes);
    EXPECT_EQ(userinfo.at("total"), 100 * kBytesPerGb);
    EXPECT_EQ(userinfo.at("expire"), user.expireAt);
    EXPECT_GT(userinfo.at("expire"), unixNow());

    EXPECT_EQ(res->get_header_value("profile-update-interval"), "24");

    auto raw = download(rawLink_);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->status, 404);
}

TEST_F(SubscriptionTest, ProfileListsEveryNodeInBothGroupsAndEndsInMatch) {
    const auto demo = login(kDemoEmail, kDemoPassword);
    auto res = download(clientLink(demo));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const YAML::Node profile = YAML::Load(res->body);

    const auto& nodes = service_->nodes();
    ASSERT_EQ(nodes.size(), 6u)
        << "three live SOCKS5 nodes, an ss node, a vmess node over WebSocket and a dead one";
    const YAML::Node proxies = profile["proxies"];
    // Fatal, because the loop below indexes the proxies by node position.
    ASSERT_EQ(proxies.size(), nodes.size());
    std::vector<std::string> names;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(proxies[i]["name"].as<std::string>(), nodes[i].name);
        EXPECT_EQ(proxies[i]["type"].as<std::string>(), nodes[i].type);
        if (nodes[i].type == "ss") {
            EXPECT_EQ(proxies[i]["cipher"].as<std::string>(), "aes-128-gcm");
            EXPECT_EQ(proxies[i]["password"].as<std::string>(), nodes[i].password);
        }
        if (nodes[i].type == "vmess") {
            EXPECT_EQ(proxies[i]["uuid"].as<std::string>(), nodes[i].uuid);
            EXPECT_EQ(proxies[i]["alterId"].as<int>(), 0);
            EXPECT_EQ(proxies[i]["cipher"].as<std::string>(), "auto");
            EXPECT_EQ(proxies[i]["network"].as<std::string>(), "ws");
            EXPECT_EQ(proxies[i]["ws-opts"]["path"].as<std::string>(), nodes[i].wsPath);
            EXPECT_EQ(proxies[i]["ws-opts"]["headers"]["Host"].as<std::string>(), "127.0.0.1");
        }
        EXPECT_EQ(proxies[i]["udp"].as<bool>(), nodes[i].type == "vmess")
            << nodes[i].name << ": only the vmess node relays datagrams";
        EXPECT_EQ(proxies[i]["server"].as<std::string>(), "127.0.0.1");
        EXPECT_EQ(proxies[i]["port"].as<int>(), nodes[i].port);
        names.push_back(nodes[i].name);
    }

    const YAML::Node groups = profile["proxy-groups"];
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0]["type"].as<std::string>(), "select");
    EXPECT_EQ(groups[1]["type"].as<std::string>(), "url-test");
    EXPECT_EQ(groups[1]["url"].as<std::string>(), service_->baseUrl() + "/generate_204");
    // Comparing whole vectors fixes the order as well as the members. The select group is only
    // searched for each name, since it also lists this group, and lists it first.
    EXPECT_EQ(groups[1]["proxies"].as<std::vector<std::string>>(), names);
    const auto selectMembers = groups[0]["proxies"].as<std::vector<std::string>>();
    EXPECT_EQ(selectMembers.front(), groups[1]["name"].as<std::string>());
    for (const auto& name : names)
        EXPECT_NE(std::find(selectMembers.begin(), selectMembers.end(), name), selectMembers.end());

    const auto rules = profile["rules"].as<std::vector<std::string>>();
    ASSERT_FALSE(rules.empty());
    // MATCH takes whatever reaches it, so a rule placed after it would never apply.
    EXPECT_EQ(rules.back(), "MATCH," + groups[0]["name"].as<std::string>());
    EXPECT_EQ(profile["mode"].as<std::string>(), "rule");
}

TEST_F(SubscriptionTest, UnknownSubscriptionKeysAreNotFound) {
    for (const char* path :
         {"/vortan/00112233445566778899aabbccddeeff", "/vortan/zz", "/vortan/"}) {
        auto res = client().Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404) << path;
    }
}

TEST_F(SubscriptionTest, DelayTestAddressAnswersEmpty204) {
    auto res = client().Get("/generate_204");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204);
    EXPECT_TRUE(res->body.empty());
}

TEST_F(SubscriptionTest, CountryDatabaseIsARealGeoIpFile) {
    auto res = client().Get("/mmdb/Country.mmdb");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const auto file = dataDir_.path() / "Country.mmdb";
    // The temporary stream is closed at the end of this statement, so the bytes are flushed before
    // MMDB_open maps the file.
    std::ofstream(file, std::ios::binary) << res->body;

    MMDB_s db;
    ASSERT_EQ(MMDB_open(file.c_str(), MMDB_MODE_MMAP, &db), MMDB_SUCCESS);
    EXPECT_STREQ(db.metadata.database_type, "GeoLite2-Country");
    struct Case {
        const char* address;
        const char* isoCode; // nullptr: not in the database
    };
    const Case cases[] = {{"127.0.0.1", "US"},   {"192.0.2.7", "CN"},   {"198.51.100.20", "US"},
                          {"203.0.113.9", "JP"}, {"2001:db8::1", "CN"}, {"8.8.8.8", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        int gaiError = 0;
        int mmdbError = 0;
        MMDB_lookup_result_s result = MMDB_lookup_string(&db, c.address, &gaiError, &mmdbError);
        ASSERT_EQ(gaiError, 0);
        ASSERT_EQ(mmdbError, MMDB_SUCCESS);
        ASSERT_EQ(result.found_entry, c.isoCode != nullptr);
        if (!c.isoCode)
            continue;
        MMDB_entry_data_s data;
        ASSERT_EQ(MMDB_get_value(&result.entry, &data, "country", "iso_code", nullptr),
                  MMDB_SUCCESS);
        ASSERT_TRUE(data.has_data);
        // utf8_string is not null-terminated, so the length has to come from data_size.
        EXPECT_EQ(std::string(data.utf8_string, data.data_size), c.isoCode);
    }
    MMDB_close(&db);
}

} // namespace
} // namespace pelora::service::test
