// The two file-type sets: registration order and values, filter texts, and
// which files pass the filters.
#include <QtTest>

#include "core/MovieFiles.h"
#include "core/PresetFiles.h"
#include "platform/FileTypes.h"

using platform::FileTypeRegistry;

class tst_filetypes : public QObject {
  Q_OBJECT
 private slots:
  // Clearing first means the counts below see only these two sets; initialising movies before
  // presets fixes the registration order that later cases check.
  void initTestCase() {
    FileTypeRegistry::clearForTesting();
    MovieFiles::_Initialize();
    PresetFiles::_Initialize();
  }

  void cleanupTestCase() {
    MovieFiles::_Release();
    PresetFiles::_Release();
    // After both sets are released, the registry must be empty again.
    QVERIFY(FileTypeRegistry::entries().isEmpty());  // released types withdraw
  }

  void filterTexts() {
    const QString movies = MovieFiles::All();
    QCOMPARE(movies,
             QStringLiteral("video/3gpp;video/3gpp2;video/avi;video/flc;video/mp4;video/mpeg;"
                            "video/msvideo;video/quicktime;video/sd-video;video/x-dv;video/x-m4v;"
                            "video/x-mpeg;video/x-ms-asf;video/x-ms-asx;video/x-ms-wm;"
                            "video/x-ms-wmv;video/x-ms-wmx;video/x-ms-wvx;video/x-msvideo;"));
    // The movie filter holds 19 names, each followed by a semicolon.
    QCOMPARE(movies.size(), 250);
    QCOMPARE(PresetFiles::All(), QStringLiteral("application/pnv;"));
  }

  void registeredInOrderWithTheirFinalValues() {
    const QList<FileTypeRegistry::Entry> entries = FileTypeRegistry::entries();
    // Twenty entries: the 19 movie types plus the one preset type.
    QCOMPARE(entries.size(), 20);
    // The filter names every registered type, in the registration order.
    QStringList names;
    for (const auto& e : entries) names << e.name;
    // join() leaves no trailing semicolon, so one is added to match the two filters, whose every
    // name ends in ';'.
    QCOMPARE(names.join(';') + ';', MovieFiles::All() + PresetFiles::All());
    QStringList hook;
    // Only the first 19 entries, the movie types, are held to four-character codes; the preset's
    // type code, "PNV", has three characters.
    for (const auto& e : entries.mid(0, 19)) {
      QCOMPARE(e.macType.size(), 4);
      QCOMPARE(e.macCreator.size(), 4);
      if (e.macCreator == "hook")
        hook << e.name;
      else
        QCOMPARE(e.macCreator, QStringLiteral("TVOD"));
    }
    // Exactly one movie type has the creator "hook"; all the others have TVOD.
    QCOMPARE(hook, QStringList{"video/x-m4v"});
    QCOMPARE(entries[2].macType, QStringLiteral("VfW "));
    QCOMPARE(entries[2].extensions, QStringLiteral(".avi;.vfw;.avi"));
    QCOMPARE(entries[5].extensions,
             QStringLiteral(".mpe;.mpeg;.mpg;.m1s;.m1v;.m1a;.m75;.m15;.mp2;.mpm;.mpv;.mpa"));
    // The preset type was registered last, so it sits at index 19.
    const auto& pnv = entries[19];
    QCOMPARE(pnv.name, QStringLiteral("application/pnv"));
    QCOMPARE(pnv.extensions, QStringLiteral(".pnv"));
    QCOMPARE(pnv.macType, QStringLiteral("PNV"));
    QCOMPARE(pnv.macCreator, QStringLiteral("fpnv"));
    QVERIFY(MovieFiles::pVideoXMsvideo->isRegistered());
    QVERIFY(PresetFiles::pPNV->isRegistered());
  }

  void buildingAgainReplacesRatherThanAdds() {
    // A second initialisation of both sets must replace their entries rather than append copies.
    MovieFiles::_Initialize();
    PresetFiles::_Initialize();
    QCOMPARE(FileTypeRegistry::entries().size(), 20);
  }

  void typesOfAFile_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("types");
    QTest::newRow(".avi") << "clip.avi"
                          << QStringList{"video/avi", "video/msvideo", "video/x-msvideo"};
    QTest::newRow(".mpg") << "clip.mpg" << QStringList{"video/mpeg", "video/x-mpeg"};
    QTest::newRow(".mpe") << "clip.mpe" << QStringList{"video/mpeg"};
    // Extension matching ignores case, as with .MOV here and .PnV in the next row.
    QTest::newRow("upper case") << "CLIP.MOV" << QStringList{"video/quicktime"};
    QTest::newRow("preset") << "wall.PnV" << QStringList{"application/pnv"};
    QTest::newRow("other") << "notes.txt" << QStringList{};
    // A bare "avi" has no dot and so no extension; it matches nothing.
    QTest::newRow("no extension") << "avi" << QStringList{};
  }
  void typesOfAFile() {
    QFETCH(QString, file);
    QFETCH(QStringList, types);
    QStringList passes;
    for (const auto& e : FileTypeRegistry::entries())
      if (FileTypeRegistry::matches(e.name + ';', file)) passes << e.name;
    QCOMPARE(passes, types);
    // A set's filter passes the file when one of its types does.
    const bool video = !types.isEmpty() && types.first().startsWith("video/");
    QCOMPARE(FileTypeRegistry::matches(MovieFiles::All(), file), video);
    QCOMPARE(FileTypeRegistry::matches(PresetFiles::All(), file),
             types == QStringList{"application/pnv"});
  }
};

QTEST_GUILESS_MAIN(tst_filetypes)
#include "tst_filetypes.moc"
