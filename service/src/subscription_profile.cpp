/*
 * Produces the body and the header values of a subscription download. The profile is streamed
 * through one YAML emitter in document order: general settings, proxies, the groups that refer to
 * the proxies by name, then the rules that refer to a group. The remaining functions build plain
 * strings for the file name and the user's traffic figures, and no state is kept between calls.
 */
#include "subscription_profile.h"

#include <yaml-cpp/yaml.h>

namespace pelora::service {

namespace {

// Groups are referred to by name, within the member list and in the final rule, so both uses must
// come from these constants.
constexpr const char* kSelectGroup = "节点选择";
constexpr const char* kAutoGroup = "自动选择";

} // namespace

std::string buildProfileYaml(const std::vector<ProxyNode>& nodes, const std::string& delayTestUrl) {
    // The emitter tracks nesting: every Begin needs its End, and inside a map a key must be
    // followed by its value.
    YAML::Emitter out;
    out << YAML::BeginMap;
    out << YAML::Key << "mixed-port" << YAML::Value << 7890;
    out << YAML::Key << "allow-lan" << YAML::Value << false;
    out << YAML::Key << "mode" << YAML::Value << "rule";
    out << YAML::Key << "log-level" << YAML::Value << "info";

    out << YAML::Key << "proxies" << YAML::Value << YAML::BeginSeq;
    // The alive flag is not consulted, so the dead node is listed and joins the groups like the
    // others.
    for (const auto& node : nodes) {
        // Flow holds for this one map, which is written in braces instead of as an indented block.
        out << YAML::Flow << YAML::BeginMap;
        // Quoted so that the name is read as a string whatever characters it holds.
        out << YAML::Key << "name" << YAML::Value << YAML::DoubleQuoted << node.name;
        out << YAML::Key << "type" << YAML::Value << node.type;
        out << YAML::Key << "server" << YAML::Value << "127.0.0.1";
        out << YAML::Key << "port" << YAML::Value << node.port;
        if (node.type == "ss") {
            out << YAML::Key << "cipher" << YAML::Value << node.cipher;
            out << YAML::Key << "password" << YAML::Value << node.password;
        } else if (node.type == "vmess") {
            out << YAML::Key << "uuid" << YAML::Value << node.uuid;
            out << YAML::Key << "alterId" << YAML::Value << 0;
            out << YAML::Key << "cipher" << YAML::Value << node.cipher;
            out << YAML::Key << "network" << YAML::Value << "ws";
            out << YAML::Key << "ws-opts" << YAML::Value << YAML::BeginMap;
            out << YAML::Key << "path" << YAML::Value << node.wsPath;
            out << YAML::Key << "headers" << YAML::Value << YAML::BeginMap;
            out << YAML::Key << "Host" << YAML::Value << node.wsHost;
            // The first closes headers, the second ws-opts; the proxy's own map stays open for
            // udp.
            out << YAML::EndMap << YAML::EndMap;
        }
        // The vmess node relays datagrams too; the others carry TCP only.
        out << YAML::Key << "udp" << YAML::Value << (node.type == "vmess");
        out << YAML::EndMap;
    }
    out << YAML::EndSeq;

    std::vector<std::string> nodeNames;
    for (const auto& node : nodes)
        nodeNames.push_back(node.name);
    // For nodes A and B the members are 自动选择, A, B, DIRECT. The automatic group is given the bare
    // node list instead, so it does not contain itself or DIRECT.
    std::vector<std::string> selectMembers{kAutoGroup};
    selectMembers.insert(selectMembers.end(), nodeNames.begin(), nodeNames.end());
    selectMembers.emplace_back("DIRECT");

    out << YAML::Key << "proxy-groups" << YAML::Value << YAML::BeginSeq;
    out << YAML::BeginMap;
    out << YAML::Key << "name" << YAML::Value << kSelectGroup;
    out << YAML::Key << "type" << YAML::Value << "select";
    out << YAML::Key << "proxies" << YAML::Value << YAML::Flow << selectMembers;
    out << YAML::EndMap;
    out << YAML::BeginMap;
    out << YAML::Key << "name" << YAML::Value << kAutoGroup;
    out << YAML::Key << "type" << YAML::Value << "url-test";
    out << YAML::Key << "proxies" << YAML::Value << YAML::Flow << nodeNames;
    out << YAML::Key << "url" << YAML::Value << delayTestUrl;
    // The interval is in seconds and the tolerance in milliseconds: the group tests again after
    // five minutes and keeps its node unless another is faster by more than 50 ms.
    out << YAML::Key << "interval" << YAML::Value << 300;
    out << YAML::Key << "tolerance" << YAML::Value << 50;
    out << YAML::EndMap;
    out << YAML::EndSeq;

    // Rules are tried from top to bottom and the first match decides, so MATCH, which accepts
    // everything, has to stay last. With no-resolve, an address rule does not trigger a DNS lookup
    // for a connection given by host name.
    out << YAML::Key << "rules" << YAML::Value << YAML::BeginSeq;
    out << "DOMAIN-SUFFIX,local,DIRECT";
    out << "IP-CIDR,192.168.0.0/16,DIRECT,no-resolve";
    out << "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve";
    out << "GEOIP,CN,DIRECT";
    out << std::string("MATCH,") + kSelectGroup;
    out << YAML::EndSeq;
    out << YAML::EndMap;
    // Copies the text out, since the emitter's buffer ends with this function.
    return std::string(out.c_str()) + "\n";
}

std::string percentEncodeUtf8(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    // The punctuation that may stand unencoded in an extended header parameter. The quote,
    // asterisk and percent sign are absent because they have a meaning in that syntax.
    static constexpr std::string_view attrChars = "!#$&+-.^_`|~";
    std::string encoded;
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte above 0x7F is negative, and shifting it would give a
        // negative index into digits.
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || attrChars.find(c) != std::string::npos;
        if (plain) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            // High half first: byte 0xE5 gives 14 and 5, written as %E5, so "加" (E5 8A A0) becomes
            // %E5%8A%A0.
            encoded.push_back(digits[byte >> 4]);
            encoded.push_back(digits[byte & 0x0f]);
        }
    }
    return encoded;
}

// Clients that do not know filename* fall back to the plain name. That name goes between the
// quotes unchanged, so it must not contain a double quote or backslash.
std::string contentDisposition(std::string_view asciiName, std::string_view utf8Name) {
    return "attachment; filename=\"" + std::string(asciiName) + "\"; filename*=UTF-8''" +
           percentEncodeUtf8(utf8Name);
}

std::string subscriptionUserinfo(const UserRecord& user) {
    return "upload=" + std::to_string(user.uploadBytes) +
           "; download=" + std::to_string(user.downloadBytes) +
           "; total=" + std::to_string(user.transferEnableBytes) +
           "; expire=" + std::to_string(user.expireAt);
}

} // namespace pelora::service
