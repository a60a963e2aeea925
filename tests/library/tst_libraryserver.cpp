// The library on a PostgreSQL server: what only a server has (another
// program's tables, roles, several connections writing at once, a server that
// goes away) and the copy of a whole library between a file and a server.
#include "LibraryTestData.h"
#include "library/BayKeeper.h"
#include "library/Capture.h"
#include "library/Library.h"
#include "library/LibraryCopy.h"
#include "library/LibraryService.h"
#include "library/Outbox.h"
#include "library/ServerLocation.h"
#include "tests/support/PgServer.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

class TestLibraryServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void locations_data();
    void locations();
    void anotherProgramsDatabaseIsLeftAlone();
    void readOnlyUnlessAllowed_data();
    void readOnlyUnlessAllowed();
    void copiesAWholeLibrary_data();
    void copiesAWholeLibrary();
    void copyRefusesALibraryInUse();
    void benchesRecordingAtOnceLoseNothing();
    void serverThatIsGoneSaysSo();
    void capturesWaitForTheServer();
    void outboxSentOnceAfterAKill();
    void baysKeptThroughAnOutage();
    void otherBenchesWritesAreSeen_data();
    void otherBenchesWritesAreSeen();

private:
    QString newDatabase();
    PgServer m_server;
    bool m_up = false;
};

#define NEED_SERVER()                                                                                                  \
    if (!m_up)                                                                                                         \
        QSKIP(qPrintable("no PostgreSQL server: " + m_server.reason()));

void TestLibraryServer::initTestCase()
{
    m_up = m_server.start();
}

void TestLibraryServer::cleanupTestCase()
{
    if (m_up)
        m_server.stop();
}

QString TestLibraryServer::newDatabase()
{
    const QString where = m_server.newDatabase();
    if (where.isEmpty())
        qWarning("%s", qPrintable(m_server.reason()));
    return where;
}

void TestLibraryServer::locations_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("server");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("options"); // what the driver is given, or part of the reason
    QTest::newRow("URI") << "postgresql://bench@db.local:5433/cells?sslmode=require" << true << true
                         << "user='bench';dbname='cells';host='db.local';port='5433';sslmode='require'";
    QTest::newRow("short scheme") << "postgres://db.local/cells" << true << true << "dbname='cells';host='db.local'";
    QTest::newRow("service") << "service=workshop" << true << true << "service='workshop'";
    QTest::newRow("escaped in the URI") << "postgresql://db.local/o%27brien" << true << true
                                        << "dbname='o\\'brien';host='db.local'";
    QTest::newRow("a password in the URI")
        << "postgresql://bench:secret@db.local/cells" << true << false << "パスワードは書けません";
    QTest::newRow("a password keyword") << "host=db.local password=secret" << true << false << "パスワードは書けません";
    QTest::newRow("unknown URI parameter")
        << "postgresql://db.local/x?colour=blue" << true << false << "接続先を読めません";
    QTest::newRow("unknown keyword") << "host=db.local colour=blue" << true << false << "接続先を読めません";
    QTest::newRow("a file") << "/home/me/library.sqlite" << false << false << "";
    QTest::newRow("a file with = in its name") << "runs=old.sqlite" << false << false << "";
}

void TestLibraryServer::locations()
{
    QFETCH(QString, location);
    QFETCH(bool, server);
    QFETCH(bool, ok);
    QFETCH(QString, options);
    QCOMPARE(library::IsServerLocation(location), server);
    if (!server)
        return;
    const library::ServerLocation where = library::ParseServerLocation(location);
    QCOMPARE(where.ok, ok);
    if (ok) {
        // In libpq's own order of keywords, which is not the URI's.
        QStringList got = where.connectOptions.split(';'), want = options.split(';');
        got.sort();
        want.sort();
        QCOMPARE(got, want);
    } else {
        QVERIFY2(where.reason.contains(options), qPrintable(where.reason));
        QVERIFY(!where.reason.contains("secret"));
    }
}

void TestLibraryServer::anotherProgramsDatabaseIsLeftAlone()
{
    NEED_SERVER();
    const QString where = newDatabase();
    const QString db = where.section("dbname=", 1);
    QVERIFY(m_server.psql(db, "CREATE TABLE orders(id integer); INSERT INTO orders VALUES (7)"));
    {
        library::Library lib(where);
        QCOMPARE(lib.state(), library::Library::State::Failed);
        QVERIFY2(lib.reason().contains("VOLTRAK のセル台帳ではありません"), qPrintable(lib.reason()));
    }
    QString tables, rows;
    QVERIFY(m_server.psql(db,
        "SELECT string_agg(table_name, ',') FROM information_schema.tables WHERE table_schema = 'public'", &tables));
    QCOMPARE(tables, QString("orders"));
    QVERIFY(m_server.psql(db, "SELECT id FROM orders", &rows));
    QCOMPARE(rows, QString("7"));
}

void TestLibraryServer::readOnlyUnlessAllowed_data()
{
    QTest::addColumn<QString>("grant"); // what the second role may do
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QString>("reason");
    QTest::newRow("may only read") << "GRANT SELECT ON ALL TABLES IN SCHEMA public TO %1" << false
                                   << "書き込む権限がありません";
    QTest::newRow("may record and edit")
        << "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO %1; "
           "GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO %1; "
           "GRANT EXECUTE ON ALL FUNCTIONS IN SCHEMA public TO %1"
        << true << "";
    QTest::newRow("a newer library") << "GRANT ALL ON ALL TABLES IN SCHEMA public TO %1; "
                                        "UPDATE voltrak_library SET version = version + 1"
                                     << false << "この版より新しい";
}

void TestLibraryServer::readOnlyUnlessAllowed()
{
    QFETCH(QString, grant);
    QFETCH(bool, writable);
    QFETCH(QString, reason);
    NEED_SERVER();
    const QString where = newDatabase();
    const QString db = where.section("dbname=", 1);
    {
        library::Library owner(where);
        QVERIFY2(owner.isWritable(), qPrintable(owner.reason()));
        owner.recordRun(RunOf(1, {"A-1", "A-2"}));
    }
    static int roles = 0;
    const QString role = QStringLiteral("bench%1").arg(++roles);
    QVERIFY2(m_server.psql(db, QStringLiteral("CREATE ROLE %1 LOGIN").arg(role)), qPrintable(m_server.reason()));
    QVERIFY2(m_server.psql(db, grant.arg(role)), qPrintable(m_server.reason()));

    library::Library lib(m_server.location(db, role));
    QCOMPARE(lib.isOpen(), true);
    QCOMPARE(lib.isWritable(), writable);
    QVERIFY2(lib.reason().contains(reason), qPrintable(lib.reason()));
    // Whatever it may do, it reads.
    QCOMPARE(lib.cellSummaries().size(), 2);
    if (writable) {
        lib.recordRun(RunOf(2, {"A-1"}));
        QCOMPARE(lib.cellHistory(lib.cellIdOf("A-1")).size(), 2);
    }
}

void TestLibraryServer::copiesAWholeLibrary_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::newRow("file to server") << "file"
                                    << "server";
    QTest::newRow("server to file") << "server"
                                    << "file";
    QTest::newRow("file to file") << "file"
                                  << "file";
}

void TestLibraryServer::copiesAWholeLibrary()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    NEED_SERVER();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto place
        = [&](const QString &store, const char *name) { return store == "file" ? dir.filePath(name) : newDatabase(); };
    const QString source = place(from, "from.sqlite"), target = place(to, "to.sqlite");
    QByteArray cells, runs;
    {
        library::Library lib(source);
        QVERIFY2(lib.isWritable(), qPrintable(lib.reason()));
        for (int v = 1; v <= 6; ++v)
            lib.recordRun(RunOf(v, {QString("C-%1").arg(v % 3), QString("D-%1").arg(v), "", "E-1"}));
        library::CellInfo info = lib.cell(lib.cellIdOf("D-2"));
        info.model = "18650";
        info.memo = "へこみあり";
        lib.updateCell(info);
        lib.setGradeLimits({88.0, 66.0, 30.0});
        lib.recordBuiltIn({lib.cellIdOf("E-1")}, "P-1");
        library::Measurement ir;
        ir.date = QDate(2026, 12, 2);
        ir.resistanceMilliohm = 24.5;
        lib.addFigureFor("D-1", ir);
        library::Measurement sd;
        sd.date = QDate(2026, 12, 3);
        sd.kind = library::FigureKind::SelfDischarge;
        sd.chargedVolts = 4.18;
        sd.restedVolts = 4.12;
        sd.restDays = 30;
        lib.addFigureFor("D-1", sd);
        cells = library::CellsCsv(lib.cellSummaries(), lib.gradeLimits());
        runs = library::RunsCsv(lib.runs());
    }
    library::CopySummary copied;
    {
        library::Library a(source, library::OpenMode::ExistingOnly), b(target);
        copied = library::CopyLibrary(a, b);
    }
    QCOMPARE(copied.runs, qint64(6));
    QCOMPARE(copied.bays, qint64(24));
    QCOMPARE(copied.cells, qint64(3 + 6 + 1));
    QCOMPARE(copied.figures, qint64(2));
    library::Library copy(target, library::OpenMode::ExistingOnly);
    QCOMPARE(library::CellsCsv(copy.cellSummaries(), copy.gradeLimits()), cells);
    QCOMPARE(library::RunsCsv(copy.runs()), runs);
    QCOMPARE(copy.cell(copy.cellIdOf("D-2")).memo, QString("へこみあり"));
    QCOMPARE(copy.figures(copy.cellIdOf("D-1")).size(), 2);
    // The copy goes on numbering after what it was given.
    const library::RecordResult next = copy.recordRun(RunOf(7, {"F-1"}));
    QVERIFY(next.isNew);
    QVERIFY(copy.cellIdOf("F-1") > copy.cellIdOf("D-6"));
}

void TestLibraryServer::copyRefusesALibraryInUse()
{
    NEED_SERVER();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = newDatabase();
    {
        library::Library lib(dir.filePath("a.sqlite"));
        lib.recordRun(RunOf(1, {"A-1"}));
        library::Library used(target);
        used.recordRun(RunOf(2, {"B-1"}));
    }
    library::Library a(dir.filePath("a.sqlite")), b(target);
    bool refused = false;
    try {
        library::CopyLibrary(a, b);
    } catch (const library::LibraryError &e) {
        refused = e.text().contains("空ではありません");
    }
    QVERIFY(refused);
    QCOMPARE(b.runs().size(), 1);
    QCOMPARE(b.labels(), QStringList({"B-1"}));
}

void TestLibraryServer::benchesRecordingAtOnceLoseNothing()
{
    // Four benches, one cell shared by all of them, each recording its own
    // runs and the same known run: no run lost, none twice, the shared cell's
    // figures counting every run.
    NEED_SERVER();
    const QString where = newDatabase();
    library::Library(where).recordRun(RunOf(0, {"S-1"}));
    constexpr int benches = 4, perBench = 8;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int b = 0; b < benches; ++b) {
        threads.emplace_back([&, b] {
            library::Library lib(where);
            try {
                for (int i = 0; i < perBench; ++i) {
                    lib.recordRun(RunOf(1 + b * perBench + i, {"S-1", QString("B%1-%2").arg(b).arg(i)}));
                    lib.recordRun(RunOf(0, {"S-1"}));
                }
            } catch (const library::LibraryError &e) {
                qWarning("%s", qPrintable(e.text()));
                ++failures;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    QCOMPARE(failures.load(), 0);
    library::Library lib(where);
    QCOMPARE(lib.runs().size(), 1 + benches * perBench);
    const QList<library::CellSummary> cells = lib.cellSummaries();
    const auto shared = std::find_if(cells.begin(), cells.end(), [](const auto &c) { return c.info.label == "S-1"; });
    QVERIFY(shared != cells.end());
    QCOMPARE(shared->runCount, 1 + benches * perBench);
    QCOMPARE(lib.cellHistory(shared->info.id).size(), 1 + benches * perBench);
}

void TestLibraryServer::serverThatIsGoneSaysSo()
{
    NEED_SERVER();
    const QString where = newDatabase();
    library::Library(where).recordRun(RunOf(1, {"A-1"}));
    library::Library open(where);
    QVERIFY(open.isWritable());
    QVERIFY(m_server.stop());
    {
        library::Library lib(where);
        QVERIFY(!lib.isOpen());
        QVERIFY(lib.isUnreachable());
        QVERIFY2(lib.reason().contains("につながりません"), qPrintable(lib.reason()));
    }
    bool unreachable = false;
    try {
        open.recordRun(RunOf(2, {"A-1"}));
    } catch (const library::UnreachableError &) {
        unreachable = true;
    } catch (const library::LibraryError &e) {
        qWarning("not seen as unreachable: %s", qPrintable(e.text()));
    }
    QVERIFY(unreachable);
    QVERIFY(m_server.start());
    QCOMPARE(library::Library(where).runs().size(), 1);
}

void TestLibraryServer::capturesWaitForTheServer()
{
    NEED_SERVER();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString where = newDatabase();
    library::Library(where).recordRun(RunOf(1, {"A-1"}));
    const QString outbox = dir.filePath("outbox.sqlite");
    library::LibraryService service(where, outbox);
    service.setPollInterval(100);
    QSignalSpy connection(&service, &library::LibraryService::connectionChanged);
    QSignalSpy recorded(&service, &library::LibraryService::runRecorded);
    QTRY_COMPARE(connection.size(), 1);
    QCOMPARE(connection.takeFirst(), QVariantList({true, 0}));

    QVERIFY(m_server.stop());
    service.record(RunOf(2, {"A-1", "B-1"}));
    QTRY_COMPARE(recorded.size(), 1);
    const auto queued = recorded.takeFirst().at(0).value<library::RecordResult>();
    QVERIFY(queued.queued);
    QVERIFY(!queued.isNew);
    QCOMPARE(queued.assignedBays, 2);
    QTRY_VERIFY(!connection.isEmpty() && connection.last() == QVariantList({false, 1}));
    // The same table again while it waits is one run waiting.
    service.record(RunOf(2, {"A-1", "B-1"}));
    QTRY_COMPARE(recorded.size(), 1);
    recorded.clear();
    QCOMPARE(library::Outbox(outbox).count(), 1);
    // Reads say they are not current.
    bool stale = false;
    service.readCells(this, [&](const library::Reply<library::CellsRead> &r) { stale = r.stale && !r.ok(); });
    QTRY_VERIFY(stale);

    QVERIFY(m_server.start());
    QTRY_VERIFY_WITH_TIMEOUT(!connection.isEmpty() && connection.last() == QVariantList({true, 0}), 20000);
    QTRY_COMPARE(recorded.size(), 1);
    QVERIFY(recorded.first().at(0).value<library::RecordResult>().isNew);
    service.waitForIdle();
    library::Library lib(where);
    QCOMPARE(lib.runs().size(), 2);
    QCOMPARE(lib.cellHistory(lib.cellIdOf("B-1")).size(), 1);
    QCOMPARE(lib.cellHistory(lib.cellIdOf("A-1")).size(), 2);
    QCOMPARE(library::Outbox(outbox).count(), 0);
}

void TestLibraryServer::outboxSentOnceAfterAKill()
{
    // Killed after the server took a run and before the outbox let go of it:
    // the next start sends it again, and the server has it once.
    NEED_SERVER();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString where = newDatabase();
    const QString outbox = dir.filePath("outbox.sqlite");
    {
        library::Outbox box(outbox);
        box.add(RunOf(3, {"K-1"}));
        box.add(RunOf(4, {"K-1"}));
        library::Library(where).recordRun(RunOf(3, {"K-1"}));
    }
    library::LibraryService service(where, outbox);
    service.setPollInterval(100);
    QSignalSpy connection(&service, &library::LibraryService::connectionChanged);
    QTRY_VERIFY(!connection.isEmpty() && connection.last() == QVariantList({true, 0}));
    service.waitForIdle();
    library::Library lib(where);
    QCOMPARE(lib.runs().size(), 2);
    QCOMPARE(lib.cellHistory(lib.cellIdOf("K-1")).size(), 2);
    QCOMPARE(library::Outbox(outbox).count(), 0);
}

void TestLibraryServer::baysKeptThroughAnOutage()
{
    // Started while the server is away, the bays come back when it answers;
    // typed while it is away, they are kept when it answers, without a warning.
    NEED_SERVER();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString where = newDatabase();
    {
        library::Library lib(where);
        lib.recordRun(RunOf(1, {"A-1", "A-2"}));
        lib.keepBays(1, {{lib.cellIdOf("A-1"), "A-1"}, {lib.cellIdOf("A-2"), "A-2"}, {}, {}});
    }
    QVERIFY(m_server.stop());
    {
        library::LibraryService service(where, dir.filePath("outbox.sqlite"));
        service.setPollInterval(100);
        QSignalSpy failed(&service, &library::LibraryService::failed);
        library::BayAssignment bays;
        library::BayKeeper keeper(&bays, &service, 1);
        QSignalSpy keeperFailed(&keeper, &library::BayKeeper::failed);
        QSignalSpy loaded(&keeper, &library::BayKeeper::loaded);
        QTRY_COMPARE(loaded.size(), 1);
        QCOMPARE(bays.assignedCount(), 0);
        QVERIFY(m_server.start());
        QTRY_VERIFY_WITH_TIMEOUT(bays.label(1) == "A-1" && bays.label(2) == "A-2", 20000);

        QVERIFY(m_server.stop());
        QSignalSpy connection(&service, &library::LibraryService::connectionChanged);
        // The next poll finds the server gone.
        QTRY_VERIFY_WITH_TIMEOUT(!connection.isEmpty() && connection.last().at(0) == false, 20000);
        bays.setLabel(3, "A-3");
        QTest::qWait(library::BayKeeper::SaveDelayMs * 2);
        QCOMPARE(keeperFailed.size(), 0);
        QVERIFY(m_server.start());
        QTRY_VERIFY_WITH_TIMEOUT(!connection.isEmpty() && connection.last().at(0) == true, 20000);
        service.waitForIdle();
        QTRY_COMPARE(library::Library(where).keptBays(1).value(2).label, QString("A-3"));
        QCOMPARE(keeperFailed.size(), 0);
        QCOMPARE(failed.size(), 0);
    }
}

void TestLibraryServer::otherBenchesWritesAreSeen_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("server") << true;
    QTest::newRow("file") << false;
}

void TestLibraryServer::otherBenchesWritesAreSeen()
{
    QFETCH(bool, server);
    if (server)
        NEED_SERVER();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString where = server ? newDatabase() : dir.filePath("shared.sqlite");
    library::Library(where).recordRun(RunOf(1, {"A-1"}));
    library::LibraryService desk(where);
    desk.setPollInterval(100);
    QSignalSpy opened(&desk, &library::LibraryService::opened);
    QVERIFY(opened.wait());
    QSignalSpy changed(&desk, &library::LibraryService::changed);
    // Quiet while nobody writes.
    QTest::qWait(400);
    QCOMPARE(changed.size(), 0);
    {
        library::Library bench(where);
        bench.recordRun(RunOf(2, {"A-1"}));
    }
    QTRY_COMPARE(changed.size(), 1);
    QVERIFY(changed.first().at(0).value<library::Changes>().testFlag(library::Change::Runs));
    // The desk's own write is no news to it: announced once, by the write.
    library::CellInfo info;
    bool written = false;
    desk.readCells(this, [&](const library::Reply<library::CellsRead> &r) {
        info = r.value.cells.first().info;
        info.memo = "机";
        desk.editCell(info, this, [&](const auto &) { written = true; });
    });
    QTRY_VERIFY(written);
    QTest::qWait(400);
    QCOMPARE(changed.size(), 2);
}

QTEST_GUILESS_MAIN(TestLibraryServer)
#include "tst_libraryserver.moc"
