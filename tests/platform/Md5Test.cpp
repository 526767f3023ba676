// The MD5 digest against the test vectors of RFC 1321.
#include <QtTest>

#include "platform/Md5.h"

class Md5Test : public QObject {
  Q_OBJECT

 private slots:
  void md5_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("hex");
    // Even empty input yields a full 16-byte digest.
    QTest::newRow("empty") << QByteArray() << QByteArray("d41d8cd98f00b204e9800998ecf8427e");
    QTest::newRow("abc") << QByteArray("abc") << QByteArray("900150983cd24fb0d6963f7d28e17f72");
    QTest::newRow("message digest")
        << QByteArray("message digest") << QByteArray("f96b697d7cb7938d525a2f31aaf161d0");
  }
  void md5() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, hex);
    const QByteArray digest = platform::md5(input);
    QCOMPARE(digest.size(), 16);
    // toHex gives lowercase hex, which is the form the expected strings use.
    QCOMPARE(digest.toHex(), hex);
  }
};

QTEST_GUILESS_MAIN(Md5Test)
#include "Md5Test.moc"
