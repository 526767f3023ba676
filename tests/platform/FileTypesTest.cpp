// The file-type registry: what is registered, in which order, and which
// files pass a filter.
#include <QtTest>
#include <memory>

#include "platform/FileTypes.h"

using platform::FileType;
using platform::FileTypeRegistry;

namespace {
// Builds a type, sets all four fields, then registers it. The returned pointer owns the type, and
// destroying it withdraws that registration, as the release test shows.
std::unique_ptr<FileType> makeType(const QString& name, const QString& extensions,
                                   const QString& macType = "MPEG",
                                   const QString& creator = "TVOD") {
  auto type = std::make_unique<FileType>();
  type->setName(name);
  type->setExtensions(extensions);
  type->setMacType(macType);
  type->setMacCreator(creator);
  type->registerType();
  return type;
}
// Lists names in registry order, so comparisons check order as well as content.
QStringList registeredNames() {
  QStringList names;
  for (const auto& entry : FileTypeRegistry::entries()) names << entry.name;
  return names;
}
}  // namespace

class FileTypesTest : public QObject {
  Q_OBJECT

 private slots:
  // The registry is static and shared, so it is emptied before each test.
  void init() { FileTypeRegistry::clearForTesting(); }

  void registersWithFinalValuesInOrder() {
    // ".avi" is given twice on purpose; nameFiltersListEachExtensionOnce relies on such lists.
    auto avi = makeType("video/avi", ".avi;.vfw;.avi", "VfW ", "TVOD");
    auto mp4 = makeType("video/mp4", ".mp4", "mpg4", "TVOD");
    auto pnv = makeType("application/pnv", ".pnv", "PNV", "fpnv");
    const auto entries = FileTypeRegistry::entries();
    QCOMPARE(entries.size(), 3);
    // Entries keep the order in which registerType was called.
    QCOMPARE(registeredNames(), QStringList({"video/avi", "video/mp4", "application/pnv"}));
    QCOMPARE(entries[0].macType, QString("VfW "));  // trailing blank kept
    QCOMPARE(entries[2].macType, QString("PNV"));
    QCOMPARE(entries[2].macCreator, QString("fpnv"));
    // The extensions string is stored as it was set.
    QCOMPARE(entries[2].extensions, QString(".pnv"));
  }

  void registeringTwiceDoesNothing() {
    auto type = makeType("video/mp4", ".mp4");
    // A second registerType on an object that is already registered adds no second entry.
    type->registerType();
    QCOMPARE(FileTypeRegistry::entries().size(), 1);
    QVERIFY(type->isRegistered());
  }

  void changingAFieldWithdrawsTheRegistration() {
    auto type = makeType("video/mp4", ".mp4");
    // Any setter withdraws the entry at once, and registering again records the new value.
    type->setExtensions(".m4v");
    QVERIFY(!type->isRegistered());
    QVERIFY(FileTypeRegistry::entries().isEmpty());
    type->registerType();
    QCOMPARE(FileTypeRegistry::entries().value(0).extensions, QString(".m4v"));
  }

  void releasingWithdrawsOnlyItsOwnRegistration() {
    auto first = makeType("video/avi", ".avi");
    auto second = makeType("video/avi", ".avi");
    auto other = makeType("video/mp4", ".mp4");
    // first and second share a name, yet dropping second removes only its own entry, so entries
    // belong to objects rather than to names.
    second.reset();
    QCOMPARE(registeredNames(), QStringList({"video/avi", "video/mp4"}));
    first.reset();
    QCOMPARE(registeredNames(), QStringList({"video/mp4"}));
  }

  void matches_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("passes");
    // A filter is a list of type names, each followed by ";".
    const QString videos = "video/avi;video/mpeg;video/quicktime;";
    QTest::newRow("listed extension") << videos << "clip.avi" << true;
    QTest::newRow("letter case ignored") << videos << "CLIP.AvI" << true;
    // ".mpg" is the third extension of video/mpeg, so every listed extension counts, not just the
    // first.
    QTest::newRow("second extension of a type") << videos << "a.mpg" << true;
    // Only the text after the last dot is compared: ".txt" here.
    QTest::newRow("last dot counts") << videos << "my.avi.txt" << false;
    // With no dot there is no extension, even though the name reads "avi".
    QTest::newRow("no extension") << videos << "avi" << false;
    QTest::newRow("type not in filter") << "video/avi;"
                                        << "a.mov" << false;
    // ".avi" is registered, but under a type the filter does not list.
    QTest::newRow("registered elsewhere only") << "application/pnv;"
                                               << "a.avi" << false;
    // Letter case is ignored for this type as well: "PNV" matches ".pnv".
    QTest::newRow("preset") << "application/pnv;"
                            << "wall.PNV" << true;
    // A type that was never registered contributes nothing, even when the filter names it.
    QTest::newRow("unregistered name in filter") << "video/none;"
                                                 << "a.none" << false;
    QTest::newRow("empty filter") << ""
                                  << "a.avi" << false;
    // The last name counts even without a closing ";".
    QTest::newRow("name without separator") << "video/quicktime"
                                            << "a.mov" << true;
    // Names are compared whole, so "video/av" does not select "video/avi".
    QTest::newRow("prefix of a name is not the name") << "video/av;"
                                                      << "a.avi" << false;
  }
  void matches() {
    QFETCH(QString, filter);
    QFETCH(QString, fileName);
    QFETCH(bool, passes);
    // Every row registers the same set; the types stay alive until the slot returns.
    auto avi = makeType("video/avi", ".avi;.vfw;.avi");
    auto mpeg = makeType("video/mpeg", ".mpe;.mpeg;.mpg");
    auto mov = makeType("video/quicktime", ".moov;.mov;.qt;.mqv");
    // Has a name and an extension but is never registered; it backs the "unregistered name" row.
    auto none = std::make_unique<FileType>();  // named but never registered
    none->setName("video/none");
    none->setExtensions(".none");
    auto pnv = makeType("application/pnv", ".pnv", "PNV", "fpnv");
    QCOMPARE(FileTypeRegistry::matches(filter, fileName), passes);
  }

  void nameFiltersListEachExtensionOnce() {
    auto avi = makeType("video/avi", ".avi;.vfw;.avi");
    auto msvideo = makeType("video/msvideo", ".avi;.vfw;.avi");
    auto mp4 = makeType("video/mp4", ".mp4");
    auto pnv = makeType("application/pnv", ".pnv");
    // video/avi and video/msvideo share ".avi;.vfw;.avi", yet each extension appears once, in
    // first-seen order and with "*" in front. application/pnv is registered but not listed, so
    // ".pnv" stays out.
    QCOMPARE(FileTypeRegistry::nameFilters("video/avi;video/msvideo;video/mp4;"),
             QStringList({"*.avi", "*.vfw", "*.mp4"}));
    QCOMPARE(FileTypeRegistry::nameFilters("application/pnv;"), QStringList({"*.pnv"}));
    // An unregistered name gives an empty list.
    QVERIFY(FileTypeRegistry::nameFilters("video/none;").isEmpty());
  }
};

QTEST_GUILESS_MAIN(FileTypesTest)
#include "FileTypesTest.moc"
