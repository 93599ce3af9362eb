// What a package card of the user centre shows, and what it hands the cashier.
#include "bean/package.h"
#include "pages/user/package_card.h"
#include "pages/user/user_centre_controller.h"

#include <QTest>
#include <nlohmann/json.hpp>

using namespace pelora;
using nlohmann::json;

class PackageCardTest : public QObject {
    Q_OBJECT

private slots:
    void cardTexts_data();
    void cardTexts();
    void cashierArgumentsInTheirOrder();
    void paymentKeys();
};

// The content member is a string that itself holds JSON, which is why its quotes are escaped: the
// package is parsed first and the content separately.
void PackageCardTest::cardTexts_data() {
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QStringList>("texts"); // name, duration, traffic, description, price

    // Each of the markers check-, clear- and done- becomes one space, the last one included, so
    // the description both starts and ends with a space.
    QTest::newRow("every marker blanked")
        << QByteArray(R"({"id":1,"name":"入门月付","price":"15.00","content":
               "{\"bandwidth\":\"50\",\"expire\":\"30\",\"content_extra\":\"check-全部线路clear-不含专线done-优先客服check-\"}"})")
        << QStringList{"入门月付", "30天", "50Gb", " 全部线路 不含专线 优先客服 ", "15.00"};
    // Markers are replaced wherever they stand. "precheck-post" becomes "pre post", and the space
    // before the two done- markers plus one space for each gives three at the end.
    QTest::newRow("markers inside words too") << QByteArray(R"({"name":"x","price":"1","content":
               "{\"bandwidth\":\"1\",\"expire\":\"1\",\"content_extra\":\"precheck-post done-done-\"}"})")
                                              << QStringList{"x", "1天", "1Gb", "pre post   ", "1"};
    // The price is the number 30, not text, so it counts as absent. Absent values appear as the
    // word null, with the unit still appended where there is one.
    QTest::newRow("no name, price of another kind, no content")
        << QByteArray(R"({"id":4,"price":30})")
        << QStringList{"null", "null天", "nullGb", "null", "null"};
    // The bandwidth is a number here and therefore reads as absent too.
    QTest::newRow("content without its keys")
        << QByteArray(R"({"name":"y","price":"2","content":"{\"bandwidth\":200}"})")
        << QStringList{"y", "null天", "nullGb", "null", "2"};
}

void PackageCardTest::cardTexts() {
    QFETCH(QByteArray, package);
    QFETCH(QStringList, texts);
    const PackageCard card = PackageCard::from(PackageData::fromJson(json::parse(package)));
    QCOMPARE((QStringList{card.name, card.duration, card.traffic, card.description, card.price}),
             texts);
    const QVariantMap shown = card.toMap();
    QCOMPARE(shown.value("name").toString(), texts.at(0));
    QCOMPARE(shown.value("description").toString(), texts.at(3));
}

void PackageCardTest::cashierArgumentsInTheirOrder() {
    const PackageCard card = PackageCard::from(PackageData::fromJson(json::parse(
        R"({"id":2,"name":"标准月付","price":"30","content":
            "{\"bandwidth\":\"200\",\"expire\":\"30\",\"content_extra\":\"check-全部线路可用\"}"})")));
    // The cashier gets a plain list, so position alone tells the values apart: id, name, duration,
    // traffic, description, price and the payment key last. Changing the order breaks whoever
    // reads it by index.
    const QVariantList arguments = card.cashierArguments("wxpay");
    QCOMPARE(arguments, (QVariantList{qint64(2), "标准月付", "30天", "200Gb", " 全部线路可用", "30",
                                      "wxpay"}));
    // QVariant compares numbers of different integer types as equal, so the comparison above would
    // not notice an int; the stored type is checked on its own.
    QCOMPARE(arguments.at(0).typeId(), QMetaType::LongLong);
}

void PackageCardTest::paymentKeys() {
    QCOMPARE(paymentKey("微信支付"), QString("wxpay"));
    QCOMPARE(paymentKey("支付宝"), QString("alipay"));
}

QTEST_GUILESS_MAIN(PackageCardTest)
#include "package_card_test.moc"
