// The toolkit's standard buttons read in Chinese once the translations are in.
#include "platform/translations.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>

// Installs the toolkit translations, then checks the captions of two standard dialog buttons and
// the language of the default locale.
class TranslationsTest : public QObject {
    Q_OBJECT

private slots:
    void standardButtonsReadInChinese() {
        QVERIFY(pelora::installToolkitTranslations());
        QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QCOMPARE(box.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
        QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
        // A default-constructed QLocale reads the process-wide default, which is separate from the
        // button captions.
        QCOMPARE(QLocale().language(), QLocale::Chinese);
    }
};

QTEST_MAIN(TranslationsTest)
#include "translations_test.moc"
