// The package records read key by key, the price text of the order form and the
// form encoding of the account calls.
#include "bean/package.h"
#include "pages/user/price_text.h"
#include "source/account_client.h"

#include <QTest>
#include <nlohmann/json.hpp>

using namespace pelora;
using nlohmann::json;

// Two levels of strictness are pinned down here: a key of the wrong JSON kind only leaves its own
// field empty, while content text that cannot be read, or an answer that is no object, makes the
// whole call throw.
class PackageRecordsTest : public QObject {
    Q_OBJECT

private slots:
    void packageReadKeyByKey();
    void keysOfAnotherKindStayEmpty_data();
    void keysOfAnotherKindStayEmpty();
    void unreadableContentFailsTheList_data();
    void unreadableContentFailsTheList();
    void listTakesDataOnlyAsArray();
    void priceText_data();
    void priceText();
    void priceTextRejectsNonNumbers_data();
    void priceTextRejectsNonNumbers();
    void formEncodingEscapesReservedCharacters();
    void retEqualsOneNumerically_data();
    void retEqualsOneNumerically();
};

namespace {

// A complete, valid record that other cases copy and then spoil in one key. The price is text, the
// id an integer, and the content is JSON wrapped in a string.
json standardPackage() {
    return json{
        {"id", 2},
        {"name", "标准月付"},
        {"price", "30"},
        {"content",
         R"({"bandwidth":"200","expire":"30","content_extra":"check-全部线路可用;done-优先客服","class":"1","speedlimit":"0"})"},
        {"auto_renew", 0},
        {"auto_reset_bandwidth", 1},
        {"status", 1}};
}

} // namespace

void PackageRecordsTest::packageReadKeyByKey() {
    const ReqPackage answer = ReqPackage::fromJson(
        json{{"ret", 1}, {"msg", "ok"}, {"data", json::array({standardPackage()})}});
    QCOMPARE(answer.ret, std::optional<qint64>(1));
    QCOMPARE(answer.msg, std::optional<QString>("ok"));
    QVERIFY(answer.data);
    QCOMPARE(answer.data->size(), 1);
    const PackageData& package = answer.data->first();
    QCOMPARE(package.id, std::optional<qint64>(2));
    QCOMPARE(package.name, std::optional<QString>("标准月付"));
    QCOMPARE(package.price, std::optional<QString>("30"));
    // A zero must come back as a present 0, which the optional keeps apart from a missing key.
    QCOMPARE(package.autoRenew, std::optional<qint64>(0));
    QCOMPARE(package.autoResetBandwidth, std::optional<qint64>(1));
    QCOMPARE(package.status, std::optional<qint64>(1));
    QVERIFY(package.content);
    QCOMPARE(package.content->bandwidth, std::optional<QString>("200"));
    QCOMPARE(package.content->expire, std::optional<QString>("30"));
    // The record keeps the check- and done- markers as sent; they are blanked only when a
    // PackageCard is made from it.
    QCOMPARE(package.content->contentExtra,
             std::optional<QString>("check-全部线路可用;done-优先客服"));
}

// The value column holds JSON source, so the quotes matter: "2" in quotes is text, and 2.0 parses
// as a floating-point number, not as an integer.
void PackageRecordsTest::keysOfAnotherKindStayEmpty_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("price as a number") << "price"
                                       << "30";
    QTest::newRow("id as text") << "id"
                                << R"("2")";
    QTest::newRow("id as a fraction") << "id"
                                      << "2.0";
    QTest::newRow("name as null") << "name"
                                  << "null";
    QTest::newRow("status as a boolean") << "status"
                                         << "true";
    QTest::newRow("content as an object") << "content"
                                          << R"({"bandwidth":"1"})";
}

void PackageRecordsTest::keysOfAnotherKindStayEmpty() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    json item = standardPackage();
    item[key.toStdString()] = json::parse(value.toStdString());
    const PackageData package = PackageData::fromJson(item);

    // Only the replaced key may be empty. With id set to 2.0, for instance, package.id has no
    // value while name, price, status and content keep theirs.
    QCOMPARE(package.id.has_value(), key != "id");
    QCOMPARE(package.name.has_value(), key != "name");
    QCOMPARE(package.price.has_value(), key != "price");
    QCOMPARE(package.status.has_value(), key != "status");
    QCOMPARE(package.content.has_value(), key != "content");
}

// All three contents are strings, so they pass the check of the kind and fail only when read as a
// JSON object. A content that is an object instead of a string just leaves the field empty.
void PackageRecordsTest::unreadableContentFailsTheList_data() {
    QTest::addColumn<QString>("content");
    QTest::newRow("not JSON") << "200G, 30 days";
    QTest::newRow("JSON array") << "[1,2]";
    QTest::newRow("JSON text") << R"("200")";
}

void PackageRecordsTest::unreadableContentFailsTheList() {
    QFETCH(QString, content);
    json item = standardPackage();
    item["content"] = content.toStdString();
    // The exception passes through the list: one bad package fails the whole answer instead of
    // being left out of it.
    QVERIFY_THROWS_EXCEPTION(std::exception,
                             ReqPackage::fromJson(json{{"ret", 1}, {"data", json::array({item})}}));
}

void PackageRecordsTest::listTakesDataOnlyAsArray() {
    // An object under data, or no data at all, gives no list, whereas an empty array gives a list
    // of size 0. Callers can so tell a missing list from an empty one.
    QVERIFY(!ReqPackage::fromJson(json{{"ret", 1}, {"data", json::object()}}).data);
    QVERIFY(!ReqPackage::fromJson(json{{"ret", 1}}).data);
    QCOMPARE(ReqPackage::fromJson(json{{"ret", 1}, {"data", json::array()}}).data->size(), 0);
    // The field takes integers only, so both 1.0 and the text "1" leave it empty. isNumberOne() is
    // more lenient and accepts 1.0.
    QVERIFY(!ReqPackage::fromJson(json{{"ret", 1.0}}).ret);
    QVERIFY(!ReqPackage::fromJson(json{{"ret", "1"}}).ret);
    QVERIFY_THROWS_EXCEPTION(std::exception, ReqPackage::fromJson(json::array()));
}

// The text is read as a number and written in its shortest form with at least one decimal: 30
// gains ".0", 29.90 loses its last zero, and 1e3 is written out as 1000.0.
void PackageRecordsTest::priceText_data() {
    QTest::addColumn<QString>("price");
    QTest::addColumn<QString>("sent");
    QTest::newRow("integral") << "30"
                              << "30.0";
    QTest::newRow("trailing zero") << "29.90"
                                   << "29.9";
    QTest::newRow("two zeros") << "15.00"
                               << "15.0";
    QTest::newRow("fraction kept") << "268.8"
                                   << "268.8";
    QTest::newRow("shortest round trip") << "0.1"
                                         << "0.1";
    QTest::newRow("many digits") << "19.99"
                                 << "19.99";
    QTest::newRow("zero") << "0"
                          << "0.0";
    QTest::newRow("exponent") << "1e3"
                              << "1000.0";
}

void PackageRecordsTest::priceText() {
    QFETCH(QString, price);
    QFETCH(QString, sent);
    // The qualifier is needed because the test method of the same name hides the free function.
    QCOMPARE(pelora::priceText(price), sent);
}

// The word null is what a card shows when its package has no price, so it can reach this function.
// The rows inf and nan matter because common number parsers accept both as floating-point values.
void PackageRecordsTest::priceTextRejectsNonNumbers_data() {
    QTest::addColumn<QString>("price");
    QTest::newRow("empty") << "";
    QTest::newRow("word") << "abc";
    QTest::newRow("null of a priceless card") << "null";
    QTest::newRow("infinity") << "inf";
    QTest::newRow("not a number") << "nan";
}

void PackageRecordsTest::priceTextRejectsNonNumbers() {
    QFETCH(QString, price);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, pelora::priceText(price));
}

// Fields keep their order, and an empty value still sends its key and equals sign. A plus must
// become %2B, since a bare one means a space in form data; the space itself is sent as %20. Other
// text is escaped byte by byte in UTF-8, so each of the two Chinese characters takes three
// escapes.
void PackageRecordsTest::formEncodingEscapesReservedCharacters() {
    const FormFields fields{
        {"email", "a+b@x.cn"}, {"passwd", "p&q=r s%"}, {"code", ""}, {"name", "节点"}};
    QCOMPARE(
        formEncode(fields),
        QByteArray("email=a%2Bb%40x.cn&passwd=p%26q%3Dr%20s%25&code=&name=%E8%8A%82%E7%82%B9"));
}

// Only a JSON number equal to one counts, whether written as 1 or 1.0. The text "1" and the
// boolean true do not, although looser conversions would accept them.
void PackageRecordsTest::retEqualsOneNumerically_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("one");
    QTest::newRow("integer 1") << "1" << true;
    QTest::newRow("float 1.0") << "1.0" << true;
    QTest::newRow("text 1") << R"("1")" << false;
    QTest::newRow("true") << "true" << false;
    QTest::newRow("0") << "0" << false;
    QTest::newRow("null") << "null" << false;
}

void PackageRecordsTest::retEqualsOneNumerically() {
    QFETCH(QString, value);
    QFETCH(bool, one);
    QCOMPARE(isNumberOne(json::parse(value.toStdString())), one);
}

QTEST_GUILESS_MAIN(PackageRecordsTest)
#include "package_records_test.moc"
