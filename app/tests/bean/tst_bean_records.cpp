/*
 * Checks the text forms of the bean records: enumeration names, JSON in both directions, date-time
 * texts and the subscription traffic header. Most checks are table driven: a _data slot adds named
 * rows, and its twin runs once per row and fetches the columns by name. The reading tables name
 * their record as text, and readAndWrite turns that name into a typed read followed by a write.
 * Expected JSON is parsed before it is compared, so spacing is free except in the one test of the
 * layout.
 */
#include "bean/date_time_text.h"
#include "bean/record_json.h"
#include "bean/type_enum.h"

#include <QTest>
#include <QTimeZone>
#include <functional>

using namespace pelora;
using nlohmann::json;

// Makes SubUserinfo usable as a column of a test table, because addColumn and QFETCH carry values
// through Qt's meta-type system.
Q_DECLARE_METATYPE(pelora::SubUserinfo)

namespace QTest {
// QCOMPARE prints both sides through this when they differ. Qt Test releases the result with
// delete[], so it has to be a qstrdup copy; a pointer into the string that dump() returns would
// dangle.
template <> char* toString(const pelora::SubUserinfo& value) {
    return qstrdup(pelora::toJson(value).dump().c_str());
}
} // namespace QTest

namespace {

// Reads `text` as the named record and writes it back, so one table can check every record.
json readAndWrite(const QString& record, const QByteArray& text) {
    // Built on the first call and kept for the later rows.
    static const std::map<QString, std::function<json(const QByteArray&)>> mappings{
        {"Config",
         [](const QByteArray& t) {
             return toJson(readRecordText<Config>(t));
         }},
        {"Profile",
         [](const QByteArray& t) {
             // Profile is a variant: the type member of the text picks the kind that is read, and
             // writing has to put the same type back.
             return toJson(readRecordText<Profile>(t));
         }},
        {"VortanForMeConfig",
         [](const QByteArray& t) {
             return toJson(readRecordText<VortanForMeConfig>(t));
         }},
        {"NetSpeed",
         [](const QByteArray& t) {
             return toJson(readRecordText<NetSpeed>(t));
         }},
        {"LogData",
         [](const QByteArray& t) {
             return toJson(readRecordText<LogData>(t));
         }},
        {"Proxies",
         [](const QByteArray& t) {
             return toJson(readRecordText<Proxies>(t));
         }},
        {"SubUserinfo",
         [](const QByteArray& t) {
             return toJson(readRecordText<SubUserinfo>(t));
         }},
    };
    // A name that is not in the map throws std::out_of_range, so a mistyped record column stops
    // the test instead of passing unnoticed.
    return mappings.at(record)(text);
}

} // namespace

// Qt Test runs the private slots as tests in the order of declaration. A slot whose name ends in
// _data is not a test itself; it fills the table for the slot it is named after, so the two names
// have to stay in step.
class TestBeanRecords : public QObject {
    Q_OBJECT

private slots:
    // Whole lists are compared in order, so adding, renaming or moving a value fails here. Lookup
    // by text is exact in case: "Global" finds a mode, "global" finds nothing.
    void enumerationTexts() {
        QCOMPARE(ModeValue::valueList(), QStringList({"Rule", "Global", "Direct"}));
        QCOMPARE(LogLevelValue::valueList(),
                 QStringList({"debug", "info", "warning", "error", "silent"}));
        QCOMPARE(GroupTypeValue::valueList(),
                 QStringList({"Selector", "URLTest", "Fallback", "LoadBalance"}));
        QCOMPARE(UsedProxyValue::valueList(), QStringList({"DIRECT", "REJECT", "GLOBAL"}));
        QCOMPARE(DataUnitValue::valueList(), QStringList({"Byte", "KB", "MB", "GB", "TB", "PB"}));
        QCOMPARE(UsedProxyValue::value(UsedProxy::GLOBAL), QString("GLOBAL"));
        QCOMPARE(DataUnitValue::value(DataUnit::KB), QString("KB"));
        QVERIFY(ModeValue::fromValue("Global") == Mode::Global);
        QVERIFY(!ModeValue::fromValue("global"));
        QVERIFY(LogLevelValue::fromValue("silent") == LogLevel::silent);
        // A sort type has two texts. Delay is shown to the user as 延迟, while the JSON form checked
        // below is the plain enumerator name, as with "Name".
        QCOMPARE(SortTypeShowName::showNameList(), QStringList({"默认", "名称", "延迟"}));
        QCOMPARE(SortTypeShowName::showName(SortType::Delay), QString("延迟"));
        QVERIFY(toJson(MenuType::Sort) == json("Sort"));
        QVERIFY(toJson(SortType::Name) == json("Name"));
    }

    // The records are built and written while the table is being filled, so writing() only has two
    // texts to compare.
    void writing_data() {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("expected");

        Config port = Config::defaultConfig();
        // An unset field is written as null and not left out: mixed-port holds 7890 and the other
        // seven keys are null.
        QTest::newRow("Config with only mixedPort keeps all eight keys")
            << writeRecordText(port)
            << R"({"allow-lan":null,"ipv6":null,"log-level":null,"mixed-port":7890,)"
               R"("mode":null,"redir-port":null,"tproxy-port":null,"tun":null})";

        // The values are given by position, so this depends on the order of Config's members: 1, 2
        // and 3 go to mixed-port, redir-port and tproxy-port, then come allow-lan, mode,
        // log-level, ipv6 and tun. The two booleans differ, so swapping them would show.
        Config full{1, 2, 3, true, Mode::Global, LogLevel::warning, false, Tun{true}};
        QTest::newRow("Config with every field")
            << writeRecordText(full)
            << R"({"allow-lan":true,"ipv6":false,"log-level":"warning","mixed-port":1,)"
               R"("mode":"Global","redir-port":2,"tproxy-port":3,"tun":{"enable":true}})";

        // Five values are given for six keys; the member left out is written as null as well. The
        // empty profile list must become [] because reading refuses settings without profiles.
        const VortanForMeConfig empty{
            std::nullopt, {}, "http://m/mmdb/Country.mmdb", "http://d/generate_204", std::nullopt};
        QTest::newRow("empty settings write [] and null")
            << writeRecordText(empty)
            << R"({"close-connections-on-switch":null,"delay-test-url":"http://d/generate_204",)"
               R"("mmdb-url":"http://m/mmdb/Country.mmdb","profiles":[],)"
               R"("selected-file":null,"tun-if":null})";

        // A local time is written without any suffix, and its 123 milliseconds become ".123".
        const QDateTime local(QDate(2024, 3, 5), QTime(7, 8, 9, 123), Qt::LocalTime);
        const Profile url = ProfileURL::defaultBean("a.yaml", "名字", local, "http://x/s");
        QTest::newRow("ProfileURL carries its type and a null sub-userinfo")
            << writeRecordText(url)
            << R"({"file":"a.yaml","interval":0,"name":"名字","sub-userinfo":null,)"
               R"("time":"2024-03-05 07:08:09.123","type":"URL","url":"http://x/s"})";

        // A UTC time ends in Z, and the three millisecond digits are written even when they are
        // zero.
        const QDateTime utc(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::UTC);
        const Profile file = ProfileFile::defaultBean("b.yaml", "b", utc);
        QTest::newRow("ProfileFile in UTC with no path")
            << writeRecordText(file)
            << R"({"file":"b.yaml","name":"b","path":null,"time":"2024-03-05 07:08:09.000Z",)"
               R"("type":"FILE"})";

        // Unset rates are written as 0, unlike the unset fields of Config, which are written as
        // null.
        QTest::newRow("NetSpeed made without values")
            << writeRecordText(NetSpeed{}) << R"({"down":0,"up":0})";
    }

    // Member order is free, so compare parsed JSON; the text itself must still be UTF-8 JSON.
    void writing() {
        // Text that is not valid JSON makes json::parse throw, so it cannot pass as merely
        // different. The failure message shows the text as written, not the parsed value.
        QFETCH(QString, written);
        QFETCH(QString, expected);
        QVERIFY2(json::parse(written.toStdString()) == json::parse(expected.toStdString()),
                 qPrintable(written));
    }

    // The layout is compared as raw text here, since parsing would hide it. The indent follows the
    // depth: "profiles" is one level down and gets one space, the brace of its first entry gets
    // two, and the keys of that entry get three. The searched text also needs "file" to be the
    // entry's first key, which holds because nlohmann::json sorts object members by key.
    void prettyPrintingUsesOneSpacePerLevel() {
        const VortanForMeConfig settings{
            "a",
            {ProfileFile::defaultBean("a", "n",
                                      QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC))},
            "m",
            "d",
            true};
        const QString text = writeRecordText(settings);
        QVERIFY2(text.contains("\n \"profiles\": [\n  {\n   \"file\": \"a\",\n"), qPrintable(text));
        QVERIFY(text.startsWith("{\n \""));
        QVERIFY(text.endsWith("\n}"));
        // An empty list has to stay on one line as two adjacent brackets. It is counted once
        // because no other member of these settings is a list.
        QCOMPARE(writeRecordText(VortanForMeConfig{std::nullopt, {}, "m", "d", std::nullopt})
                     .count("[]"),
                 1);
    }

    // Each input is read and written back, so the last column is the normal form of the record:
    // absent optional members appear as null, unknown members are gone and converted values have
    // their final type.
    void reading_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("writtenBack");

        // An optional enumeration with an unknown text reads as no value. The required level of
        // LogData is stricter and fails on the same mistake, as a row of readingFails_data shows.
        QTest::newRow("mode in lower case is no mode")
            << "Config" << QByteArray(R"({"mode":"rule","mixed-port":1})")
            << QByteArray(R"({"allow-lan":null,"ipv6":null,"log-level":null,"mixed-port":1,)"
                          R"("mode":null,"redir-port":null,"tproxy-port":null,"tun":null})");
        // The text "7890" and the number 7891.0 both become integers, since neither has a
        // fraction; "abc" and 1.5 are refused further down. The unknown members port and stack do
        // not come back, and an explicit null counts as no value.
        QTest::newRow("exact mode name, integers from numeric strings, extra members ignored")
            << "Config"
            << QByteArray(R"({"mode":"Rule","mixed-port":"7890","redir-port":7891.0,)"
                          R"("port":1,"tun":{"enable":true,"stack":"gvisor"},"ipv6":null})")
            << QByteArray(R"({"allow-lan":null,"ipv6":null,"log-level":null,)"
                          R"("mixed-port":7890,"mode":"Rule","redir-port":7891,)"
                          R"("tproxy-port":null,"tun":{"enable":true}})");
        QTest::newRow("log message of a known level")
            << "LogData" << QByteArray(R"({"type":"warning","payload":"p","extra":1})")
            << QByteArray(R"({"time":null,"type":"warning","payload":"p"})");
        QTest::newRow("missing up and down read as 0")
            << "NetSpeed" << QByteArray(R"({"down":5})") << QByteArray(R"({"up":0,"down":5})");
        // The time is read in ISO form with a T and comes back in the records' own form, with a
        // space and milliseconds.
        QTest::newRow("FILE profile without path")
            << "Profile"
            << QByteArray(R"({"type":"FILE","file":"f","name":"n","time":"2024-03-05T07:08:09Z"})")
            << QByteArray(R"({"type":"FILE","file":"f","name":"n","path":null,)"
                          R"("time":"2024-03-05 07:08:09.000Z"})");
        // 09:08:09.5 at +02:00 is 07:08:09.5 in UTC; the moment is kept, the offset is not. A
        // sub-userinfo object with one member gives a record whose other three members are null,
        // whereas an absent object is null as a whole, as in the next row.
        QTest::newRow("URL profile with traffic and an offset time")
            << "Profile"
            << QByteArray(R"({"type":"URL","file":"f","name":"n","url":"u","interval":"24",)"
                          R"("time":"2024-03-05T09:08:09.5+02:00","sub-userinfo":{"upload":1}})")
            << QByteArray(R"({"type":"URL","file":"f","name":"n","url":"u","interval":24,)"
                          R"("time":"2024-03-05 07:08:09.500Z","sub-userinfo":)"
                          R"({"upload":1,"download":null,"total":null,"expire":null}})");
        // Both kinds share one list and keep their order. Only the URL entry gains a null
        // sub-userinfo; the FILE entry must not get that key.
        QTest::newRow("settings with both profile kinds")
            << "VortanForMeConfig"
            << QByteArray(R"({"selected-file":"b","mmdb-url":"m","delay-test-url":"d",)"
                          R"("profiles":[{"type":"FILE","file":"a","name":"a",)"
                          R"("time":"2024-03-05 07:08:09.123Z","path":"/p"},)"
                          R"({"type":"URL","file":"b","name":"b","url":"u","interval":0,)"
                          R"("time":"2024-03-05 07:08:09.123Z"}]})")
            << QByteArray(
                   R"({"selected-file":"b","mmdb-url":"m","delay-test-url":"d",)"
                   R"("tun-if":null,"close-connections-on-switch":null,"profiles":[{"type":"FILE","file":"a","name":"a",)"
                   R"("time":"2024-03-05 07:08:09.123Z","path":"/p"},)"
                   R"({"type":"URL","file":"b","name":"b","url":"u","interval":0,)"
                   R"("time":"2024-03-05 07:08:09.123Z","sub-userinfo":null}]})");
        // An entry is a group only if its type is exactly one of the GroupType texts. So
        // "selector" in lower case and "Relay" become proxies and lose their all and now members
        // on the way back, even though the input has them. An absent history is written as null,
        // but an empty one stays [].
        QTest::newRow("listing: groups by exact GroupType, everything else a proxy")
            << "Proxies"
            << QByteArray(R"({"proxies":{)"
                          R"("GLOBAL":{"name":"GLOBAL","type":"Selector","all":["a"],"now":"a"},)"
                          R"("auto":{"name":"auto","type":"URLTest","all":[],"now":"",)"
                          R"("history":[{"time":"t","delay":80}],"udp":true},)"
                          R"("low":{"name":"low","type":"selector","all":["a"]},)"
                          R"("relay":{"name":"relay","type":"Relay","all":["a"],"now":"a"},)"
                          R"("DIRECT":{"name":"DIRECT","type":"Direct","history":[]},)"
                          R"("bare":{"name":"bare"}}})")
            << QByteArray(R"({"proxies":{)"
                          R"("GLOBAL":{"name":"GLOBAL","type":"Selector","all":["a"],"now":"a",)"
                          R"("history":null},)"
                          R"("auto":{"name":"auto","type":"URLTest","all":[],"now":"",)"
                          R"("history":[{"time":"t","delay":80}]},)"
                          R"("low":{"name":"low","type":"selector","history":null},)"
                          R"("relay":{"name":"relay","type":"Relay","history":null},)"
                          R"("DIRECT":{"name":"DIRECT","type":"Direct","history":[]},)"
                          R"("bare":{"name":"bare","type":null,"history":null}}})");
    }

    void reading() {
        QFETCH(QString, record);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, writtenBack);
        const json actual = readAndWrite(record, input);
        QVERIFY2(actual == json::parse(writtenBack.toStdString()), actual.dump().c_str());
    }

    // The message starts with the path to the bad value: the record, then its members joined by
    // dots, with list positions and quoted map keys in brackets. A row may give only part of the
    // message.
    void readingFails_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("message");

        QTest::newRow("integer of letters")
            << "Config" << QByteArray(R"({"mixed-port":"abc"})")
            << R"(Config.mixed-port: expected an integer, got "abc")";
        QTest::newRow("integer with a fraction")
            << "Config" << QByteArray(R"({"mixed-port":1.5})")
            << "Config.mixed-port: expected an integer, got 1.5";
        // Booleans are not converted from text, unlike integers, for which "7890" is accepted.
        QTest::newRow("boolean given as text")
            << "Config" << QByteArray(R"({"ipv6":"true"})")
            << R"(Config.ipv6: expected true or false, got "true")";
        // An unknown text is read as no mode, but a value that is not text at all is an error.
        QTest::newRow("enumeration given as a number")
            << "Config" << QByteArray(R"({"mode":1})") << "Config.mode: expected a string, got 1";
        QTest::newRow("nested record of the wrong kind")
            << "Config" << QByteArray(R"({"tun":true})") << "Config.tun: expected an object";
        QTest::newRow("not an object")
            << "Config" << QByteArray("[1]") << "Config: expected an object, got [1]";
        QTest::newRow("not JSON") << "Config" << QByteArray("{mixed") << "not valid JSON";
        // The number follows JSON's grammar but is too large for a double. It must give the same
        // message as malformed text.
        QTest::newRow("number beyond every JSON number")
            << "NetSpeed" << QByteArray(R"({"up":1e99999})") << "not valid JSON";
        QTest::newRow("required level in capitals")
            << "LogData" << QByteArray(R"({"type":"WARNING","payload":"p"})")
            << R"(LogData.type: expected one of debug, info, warning, error, silent, got "WARNING")";
        // A required member reports absence and null with different messages, while an optional
        // member takes both as no value.
        QTest::newRow("required text missing")
            << "LogData" << QByteArray(R"({"type":"info"})") << "LogData.payload: missing";
        QTest::newRow("required text null")
            << "LogData" << QByteArray(R"({"type":"info","payload":null})")
            << "LogData.payload: required, got null";
        // The time of a log message may be absent, but a text that cannot be read is an error and
        // not an absent time.
        QTest::newRow("bad date-time")
            << "LogData" << QByteArray(R"({"type":"info","payload":"p","time":"2024-13-01"})")
            << R"(LogData.time: expected a date-time text, got "2024-13-01")";
        // The type decides which kind of profile to read, so there is no default for it, and the
        // next row shows that its case matters.
        QTest::newRow("profile without type")
            << "Profile" << QByteArray(R"({"file":"f","name":"n","time":"2024-03-05"})")
            << "Profile.type: missing";
        QTest::newRow("profile of unknown type")
            << "Profile"
            << QByteArray(R"({"type":"url","file":"f","name":"n","time":"2024-03-05"})")
            << R"(Profile.type: expected "URL" or "FILE", got "url")";
        QTest::newRow("settings without profiles")
            << "VortanForMeConfig" << QByteArray(R"({"mmdb-url":"m","delay-test-url":"d"})")
            << "VortanForMeConfig.profiles: missing";
        // The path has to survive three levels of nesting. The expected text leaves out the
        // offending value at the end, which the check by containment allows.
        QTest::newRow("bad profile deep in the settings")
            << "VortanForMeConfig"
            << QByteArray(R"({"mmdb-url":"m","delay-test-url":"d","profiles":[)"
                          R"({"type":"URL","file":"f","name":"n","url":"u","interval":0,)"
                          R"("time":"2024-03-05","sub-userinfo":{"total":"many"}}]})")
            << R"(VortanForMeConfig.profiles[0].sub-userinfo.total: expected an integer)";
        // One bad entry rejects the readable ones with it. Entry a has only a name and would pass
        // as a proxy, but g is a group by its type and a group needs now.
        QTest::newRow("group without now fails the whole listing")
            << "Proxies"
            << QByteArray(R"({"proxies":{"a":{"name":"a"},)"
                          R"("g":{"name":"g","type":"Fallback","all":["a"]}}})")
            << R"(Proxies.proxies["g"].now: missing)";
        QTest::newRow("listing entry that is not an object")
            << "Proxies" << QByteArray(R"({"proxies":{"a":"DIRECT"}})")
            << R"(Proxies.proxies["a"]: expected an object)";
        QTest::newRow("group member that is not text")
            << "Proxies"
            << QByteArray(R"({"proxies":{"g":{"name":"g","type":"Selector","all":[1],"now":""}}})")
            << R"(Proxies.proxies["g"].all[0]: expected a string, got 1)";
        // A delay has no fallback value here, unlike the rates of NetSpeed, which read as 0 when
        // missing.
        QTest::newRow("history delay missing")
            << "Proxies" << QByteArray(R"({"proxies":{"a":{"name":"a","history":[{"time":"t"}]}}})")
            << R"(Proxies.proxies["a"].history[0].delay: missing)";
    }

    void readingFails() {
        QFETCH(QString, record);
        QFETCH(QByteArray, input);
        QFETCH(QString, message);
        try {
            readAndWrite(record, input);
            // QFAIL records the failure and returns from the slot, so the handler below does not
            // see it.
            QFAIL("reading succeeded");
        } catch (const RecordMappingError& error) {
            // Only a RecordMappingError is taken as the expected failure; an unrelated exception
            // passes this handler and stops the test.
            QVERIFY2(QString::fromUtf8(error.what()).contains(message), error.what());
        }
    }

    // Looks at the records themselves instead of their JSON. "Direct" and "Reject" are no
    // GroupType texts, so those entries become Proxy, while the map keys stay as they were in the
    // input.
    void proxiesConverterKeepsKeysAndKinds() {
        const Proxies listing = readRecordText<Proxies>(
            R"({"proxies":{"GLOBAL":{"name":"GLOBAL","type":"Selector","all":["DIRECT"],)"
            R"("now":"DIRECT"},"DIRECT":{"name":"DIRECT","type":"Direct"},)"
            R"("REJECT":{"name":"REJECT","type":"Reject"},"lb":{"name":"lb",)"
            R"("type":"LoadBalance","all":[],"now":""}}})");
        QCOMPARE(listing.proxies.size(), std::size_t(4));
        QVERIFY(std::holds_alternative<Group>(listing.proxies.at("GLOBAL")));
        QCOMPARE(std::get<Group>(listing.proxies.at("GLOBAL")).now, QString("DIRECT"));
        QVERIFY(std::holds_alternative<Proxy>(listing.proxies.at("DIRECT")));
        QVERIFY(std::holds_alternative<Proxy>(listing.proxies.at("REJECT")));
        // The group is accepted with an empty all and an empty now: the members must be present,
        // not filled. std::get throws if the entry was read as a Proxy.
        QCOMPARE(std::get<Group>(listing.proxies.at("lb")).type, GroupType::LoadBalance);
        QVERIFY(!std::get<Proxy>(listing.proxies.at("DIRECT")).history.has_value());
    }

    // profileType, profileFile and profileTime take either kind of profile. The path exists only
    // in ProfileFile, so it is reached through std::get, which throws for the other kind.
    void profileDiscriminatorReadsTheRightKind() {
        const auto settings = readRecordText<VortanForMeConfig>(
            R"({"mmdb-url":"m","delay-test-url":"d","profiles":[)"
            R"({"type":"URL","file":"u","name":"n","url":"x","interval":0,"time":"2024-01-01"},)"
            R"({"type":"FILE","file":"f","name":"n","time":"2024-01-01 00:00:00.000"}]})");
        QCOMPARE(settings.profiles.size(), std::size_t(2));
        QCOMPARE(profileType(settings.profiles[0]), ProfileType::URL);
        QCOMPARE(profileFile(settings.profiles[0]), QString("u"));
        QCOMPARE(profileType(settings.profiles[1]), ProfileType::FILE);
        QVERIFY(!std::get<ProfileFile>(settings.profiles[1]).path.has_value());
        // The text has neither Z nor an offset, so it means midnight in local time.
        QCOMPARE(profileTime(settings.profiles[1]),
                 QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::LocalTime));
    }

    // A text with Z or an offset gives a UTC value, and one without gives local time. Writing uses
    // one form for both, with Z added only for UTC, so the last column differs from the input
    // wherever another form was read.
    void dateTimeText_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QDateTime>("value");
        QTest::addColumn<QString>("written");

        const QDate day(2024, 3, 5);
        QTest::newRow("own form, local")
            << "2024-03-05 07:08:09.123" << QDateTime(day, QTime(7, 8, 9, 123), Qt::LocalTime)
            << "2024-03-05 07:08:09.123";
        QTest::newRow("own form, UTC")
            << "2024-03-05 07:08:09.123Z" << QDateTime(day, QTime(7, 8, 9, 123), Qt::UTC)
            << "2024-03-05 07:08:09.123Z";
        QTest::newRow("ISO with T and Z")
            << "2024-03-05T07:08:09Z" << QDateTime(day, QTime(7, 8, 9), Qt::UTC)
            << "2024-03-05 07:08:09.000Z";
        // QDateTime holds milliseconds, so .123456 is kept as .123.
        QTest::newRow("microseconds are read and dropped")
            << "2024-03-05 07:08:09.123456Z" << QDateTime(day, QTime(7, 8, 9, 123), Qt::UTC)
            << "2024-03-05 07:08:09.123Z";
        // 23:38:09 on 4 March plus 7 hours 30 minutes is 07:08:09 on 5 March, so this row covers
        // the minutes of an offset and the change of day together.
        QTest::newRow("negative offset becomes UTC")
            << "2024-03-04T23:38:09-07:30" << QDateTime(day, QTime(7, 8, 9), Qt::UTC)
            << "2024-03-05 07:08:09.000Z";
        // The offset is written without a colon here and is zero, which must give UTC just as Z
        // does.
        QTest::newRow("compact ISO")
            << "20240305T070809+0000" << QDateTime(day, QTime(7, 8, 9), Qt::UTC)
            << "2024-03-05 07:08:09.000Z";
        QTest::newRow("date only is local midnight")
            << "2024-03-05" << QDateTime(day, QTime(0, 0), Qt::LocalTime)
            << "2024-03-05 00:00:00.000";
    }

    void dateTimeText() {
        QFETCH(QString, input);
        QFETCH(QDateTime, value);
        QFETCH(QString, written);
        const std::optional<QDateTime> parsed = parseDateTimeText(input);
        QVERIFY(parsed.has_value());
        QCOMPARE(*parsed, value);
        // Equality of QDateTime compares moments, so a local and a UTC value can be equal. The
        // time spec needs its own check because it decides whether Z is written.
        QCOMPARE(parsed->timeSpec(), value.timeSpec());
        // The namespace is needed because this slot has the same name and hides the function
        // inside the class.
        QCOMPARE(pelora::dateTimeText(*parsed), written);
    }

    // Values out of range are refused and not carried over: month 13 does not become January of
    // the next year. The last row begins with a valid text, so matching only the start is not
    // enough.
    void dateTimeTextRejects_data() {
        QTest::addColumn<QString>("input");
        QTest::newRow("empty") << "";
        QTest::newRow("words") << "yesterday";
        QTest::newRow("month 13") << "2024-13-05 07:08:09";
        QTest::newRow("hour 25") << "2024-03-05 25:08:09";
        QTest::newRow("trailing text") << "2024-03-05 07:08:09.123 local";
    }

    // The parser reports a bad text by an empty result, not by an exception.
    void dateTimeTextRejects() {
        QFETCH(QString, input);
        QVERIFY(!parseDateTimeText(input).has_value());
    }

    // The expected values stand in the order upload, download, total, expire, and {} means that
    // the field is absent.
    void formHString_data() {
        QTest::addColumn<QString>("header");
        QTest::addColumn<SubUserinfo>("expected");

        QTest::newRow("two parts") << "upload=1; download=2" << SubUserinfo{1, 2, {}, {}};
        QTest::newRow("not a number is absent")
            << "upload=abc; total=5" << SubUserinfo{{}, {}, 5, {}};
        QTest::newRow("blank after =") << "upload= 7" << SubUserinfo{7, {}, {}, {}};
        // Blanks count differently by place. One after = or after ; does no harm, but one before =
        // stays in the key, and "upload " is then ignored as an unknown key.
        QTest::newRow("blank before = is another key") << "upload =1" << SubUserinfo{};
        // An empty value leaves the field absent; it is neither 0 nor an error.
        QTest::newRow("empty value") << "expire=" << SubUserinfo{};
        // Of total=1 and total=2 the second is kept, and the unknown x does not stop the parts
        // after it from being read.
        QTest::newRow("later part wins, other keys ignored")
            << "total=1;total=2;upload=3;x=4;expire=1700000000"
            << SubUserinfo{3, {}, 2, 1700000000};
    }

    void formHString() {
        QFETCH(QString, header);
        QFETCH(SubUserinfo, expected);
        QCOMPARE(SubUserinfo::formHString(header), expected);
    }

    // Every part needs an =, and an empty part has none. A trailing ; leaves such a part at the
    // end, and an empty text counts as one, so both fail like a bare "download". A bad number is
    // milder and only leaves its field absent.
    void formHStringRejects_data() {
        QTest::addColumn<QString>("header");
        QTest::newRow("trailing ;") << "upload=1; download=2;";
        QTest::newRow("part without =") << "upload=1; download";
        QTest::newRow("empty text") << "";
    }

    void formHStringRejects() {
        QFETCH(QString, header);
        // Passes for std::runtime_error and for types derived from it.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, SubUserinfo::formHString(header));
    }

    // The time of an empty record comes from the clock, so it cannot be compared with a fixed
    // value. It has to lie between a reading taken before the call and one taken after it, which
    // is why "before" comes first.
    void namedConstructors() {
        const QDateTime before = QDateTime::currentDateTime();
        const ProfileURL url = ProfileURL::emptyBean();
        QVERIFY(url.file.isEmpty() && url.name.isEmpty() && url.url.isEmpty());
        QCOMPARE(url.interval, qint64(0));
        QVERIFY(!url.userinfo);
        QVERIFY(url.time >= before && url.time <= QDateTime::currentDateTime());
        QCOMPARE(url.time.timeSpec(), Qt::LocalTime);
        const ProfileFile file = ProfileFile::emptyBean();
        QVERIFY(file.file.isEmpty() && !file.path);
        // Config{7890} sets only the first member, so this also checks that the default
        // configuration leaves all the others unset.
        QCOMPARE(Config::defaultConfig(), Config{7890});
    }
};

QTEST_GUILESS_MAIN(TestBeanRecords)
#include "tst_bean_records.moc"
