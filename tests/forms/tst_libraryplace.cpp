// セル台帳の場所: what is kept in the ini file, what is refused before it is,
// and what trying a location tells, by keys on the offscreen platform.
#include "core/FileWriter.h"
#include "core/IniFile.h"
#include "forms/Ulibraryplace.h"
#include "library/Library.h"
#include "library/LibraryLocation.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestLibraryPlace : public QObject
{
    Q_OBJECT
private slots:
    void keptForTheNextStart_data();
    void keptForTheNextStart();
    void tryingALocation_data();
    void tryingALocation();
};

void TestLibraryPlace::keptForTheNextStart_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QString>("said"); // part of the result line when refused
    QTest::newRow("a file") << "/srv/cells.sqlite" << true << "";
    QTest::newRow("a server") << "postgresql://bench@db.local/cells?sslmode=require" << true << "";
    QTest::newRow("a service") << "service=workshop" << true << "";
    QTest::newRow("back to the default") << "" << true << "";
    QTest::newRow("a password") << "postgresql://bench:hunter2@db.local/cells" << false << "パスワードは書けません";
    QTest::newRow("not a location") << "host=db.local colour=blue" << false << "接続先を読めません";
}

void TestLibraryPlace::keptForTheNextStart()
{
    QFETCH(QString, typed);
    QFETCH(bool, kept);
    QFETCH(QString, said);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ini = dir.filePath("voltrak.ini");
    {
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[VOLTRAK]\r\nVstop=100\r\n[Library]\r\nLocation=/old/cells.sqlite\r\n");
    }
    FileWriter files;
    Tlibraryplace window(&files, ini, "/old/cells.sqlite");
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.locationEdit->text(), QString("/old/cells.sqlite"));
    QSignalSpy keptSpy(&window, &Tlibraryplace::kept);
    window.locationEdit->selectAll();
    QTest::keyClick(window.locationEdit, Qt::Key_Delete);
    QTest::keyClicks(window.locationEdit, typed);
    QTest::keyClick(window.locationEdit, Qt::Key_Return); // the default button
    if (kept) {
        QTRY_COMPARE(keptSpy.size(), 1);
        QVERIFY(!window.isVisible());
    } else {
        QTRY_VERIFY(window.resultLabel->text().contains(said));
        QVERIFY(window.isVisible());
        QVERIFY(!window.resultLabel->text().contains("hunter2"));
    }
    files.waitForIdle();
    const IniFile read(ini);
    QCOMPARE(library::StoredLocation(read), kept ? typed : QString("/old/cells.sqlite"));
    QCOMPARE(read.readString("VOLTRAK", "Vstop"), QString("100")); // the rest of the file as it was
}

void TestLibraryPlace::tryingALocation_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("said");
    QTest::newRow("a new file") << "new"
                                << "新しいセル台帳を作ります";
    QTest::newRow("a library") << "library"
                               << "開けます: セル 2";
    QTest::newRow("not a library") << "text"
                                   << "データベースではないか";
    QTest::newRow("a folder") << "folder"
                              << "フォルダです";
}

void TestLibraryPlace::tryingALocation()
{
    QFETCH(QString, what);
    QFETCH(QString, said);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString location = dir.filePath("cells.sqlite");
    if (what == "library") {
        library::Library lib(location);
        lib.ensureCell("A-1");
        lib.ensureCell("A-2");
    } else if (what == "text") {
        QFile f(location);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a database at all, just some words\n");
    } else if (what == "folder") {
        location = dir.path();
    }
    FileWriter files;
    Tlibraryplace window(&files, dir.filePath("voltrak.ini"), "-");
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::keyClicks(window.locationEdit, location);
    QTest::keyClick(&window, Qt::Key_T, Qt::AltModifier);
    QTRY_VERIFY2(window.resultLabel->text().contains(said), qPrintable(window.resultLabel->text()));
    // Trying makes nothing.
    QCOMPARE(QFile::exists(location), what != "new");
}

QTEST_MAIN(TestLibraryPlace)
#include "tst_libraryplace.moc"
