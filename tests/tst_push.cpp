// qaldren-push end to end: the real program against the register simulator
// playing a whole shop of 32 registers in the private shop network, with
// registers that fail, fall silent, break off, are switched off, or lose
// their link; and the command lines it must refuse.
#include "TestFiles.h"
#include "MachineRecord.h"
#include "OtherAccount.h"
#include "ShopNetwork.h"
#include "ShopRegisters.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <iterator>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <set>

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef QALDREN_REGISTER
#error "QALDREN_REGISTER must name the simulator executable"
#endif
#ifndef QALDREN_PUSH
#error "QALDREN_PUSH must name the program under test"
#endif

namespace {

// Runs the real qaldren-push as a child process and judges it by its exit status, its output, the
// record it writes and what the simulated registers report. A test starts Registers, push() or
// finish() gathers the child's output into a Run, and the test compares that Run with the shop's
// events. The event loop must keep turning meanwhile, or the simulator's lines are not collected.
// initTestCase() makes the application file and moves the XDG folders into the shared folder
// before the other tests. badCommandLinesSendNothing() depends on the shop that badCommandLines()
// started, so it must come after it.
QList<QJsonObject> jsonLines(const QByteArray& text)
{
    QList<QJsonObject> out;
    // The piece after the last newline is blank and skipped. A line that is not JSON becomes an
    // empty object, so plain table output yields objects without a type, and finish() files none
    // of them.
    for (const QByteArray& line : text.split('\n'))
        if (!line.trimmed().isEmpty())
            out << QJsonDocument::fromJson(line).object();
    return out;
}

// What one run left behind. exitCode stays -1 when the run was killed at its timeout and is -1
// when a signal ended it, so neither can pass for an expected status. A second line for the same
// register would replace the first in the map.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    std::map<int, QJsonObject> registers;   // --json lines by register
    QJsonObject summary;
};

} // namespace

class TestPush : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // 3000000 = 2929 x 1024 + 704, so cutting the file into blocks of 1024 leaves a short last
    // one. Many tests compare byte counts and SHA-256 with this array, and app is the same content
    // on disk.
    QByteArray content = pattern(3'000'000);   // not a multiple of 1024
    QString app;
    // A member, not a local, because it must outlive the rows of badCommandLines(): the count
    // taken in badCommandLinesSendNothing() covers the connections of all those rows together.
    std::unique_ptr<Registers> quietShop;      // for the bad command lines

    // A missing file reads as empty, the same as an empty one. A check that something is absent
    // therefore needs one beside it that something is present, as fileChangesMidRun() does with
    // the two hashes.
    static QByteArray log(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QString makeFile(const QString& relative, const QByteArray& data)
    {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        return writeFile(path, data);
    }

    // Runs qaldren-push to its end; the event loop keeps collecting the
    // simulator's lines meanwhile.
    static Run push(const QStringList& args, int timeoutMs = 60000, const QByteArray& input = {})
    {
        QProcess p;
        p.start(QStringLiteral(QALDREN_PUSH), args);
        // A null input leaves the child's standard input alone, while an empty but non-null one
        // closes it at once. Closing after the write gives the reader its end of file; without
        // that, a run reading its record from /dev/stdin would wait on.
        if (p.waitForStarted() && !input.isNull()) {
            p.write(input);
            p.closeWriteChannel();
        }
        return finish(p, timeoutMs);
    }

    // Also takes processes a test started itself, so that the test can act while they run. One
    // that has already ended is read out without waiting, which lets slowAndPausedReaders() finish
    // two runs one after the other.
    static Run finish(QProcess& p, int timeoutMs = 60000)
    {
        Run r;
        // qWaitFor keeps the event loop turning, which a plain waitForFinished() would not. At the
        // timeout the child is killed and an untouched Run is returned, so the caller fails on
        // exitCode -1 and finds no registers.
        if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, timeoutMs)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        // A program ended by a signal has no exit status of its own and gives -1. The
        // interrupted() rows rely on this: 130 can come only from a program that caught the signal
        // and exited by itself.
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        for (const QJsonObject& o : jsonLines(r.out)) {
            if (o.value("type") == "register")
                r.registers[o.value("register").toInt()] = o;
            else if (o.value("type") == "summary")
                r.summary = o;
        }
        return r;
    }

    // The options --help lists, in its order: each one's names and value
    // ("-q --quiet", "--jobs N") and the default its text gives, if any.
    struct HelpOption {
        QString label;
        QString byDefault;
    };
    static QList<HelpOption> helpOptions()
    {
        const Run r = push({"--help"});
        if (r.exitCode != 0)
            return {};
        static const QRegularExpression byDefault("\\(default ([^):]+)");
        QList<HelpOption> options;
        QStringList texts;
        const QByteArray out = r.out.mid(r.out.indexOf("\noptions:\n"));
        for (const QByteArray& line : out.split('\n')) {
            if (line.startsWith("  -")) {
                options.append({label(QString::fromUtf8(line.mid(2, 23))), {}});
                texts.append(QString::fromUtf8(line.mid(25)));
            } else if (line.startsWith(QByteArray(25, ' ')) && !texts.isEmpty()) {
                texts.last() += QLatin1Char(' ') + QString::fromUtf8(line.trimmed());
            }
        }
        for (qsizetype i = 0; i < options.size(); ++i)
            options[i].byDefault = byDefault.match(texts.at(i)).captured(1);
        return options;
    }
    static QString label(QString text)
    {
        static const QRegularExpression space("[\\s,\"`]+");
        return text.replace(space, " ").trimmed();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // The file must be called qaldren, as the program checks an application's name; tests that
        // need another content use another folder, not another name.
        app = makeFile("app/qaldren", content);
        // The default record, the shop file and the register locks of every
        // run stay inside the test's folder.
        for (const char* var : {"XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
            qputenv(var, QFile::encodeName(dir.filePath(QString::fromLatin1(var).toLower())));
    }

    void help()
    {
        const Run r = push({"--help"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.contains("qaldren-push app FILE [--registers LIST]"));
        QVERIFY(r.out.contains("--jobs N"));
        QVERIFY(r.err.isEmpty());
    }

    // The manual page names the options --help lists, in the same order,
    // with the same values and defaults.
    void theManualPageHasEveryOption()
    {
        const QList<HelpOption> help = helpOptions();
        QVERIFY(help.size() > 1);
        QFile page(QStringLiteral(QALDREN_PUSH_MANUAL));
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(page.readAll()).split('\n');
        const qsizetype from = lines.indexOf(".SH OPTIONS");
        QVERIFY(from >= 0);
        QStringList manual, entries;
        for (qsizetype i = from + 1; i + 1 < lines.size() && !lines[i].startsWith(".SH"); ++i) {
            if (lines[i] == ".TP") {
                manual << label(QString(lines[i + 1]).remove(QRegularExpression("^\\.B[IR]? ")).remove('\\'));
                entries << QString();
                ++i;
            } else if (!entries.isEmpty()) {
                entries.last() += QLatin1Char(' ') + lines[i];
            }
        }
        QStringList labels;
        for (const HelpOption& o : help)
            labels << o.label;
        QCOMPARE(manual, labels);
        for (qsizetype i = 0; i < help.size(); ++i)
            if (!help[i].byDefault.isEmpty())
                QVERIFY2(entries[i].contains(QStringLiteral("Default %1").arg(help[i].byDefault.section(';', 0, 0)))
                             || entries[i].contains(QStringLiteral("default, %1,").arg(help[i].byDefault)),
                         qPrintable(help[i].label));
    }

    // The README's list of options is --help's, with the same defaults.
    void theReadmeListsEveryOption()
    {
        const QList<HelpOption> help = helpOptions();
        QVERIFY(help.size() > 1);
        QFile readme(QStringLiteral(QALDREN_README));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        static const QRegularExpression row("^\\| `(-[^|]*)` \\|[^|]*\\|([^|]*)\\|$");
        QList<HelpOption> listed;
        for (const QString& line : QString::fromUtf8(readme.readAll()).split('\n'))
            if (const auto m = row.match(line); m.hasMatch())
                listed.append({label(m.captured(1)), m.captured(2).trimmed()});
        QCOMPARE(listed.size(), help.size());
        for (qsizetype i = 0; i < help.size(); ++i) {
            QCOMPARE(listed[i].label, help[i].label);
            // Where --help gives no default, the README gives no number either.
            if (help[i].byDefault.isEmpty())
                QVERIFY2(!listed[i].byDefault.contains(QRegularExpression("[0-9]")), qPrintable(listed[i].label));
            else
                QCOMPARE(listed[i].byDefault, help[i].byDefault);
        }
    }

    void badCommandLines_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        const QString a = app;
        const QString big = dir.filePath("big/qaldren");
        QDir().mkpath(dir.filePath("big"));
        QFile f(big);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(1) << 32))   // sparse: 4 GiB exactly
            qFatal("cannot make the 4 GiB file");
        QDir().mkpath(dir.filePath("folder/qaldren"));
        const QString misnamed = makeFile("wrong/Qaldren", "x");
        const QString extension = makeFile("wrong/qaldren.bin", "x");
        const QString long20 = makeFile("pictures/abcdefghijklmnop.bmp", "x");
        const QString korean20 = makeFile(QString::fromUtf8("pictures/가나다라마바사아자.b"), "x");
        const QString noCp949 = makeFile(QString::fromUtf8("pictures/\xF0\x9F\x98\x80.bmp"), "x");
        const QString notRecord = makeFile("records/other.log", "hello\n");
        const QString r = "--registers";

        QTest::newRow("no command") << QStringList{} << "say what to do";
        QTest::newRow("unknown command") << QStringList{"upload", a, r, "1"} << "unknown command \"upload\"";
        QTest::newRow("unknown option") << QStringList{"app", a, r, "1", "--frobnicate"} << "Unknown option 'frobnicate'";
        QTest::newRow("option without value") << QStringList{"app", a, r} << "Missing value after '--registers'";
        QTest::newRow("no file") << QStringList{"app", r, "1"} << "app needs the FILE";
        QTest::newRow("include-unknown alone") << QStringList{"app", a, "--include-unknown"} << "goes with --only-failed";
        QTest::newRow("extra argument") << QStringList{"app", a, a, r, "1"} << "unexpected argument";
        QTest::newRow("scan with a file") << QStringList{"scan", a} << "unexpected argument";
        QTest::newRow("register 0") << QStringList{"app", a, r, "0"} << "register 0 is outside 1 to 32";
        QTest::newRow("register 33") << QStringList{"app", a, r, "1-33"} << "register 33 is outside 1 to 32";
        QTest::newRow("scan register 99") << QStringList{"scan", r, "99"} << "register 99 is outside 1 to 32";
        QTest::newRow("open range") << QStringList{"app", a, r, "1-"} << "malformed register list";
        QTest::newRow("reversed range") << QStringList{"app", a, r, "12-9"} << "malformed register range \"12-9\"";
        QTest::newRow("empty item") << QStringList{"app", a, r, "3,,5"} << "malformed register list";
        QTest::newRow("words") << QStringList{"app", a, r, "all"} << "malformed register list";
        QTest::newRow("blank") << QStringList{"app", a, r, " 1"} << "malformed register list";
        QTest::newRow("negative") << QStringList{"app", a, r, "-3"} << "malformed register list";
        QTest::newRow("jobs 0") << QStringList{"app", a, r, "1", "--jobs", "0"} << "bad value \"0\" for --jobs";
        QTest::newRow("jobs 33") << QStringList{"app", a, r, "1", "--jobs", "33"} << "bad value \"33\" for --jobs";
        QTest::newRow("retries -1") << QStringList{"app", a, r, "1", "--retries", "-1"} << "bad value \"-1\" for --retries";
        QTest::newRow("verdict timeout 0") << QStringList{"app", a, r, "1", "--verdict-timeout", "0"}
                                           << "bad value \"0\" for --verdict-timeout";
        QTest::newRow("connect timeout words") << QStringList{"app", a, r, "1", "--connect-timeout", "soon"}
                                               << "bad value \"soon\" for --connect-timeout";
        QTest::newRow("missing file") << QStringList{"app", dir.filePath("none/qaldren"), r, "1"} << "cannot open";
        QTest::newRow("a folder") << QStringList{"app", dir.filePath("folder/qaldren"), r, "1"} << "is not a regular file";
        QTest::newRow("4 GiB") << QStringList{"app", big, r, "1"} << "has 4 GiB or more";
        QTest::newRow("app misnamed") << QStringList{"app", misnamed, r, "1"} << "must be named exactly qaldren or QALDREN";
        QTest::newRow("app with extension") << QStringList{"app", extension, r, "1"} << "must be named exactly qaldren";
        QTest::newRow("picture name of 20 bytes") << QStringList{"picture", long20, r, "1"} << "has 20 bytes in the register's code page";
        QTest::newRow("picture name of 20 bytes in cp949") << QStringList{"picture", korean20, r, "1"}
                                                           << "has 20 bytes in the register's code page";
        QTest::newRow("picture name outside cp949") << QStringList{"picture", noCp949, r, "1"}
                                                    << "cannot be written in the register's code page";
        QTest::newRow("record missing") << QStringList{"app", a, "--only-failed", dir.filePath("records/none.log")}
                                        << "cannot read the record";
        QTest::newRow("record of something else") << QStringList{"app", a, "--only-failed", notRecord}
                                                  << "line 1: not a record line";
        QTest::newRow("record cannot be written") << QStringList{"app", a, r, "1", "--log", dir.filePath("none/x.log")}
                                                  << "cannot write the record";
        QTest::newRow("scan with a record") << QStringList{"scan", "--log", dir.filePath("scan.log")}
                                            << "--log is for uploads, not for scan";
        QTest::newRow("scan with retries") << QStringList{"scan", "--retries", "1"} << "--retries is for uploads";
        QTest::newRow("status with a file") << QStringList{"status", a} << "unexpected argument";
        QTest::newRow("status with skip-current") << QStringList{"status", "--skip-current"} << "--skip-current is not for status";
        QTest::newRow("status tail without json") << QStringList{"status", "--tail", "5"} << "--tail goes with --json";
        QTest::newRow("status changes since a time without its zone")
            << QStringList{"status", "--json", "--changes-since", "2026-12-15T04:00:00"} << "bad value \"2026-12-15T04:00:00\" for --changes-since";
        QTest::newRow("tail for an upload") << QStringList{"app", a, r, "1", "--tail", "5"} << "--tail is for status";
        const QString fifo = dir.filePath("fifo/qaldren");
        QDir().mkpath(dir.filePath("fifo"));
        if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0)
            qFatal("cannot make the FIFO");
        QTest::newRow("a FIFO, never waited on") << QStringList{"app", fifo, r, "1"} << "is not a regular file";
        QTest::newRow("empty application") << QStringList{"app", makeFile("empty/qaldren", ""), r, "1"}
                                           << "is empty: a register would be left without a program";
        QTest::newRow("record takes no writes") << QStringList{"app", a, r, "1", "--log", "/dev/full"}
                                                << "cannot write the record /dev/full: No space left on device";
        const QString other = QString(64, QLatin1Char('0'));
        QTest::newRow("sha256 not hex") << QStringList{"app", a, r, "1", "--sha256", "xyz"} << "bad value \"xyz\" for --sha256";
        QTest::newRow("another SHA-256 than expected")
            << QStringList{"app", a, r, "1", "--sha256", other}
            << QStringLiteral("is not the file expected: its SHA-256 is %1, not %2; nothing was sent").arg(sha(content), other);
        QTest::newRow("size without dry run") << QStringList{"app", a, r, "1", "--sha256", other, "--size", "5"}
                                              << "--size goes with --dry-run and --sha256";
        QTest::newRow("size of 4 GiB") << QStringList{"app", big, r, "1", "--dry-run", "--sha256", other, "--size", "4294967296"}
                                       << "has 4 GiB or more";
    }

    // Every row: exit 2, a clear message on standard error, nothing on
    // standard output, and (see badCommandLinesSendNothing) nothing sent.
    void badCommandLines()
    {
        REQUIRE_SHOP_NETWORK();
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        // Started by the first row that gets here and kept for the rest, so one simulator sees the
        // connections of the whole table.
        if (!quietShop) {
            quietShop = std::make_unique<Registers>();
            QVERIFY(quietShop->start({"--registers"}, 32));
        }
        const Run r = push(args);
        // 2 is the status for a command line that was refused; runs that started and had a
        // register not served end in 1. Scripts can tell the two apart, so the rows insist on the
        // exact number.
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.out.isEmpty(), r.out.constData());
        QVERIFY2(r.err.startsWith("qaldren-push: "), r.err.constData());
        QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
    }

    void badCommandLinesSendNothing()
    {
        REQUIRE_SHOP_NETWORK();
        QVERIFY(quietShop);
        // A scan of register 1 is the one connection the registers may have
        // seen; anything from the rows above would have ended before it.
        QCOMPARE(push({"scan", "--registers", "1"}).exitCode, 0);
        // The simulator's line arrives through the event loop some time after the program has
        // ended, hence a check that is repeated. The total must be 1, and the next line shows that
        // this one is register 1's own.
        QTRY_COMPARE(quietShop->events("upload").size(), 1);
        QCOMPARE(quietShop->events("upload", addressOf(1)).size(), 1);
        // Ends the simulator here, since it stands in for the whole shop and the tests that follow
        // start registers of their own.
        quietShop.reset();
    }

    // 32 registers with mixed faults in one run, the record it writes, and
    // --only-failed redoing exactly the registers that did not end OK.
    void shop()
    {
        REQUIRE_SHOP_NETWORK();
        struct Expect {
            QStringList fault;   // simulator options for the register
            QString result;
        };
        // Registers not listed here are healthy and expected to end OK. The 15 entries hold 11
        // that do not end OK and 4 (16 to 19) with odd but harmless replies, which leaves 21 OK in
        // all.
        const std::map<int, Expect> special = {
            {3, {{"fail"}, "FAIL"}},
            {5, {{"silent"}, "NO VERDICT"}},
            {6, {{"no-verdict"}, "NO VERDICT"}},
            {7, {{"close-mid-data", "1000000"}, "LINK LOST"}},
            {8, {{"verdict-mid-stream", "1000000"}, "FAIL"}},
            {9, {{"close-near-end"}, "VERDICT UNKNOWN"}},
            {10, {{"close-after-request"}, "LINK LOST"}},
            {12, {{}, "NO CONNECTION"}},   // switched off
            {13, {{"ask-twice"}, "VERDICT UNKNOWN"}},
            {14, {{"other-verdict"}, "FAIL"}},
            {15, {{"verdict-first"}, "EARLY OK"}},   // an OK before the file is no OK
            {16, {{"split"}, "OK"}},
            {17, {{"two-in-one"}, "OK"}},
            {18, {{"code-13"}, "OK"}},
            {19, {{"other-send-code"}, "OK"}},
        };
        QStringList simArgs{"--announce", "--delay-ms", "20"};
        for (int reg = 1; reg <= 32; ++reg)
            if (reg != 12)
                simArgs << "--listen" << addressOf(reg);
        for (const auto& [reg, e] : special) {
            // The first string of fault is the kind of fault, the second, if there, the register's
            // read rate. Register 7 becomes --fault 7=close-mid-data and --read-rate 7=1000000;
            // register 12 has no strings and gets neither option.
            if (!e.fault.isEmpty())
                simArgs << "--fault" << QStringLiteral("%1=%2").arg(reg).arg(e.fault.at(0));
            if (e.fault.size() > 1)
                simArgs << "--read-rate" << QStringLiteral("%1=%2").arg(reg).arg(e.fault.at(1));
        }
        auto shop = std::make_unique<Registers>();
        // 31, not 32: register 12 was left out of the listeners above, so its address takes no
        // connection.
        QVERIFY(shop->start(simArgs, 31));

        // The same record goes through the four runs of this test: the first writes it, the second
        // and third read it and append to it, and the fourth reads what they left. The runs cannot
        // be put in another order.
        const QString record = dir.filePath("shop.log");
        // --retries 1 allows two tries in all, which is what registers 10 and 12 are checked for
        // below. The short waits keep the registers that stay silent from holding up the test.
        const QStringList timeouts{"--retries", "1", "--connect-timeout", "2", "--verdict-timeout", "5",
                                   "--stall-timeout", "20"};
        const Run first = push(QStringList{"app", app, "--registers", "1-32", "--json", "--log", record} + timeouts);
        QCOMPARE(first.exitCode, 1);
        QVERIFY2(first.err.isEmpty(), first.err.constData());
        QCOMPARE(int(first.registers.size()), 32);
        std::set<int> notOk;
        std::map<QString, int> counts;
        for (int reg = 1; reg <= 32; ++reg) {
            const QJsonObject row = first.registers.at(reg);
            const QString expected = special.count(reg) ? special.at(reg).result : "OK";
            QVERIFY2(row.value("result") == expected,
                     qPrintable(QStringLiteral("register %1: %2").arg(reg).arg(QString::fromUtf8(QJsonDocument(row).toJson()))));
            QCOMPARE(row.value("address").toString(), addressOf(reg));
            QCOMPARE(row.value("kind").toString(), "app");
            QCOMPARE(row.value("size").toInteger(), content.size());
            if (expected != "OK")
                notOk.insert(reg);
            // Tallies the expected endings to compare with the summary: OK 21, FAIL 3, NO VERDICT
            // 2, LINK LOST 2, VERDICT UNKNOWN 2, NO CONNECTION 1, EARLY OK 1, together 32.
            counts[expected] += 1;
        }
        // The shape of each ending, as far as the register's side decides it.
        QCOMPARE(first.registers.at(1).value("bytes").toInteger(), content.size());
        QCOMPARE(first.registers.at(1).value("verdict").toString(), "0x15");
        QCOMPARE(first.registers.at(3).value("verdict").toString(), "0x16");
        // Registers 5 and 6 both end as NO VERDICT, but 5 never asked for the file and took 0
        // bytes while 6 had all of it. The second run below treats them differently for that
        // reason.
        QCOMPARE(first.registers.at(5).value("bytes").toInteger(), 0);
        QCOMPARE(first.registers.at(6).value("bytes").toInteger(), content.size());
        for (int reg : {7, 8}) {
            const qint64 bytes = first.registers.at(reg).value("bytes").toInteger();
            // How much was sent when the register broke off or answered depends on timing, so a
            // range is checked: at least 1500000 bytes, and fewer than the 3000000 of the whole
            // file.
            QVERIFY2(bytes >= content.size() / 2 && bytes < content.size(), qPrintable(QString::number(bytes)));
        }
        QCOMPARE(first.registers.at(8).value("verdict").toString(), "0x16");
        QCOMPARE(first.registers.at(9).value("bytes").toInteger(), content.size());
        QCOMPARE(first.registers.at(10).value("tries").toInt(), 2);
        QCOMPARE(first.registers.at(12).value("tries").toInt(), 2);
        // 0x17 is the OK for a picture. In answer to an application it must count as FAIL, and the
        // code is reported as it came.
        QCOMPARE(first.registers.at(14).value("verdict").toString(), "0x17");
        QCOMPARE(first.registers.at(15).value("bytes").toInteger(), 0);
        QCOMPARE(first.summary.value("registers").toInt(), 32);
        QCOMPARE(first.summary.value("exit").toInt(), 1);
        for (const auto& [name, n] : counts)
            QCOMPARE(first.summary.value("results").toObject().value(name).toInt(), n);

        // What the registers saw: one connection each (two for the one that
        // closed before asking, none for the one switched off), the file intact
        // wherever it was taken, and never a second full copy.
        QTRY_COMPARE_WITH_TIMEOUT(shop->events("upload").size(), 32, kSimulatorMs);
        // With these two the total of 32 adds up: 30 registers connected once, register 10 twice,
        // and register 12 not at all.
        QCOMPARE(shop->events("upload", addressOf(10)).size(), 2);
        QCOMPARE(shop->events("upload", addressOf(12)).size(), 0);
        for (int reg = 1; reg <= 32; ++reg) {
            const QString address = addressOf(reg);
            QVERIFY2(shop->events("data-complete", address).size() <= 1, qPrintable(address));
            for (const QJsonObject& u : shop->events("upload", address)) {
                // Register 13 is let off because its second request for the file may show as a
                // fault on the simulator's side; for the others a fault would mean that the
                // program sent something wrong.
                QVERIFY2(u.value("faults").toArray().isEmpty() || reg == 13,
                         qPrintable(QString::fromUtf8(QJsonDocument(u).toJson())));
                // The hash means something only for a complete file. Uploads that broke off are
                // left out, as their bytes are a mere beginning of the content.
                if (u.value("received").toInteger() == content.size())
                    QCOMPARE(u.value("sha256").toString(), sha(content));
                if (u.contains("pause_ms"))
                    QVERIFY(u.value("pause_ms").toDouble() >= 500);
            }
        }
        // The register that asked twice got the file once: its second ask went unanswered.
        QCOMPARE(shop->events("data-complete", addressOf(13)).size(), 1);

        // The record: one line per register with the whole entry.
        QFile log(record);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QList<QJsonObject> entries = jsonLines(log.readAll());
        // A run line first, then a start line per register as it began, and its result line.
        QCOMPARE(entries.first().value("type").toString(), "run");
        QCOMPARE(std::count_if(entries.begin(), entries.end(), [](const QJsonObject& e) { return e.value("type") == "start"; }), 32);
        // The run and start lines were counted above and are dropped here, so the 32 entries left
        // can be checked one by one against the --json output of the same run.
        entries.erase(std::remove_if(entries.begin(), entries.end(), [](const QJsonObject& e) { return e.value("type") != "result"; }),
                      entries.end());
        QCOMPARE(entries.size(), 32);
        for (const QJsonObject& e : entries) {
            for (const char* key : {"time", "user", "host", "register", "address", "kind", "file", "size", "sha256",
                                    "result", "duration_s"})
                QVERIFY2(e.contains(key), key);
            const int reg = e.value("register").toInt();
            QCOMPARE(e.value("result"), first.registers.at(reg).value("result"));
            QCOMPARE(e.value("sha256").toString(), sha(content));
            QCOMPARE(e.value("file").toString(), QFileInfo(app).absoluteFilePath());
            QVERIFY(!e.value("user").toString().isEmpty());
            QVERIFY(QDateTime::fromString(e.value("time").toString(), Qt::ISODateWithMs).isValid());
        }

        // The shop is mended; --only-failed takes exactly the registers that
        // did not end OK, but leaves those that had the whole file and gave
        // no verdict (they may be writing their flash) until
        // --include-unknown says so.
        shop.reset();
        shop = std::make_unique<Registers>();
        QVERIFY(shop->start({"--registers", "--announce"}, 32));
        // These three had the whole file and gave no usable verdict. Register 5 is missing
        // although its result is NO VERDICT too: it took no bytes, so sending to it again is no
        // risk.
        const std::set<int> unknown{6, 9, 13};   // 6: no verdict after the whole file
        std::set<int> retried;
        // Both sets are sorted, as set_difference requires. 11 not OK less 3 unknown leaves 8 to
        // retry: 3, 5, 7, 8, 10, 12, 14 and 15.
        std::set_difference(notOk.begin(), notOk.end(), unknown.begin(), unknown.end(), std::inserter(retried, retried.end()));
        // The record is read and then appended to in the same run. Exit 0 although three registers
        // are left out: they are named on standard error and do not count as failed.
        const Run second = push(QStringList{"app", app, "--only-failed", record, "--log", record, "--json"} + timeouts);
        QCOMPARE(second.exitCode, 0);
        for (int reg : unknown)
            QVERIFY2(second.err.contains(QStringLiteral("register %1 skipped: its last result was %2 (")
                                             .arg(reg).arg(special.at(reg).result).toUtf8()),
                     second.err.constData());
        // The eight registers just redone now have OK as their last result, so --include-unknown
        // adds 6, 9 and 13 to an otherwise empty list.
        const Run third = push(QStringList{"app", app, "--only-failed", record, "--include-unknown", "--log", record, "--json"} + timeouts);
        QCOMPARE(third.exitCode, 0);
        // Compares whole sets, so a register redone without need fails the test just as a
        // forgotten one does.
        for (const auto& [run, expected] : {std::pair{&second, retried}, std::pair{&third, unknown}}) {
            std::set<int> redone;
            for (const auto& [reg, row] : run->registers) {
                redone.insert(reg);
                QCOMPARE(row.value("result").toString(), "OK");
            }
            QCOMPARE(redone, expected);
        }
        // 8 uploads from the second run and 3 from the third make 11, the size of notOk, and the
        // loop below allows one per register.
        QTRY_COMPARE_WITH_TIMEOUT(shop->events("upload").size(), int(notOk.size()), kSimulatorMs);
        for (int reg = 1; reg <= 32; ++reg) {
            const auto uploads = shop->events("upload", addressOf(reg));
            QCOMPARE(uploads.size(), notOk.count(reg) ? 1 : 0);
            for (const QJsonObject& u : uploads)
                QCOMPARE(u.value("sha256").toString(), sha(content));
        }

        // Now every register's last entry is OK: nothing left to redo.
        const Run fourth = push(QStringList{"app", app, "--only-failed", record, "--json"} + timeouts);
        QCOMPARE(fourth.exitCode, 0);
        QCOMPARE(fourth.summary.value("registers").toInt(), 0);
        QVERIFY(fourth.registers.empty());
    }

    void picture_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("nameHex");
        QTest::newRow("korean") << QString::fromUtf8("사진.bmp") << "bbe7c1f82e626d70";
        // 19 bytes in code page 949, 28 in UTF-8.
        QTest::newRow("19 bytes") << QString::fromUtf8("가나다라마바사아자.")
                                  << "b0a1b3aab4d9b6f3b8b6b9d9bbe7bec6c0da2e";
        QTest::newRow("ascii") << "LOGO.BMP" << "4c4f474f2e424d50";
    }

    void picture()
    {
        REQUIRE_SHOP_NETWORK();
        QFETCH(QString, name);
        QFETCH(QString, nameHex);
        const QByteArray picture = pattern(5000);
        const QString path = makeFile("pic/" + name, picture);
        Registers shop;
        QVERIFY(shop.start({"--listen", addressOf(2), "--listen", addressOf(3)}, 2));
        const Run r = push({"picture", path, "--registers", "2,3", "--json"});
        QCOMPARE(r.exitCode, 0);
        // 0x17 is the picture's own OK; the application's 0x15 would be the wrong verdict here.
        for (int reg : {2, 3}) {
            QCOMPARE(r.registers.at(reg).value("result").toString(), "OK");
            QCOMPARE(r.registers.at(reg).value("verdict").toString(), "0x17");
            QCOMPARE(r.registers.at(reg).value("kind").toString(), "picture");
        }
        QTRY_COMPARE_WITH_TIMEOUT(shop.events("upload").size(), 2, kSimulatorMs);
        for (const QJsonObject& u : shop.events("upload")) {
            // name_hex holds the bytes that arrived and name their reading as text. Comparing both
            // catches a name sent in another encoding as well as one that the register would show
            // differently.
            QCOMPARE(u.value("name_hex").toString(), nameHex);
            QCOMPARE(u.value("name").toString(), name);
            QCOMPARE(u.value("sha256").toString(), sha(picture));
        }
    }

    void scan()
    {
        REQUIRE_SHOP_NETWORK();
        Registers shop;
        QVERIFY(shop.start({"--listen", addressOf(2), "--listen", addressOf(5), "--listen", addressOf(7)}, 3));
        const Run all = push({"scan", "--json"});
        // 29 of the 32 registers do not listen, and one that does not accept is enough for exit 1.
        // The scan below names just the three that do and so ends in 0.
        QCOMPARE(all.exitCode, 1);
        QCOMPARE(int(all.registers.size()), 32);
        for (const auto& [reg, row] : all.registers)
            QCOMPARE(row.value("result").toString(), reg == 2 || reg == 5 || reg == 7 ? "ACCEPTS" : "NO CONNECTION");

        const Run some = push({"scan", "--registers", "2,5,7"});
        QCOMPARE(some.exitCode, 0);
        QCOMPARE(some.out.count("ACCEPTS"), 4);   // three rows and the summary line
        // Connected and closed, and nothing sent: not even a request.
        QTRY_COMPARE_WITH_TIMEOUT(shop.events("upload").size(), 6, kSimulatorMs);
        for (const QJsonObject& u : shop.events("upload")) {
            QCOMPARE(u.value("received").toInteger(), 0);
            // The kind comes from a request, so its absence shows that none was sent. repeatable()
            // uses the same sign to tell a dry run's connections from uploads.
            QVERIFY(!u.contains("kind"));
        }
    }

    // A register that stops reading mid-stream is given up after the stall
    // wait; its neighbour, reading on, is not.
    void stall()
    {
        REQUIRE_SHOP_NETWORK();
        Registers shop;
        // Register 1 reads a single byte per second, so the 3000000 bytes soon have nowhere to go
        // and sending stops. Register 2 has no limit and shows that the wait is kept per register.
        QVERIFY(shop.start({"--listen", addressOf(1), "--listen", addressOf(2), "--read-rate", "1=1"}, 2));
        const Run r = push({"app", app, "--registers", "1,2", "--json", "--stall-timeout", "1"});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.registers.at(1).value("result").toString(), "LINK LOST");
        QVERIFY2(r.registers.at(1).value("detail").toString().startsWith("the file stood still for 1 s"),
                 qPrintable(r.registers.at(1).value("detail").toString()));
        QVERIFY(r.registers.at(1).value("bytes").toInteger() < content.size());
        QCOMPARE(r.registers.at(2).value("result").toString(), "OK");
    }

    // Live registers that read slowly, or stop reading for longer than a dead
    // link is given, keep their uploads: the engine never queues more than a
    // register's open window, so data never waits behind a closed one.
    void slowAndPausedReaders()
    {
        // Without the variable the test is skipped, as it would hold up an ordinary run of the
        // suite.
        if (qEnvironmentVariableIsEmpty("QALDREN_LONG_ROWS"))
            QSKIP("about 43 s of slow registers: runs as tst_push_slow, beside the rest of the suite");
        REQUIRE_SHOP_NETWORK();
        // 1100 << 10 is 1126400 bytes, about 37.5 s at 30000 bytes per second. 4 << 20 is 4194304
        // bytes, so the pause falls in the middle of a file far too large to be sent ahead in one
        // go.
        const QByteArray slow = pattern(1100 << 10), paused = pattern(4 << 20);
        const QString slowFile = makeFile("slow/qaldren", slow), pausedFile = makeFile("paused/qaldren", paused);
        Registers shop;
        // About 38 s of stream at 30 KB/s; 40 s without a read at the middle.
        QVERIFY(shop.start({"--listen", addressOf(1), "--listen", addressOf(2), "--fault", "1=slow-read", "--read-rate",
                            "1=30000", "--fault", "2=pause-read", "--pause-ms", "40000", "--read-rate", "2=1000000"},
                           2));
        // Two processes side by side, so the test takes as long as the slower one and not the sum
        // of both. Each also has its own register, so neither waits for the other.
        QProcess slowRun, pausedRun;
        slowRun.start(QStringLiteral(QALDREN_PUSH), {"app", slowFile, "--registers", "1", "--json"});
        pausedRun.start(QStringLiteral(QALDREN_PUSH), {"app", pausedFile, "--registers", "2", "--json"});
        QVERIFY(slowRun.waitForStarted() && pausedRun.waitForStarted());
        // The second process runs on while the first is awaited. Each wait is bounded by 120 s,
        // well above the 40 s or so that either upload needs.
        const Run a = finish(slowRun, 120000), b = finish(pausedRun, 120000);
        for (const auto& [r, reg, size] : {std::tuple{&a, 1, slow.size()}, std::tuple{&b, 2, paused.size()}}) {
            QCOMPARE(r->exitCode, 0);
            QCOMPARE(r->registers.at(reg).value("result").toString(), "OK");
            QCOMPARE(r->registers.at(reg).value("bytes").toInteger(), size);
        }
    }

    // At most --jobs uploads run at once.
    void jobs()
    {
        REQUIRE_SHOP_NETWORK();
        Registers shop;
        // The delayed replies stretch each upload, so that two of them do overlap and the limit
        // can be seen to be reached.
        QVERIFY(shop.start({"--registers", "--reply-delay-ms", "200"}, 32));
        const QString record = dir.filePath("jobs.log");
        const Run r = push({"app", app, "--registers", "1-6", "--jobs", "2", "--json", "--log", record});
        QCOMPARE(r.exitCode, 0);
        // The record has a register's start line before anything is sent to
        // it and its result line once it is done, in the order they happened.
        int running = 0, most = 0;
        for (const QJsonObject& line : jsonLines(log(record)))
            if (line.value("type") != "run")
                most = std::max(most, running += line.value("type") == "start" ? +1 : -1);
        // Back at 0 means that each start line found its result line. most must be exactly 2: 3
        // would break the limit, and 1 would mean that the uploads ran one after the other.
        QCOMPARE(running, 0);
        QCOMPARE(most, 2);
    }

    // The file on disk changes while the registers are taking it: each gets
    // the bytes it had when the run began, and the record holds their hash.
    void fileChangesMidRun_data()
    {
        QTest::addColumn<bool>("inPlace");
        // The two ways differ for a program that still reads from the file: the first cuts it to
        // nothing before the new bytes come, the second swaps bytes under an unchanged size.
        QTest::newRow("copied over (truncated, written anew)") << false;
        QTest::newRow("overwritten in place, same size") << true;
    }

    void fileChangesMidRun()
    {
        REQUIRE_SHOP_NETWORK();
        QFETCH(bool, inPlace);
        const QByteArray before = pattern(600'000);
        QByteArray after = before;
        // The same bytes in reverse order: the size stays 600000, so a mix-up of the contents
        // shows in the hash and not in a length.
        std::reverse(after.begin(), after.end());
        const QString file = makeFile(QStringLiteral("changing-%1/qaldren").arg(inPlace), before);
        const QString record = dir.filePath(QStringLiteral("changing-%1.log").arg(inPlace));
        Registers shop;
        // 600000 bytes at 300000 per second take about 2 s, which leaves time to change the file
        // while it is being taken.
        QVERIFY(shop.start({"--registers", "--announce", "--read-rate", "300000"}, 32));

        QProcess p;
        p.start(QStringLiteral(QALDREN_PUSH), {"app", file, "--registers", "1-4", "--json", "--log", record});
        // Waits until a register reports being halfway, so the change surely falls inside an
        // upload. Changing the file earlier could mean that the program had not read it yet.
        QTRY_VERIFY_WITH_TIMEOUT(shop.events("midway").size() >= 1, 30000);
        QFile f(file);
        // ReadWrite keeps the old bytes until they are overwritten, while Truncate empties the
        // file first. The file is closed before the run is awaited, so the new content is on disk
        // while the registers are still reading.
        QVERIFY(f.open(inPlace ? QIODevice::ReadWrite : QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(after), after.size());
        f.close();

        const Run run = finish(p);
        QCOMPARE(run.exitCode, 0);
        for (int reg = 1; reg <= 4; ++reg)
            QCOMPARE(run.registers.at(reg).value("result").toString(), "OK");
        QCOMPARE(run.summary.value("sha256").toString(), sha(before));
        QTRY_COMPARE_WITH_TIMEOUT(shop.events("upload").size(), 4, kSimulatorMs);
        for (const QJsonObject& u : shop.events("upload"))
            QCOMPARE(u.value("sha256").toString(), sha(before));
        // The old hash must be there before the absence of the new one says anything, because
        // log() gives an empty array for a file it cannot read.
        QVERIFY(log(record).contains(sha(before).toLatin1()));
        QVERIFY(!log(record).contains(sha(after).toLatin1()));
    }

    // Stopped mid-run: every register under way is reset, recorded
    // INTERRUPTED with how far it got, the summary is written, and the exit
    // status tells which signal. --only-failed, reading the record from a
    // pipe with a torn last line, then finishes the job.
    void interrupted_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("exitCode");
        // By the shell's convention the status is 128 plus the signal's number: SIGINT 2 gives
        // 130, SIGTERM 15 gives 143, SIGHUP 1 gives 129.
        QTest::newRow("SIGINT") << SIGINT << 130;
        QTest::newRow("SIGTERM") << SIGTERM << 143;
        QTest::newRow("SIGHUP") << SIGHUP << 129;
    }

    void interrupted()
    {
        REQUIRE_SHOP_NETWORK();
        QFETCH(int, signal);
        QFETCH(int, exitCode);
        const QByteArray data = pattern(600'000);
        const QString file = makeFile(QStringLiteral("stopped-%1/qaldren").arg(signal), data);
        const QString record = dir.filePath(QStringLiteral("stopped-%1.log").arg(signal));
        auto shop = std::make_unique<Registers>();
        // At 200000 bytes per second the file takes about 3 s, so there is room between the
        // halfway mark and the end to send the signal.
        QVERIFY(shop->start({"--registers", "--announce", "--read-rate", "200000"}, 32));

        QProcess p;
        p.start(QStringLiteral(QALDREN_PUSH), {"app", file, "--registers", "1-3", "--json", "--log", record});
        // All three must be halfway before the signal goes out; otherwise one might still be
        // waiting to start, or be done, and not end as INTERRUPTED.
        QTRY_VERIFY_WITH_TIMEOUT(shop->events("midway").size() == 3, 30000);
        ::kill(pid_t(p.processId()), signal);
        const Run run = finish(p);
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(int(run.registers.size()), 3);
        for (const auto& [reg, row] : run.registers) {
            QCOMPARE(row.value("result").toString(), "INTERRUPTED");
            QVERIFY2(row.value("detail").toString().startsWith("stopped after "), qPrintable(row.value("detail").toString()));
        }
        QCOMPARE(run.summary.value("results").toObject().value("INTERRUPTED").toInt(), 3);
        QCOMPARE(run.summary.value("exit").toInt(), exitCode);
        // The registers saw a short stream and stored nothing.
        QTRY_COMPARE_WITH_TIMEOUT(shop->events("upload").size(), 3, kSimulatorMs);
        for (const QJsonObject& u : shop->events("upload")) {
            QVERIFY(u.value("faults").toArray().contains("short-data"));
            QVERIFY(!u.contains("stored"));
        }
        // Three starts and three results: a register that was stopped still gets its closing line,
        // which is what --only-failed needs to find it again.
        QCOMPARE(log(record).count("\"type\":\"start\""), 3);
        QCOMPARE(log(record).count("\"result\":\"INTERRUPTED\""), 3);

        shop = std::make_unique<Registers>();
        QVERIFY(shop->start({"--registers"}, 32));
        const QByteArray torn = log(record) + QByteArray("{\"type\":\"result\",\"register\":1,\"kin");
        const Run again = push({"app", file, "--only-failed", "/dev/stdin", "--json", "--log", record}, 60000, torn);
        // A line that cannot be read costs a warning and not the run. Register 1's whole
        // INTERRUPTED line further up still counts, so all three registers are redone.
        QCOMPARE(again.exitCode, 0);
        const QByteArray tornLine = QByteArray::number(torn.count('\n') + 1);
        QVERIFY2(again.err.contains("warning: /dev/stdin, line " + tornLine + ": not a record line of qaldren-update; skipped"),
                 again.err.constData());
        QCOMPARE(int(again.registers.size()), 3);
        for (const auto& [reg, row] : again.registers)
            QCOMPARE(row.value("result").toString(), "OK");
    }

    // Results that cannot be written are not a success.
    void outputErrors()
    {
        REQUIRE_SHOP_NETWORK();
        Registers shop;
        QVERIFY(shop.start({"--listen", addressOf(1)}, 1));
        // Three ways to print results: the scan's table, the scan's JSON and an upload's JSON. The
        // register accepts in each case, so the exit status of 1 comes from the output alone.
        for (const QStringList& args : {QStringList{"scan", "--registers", "1"}, QStringList{"scan", "--registers", "1", "--json"},
                                        QStringList{"app", app, "--registers", "1", "--json"}}) {
            QProcess p;
            // /dev/full takes the open and fails the writes, like a full disk. Standard error
            // stays a pipe, so the message can still be read from r.err.
            p.setStandardOutputFile("/dev/full");
            p.start(QStringLiteral(QALDREN_PUSH), args);
            const Run r = finish(p);
            QVERIFY2(r.exitCode == 1, qPrintable(args.join(' ')));
            QVERIFY2(r.err.contains("could not write the results to standard output"), r.err.constData());
        }
    }

    // On a terminal: live lines never wider than it, and on a dumb one no
    // cursor control at all, only a line per finished register.
    void terminal_data()
    {
        QTest::addColumn<QByteArray>("term");
        QTest::addColumn<int>("columns");
        QTest::newRow("40 columns") << QByteArray("xterm") << 40;
        QTest::newRow("dumb") << QByteArray("dumb") << 80;
    }

    void terminal()
    {
        REQUIRE_SHOP_NETWORK();
        QFETCH(QByteArray, term);
        QFETCH(int, columns);
        Registers shop;
        QVERIFY(shop.start({"--registers", "--read-rate", "1000000"}, 32));
        // A pseudo-terminal: the program gets the slave end as its standard error and the test
        // reads the master end. Standard output stays an ordinary pipe, so the live lines and the
        // table arrive apart.
        int master = -1, slave = -1;
        winsize ws{};
        ws.ws_row = 50;
        ws.ws_col = ushort(columns);
        QVERIFY(::openpty(&master, &slave, nullptr, nullptr, &ws) == 0);
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        QByteArray screen;
        // Emptied while the program runs: a terminal holds only a limited amount, and once it is
        // full the program would block in its next write. The slot is called from the event loop
        // that finish() keeps turning.
        QSocketNotifier drain(master, QSocketNotifier::Read);
        connect(&drain, &QSocketNotifier::activated, [&] {
            char buf[4096];
            ssize_t n;
            // Reads until nothing is left. The master end was made non-blocking just above, so the
            // last read returns -1; a blocking one would stop the event loop here.
            while ((n = ::read(master, buf, sizeof buf)) > 0)
                screen.append(buf, n);
        });
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TERM", QString::fromLatin1(term));
        p.setProcessEnvironment(env);
        // Runs in the child between fork and exec, after QProcess has set up its own channels, so
        // the terminal replaces the pipe for standard error. Only calls allowed at that point,
        // such as dup2, may stand here.
        p.setChildProcessModifier([slave] { ::dup2(slave, STDERR_FILENO); });
        p.start(QStringLiteral(QALDREN_PUSH), {"app", app, "--registers", "1-8"});
        const Run r = finish(p);
        ::close(slave);
        QCOMPARE(r.exitCode, 0);
        // The last output may still be in the terminal after the program has ended, hence the
        // repeated check. Each of the eight registers leaves one finished line containing OK and
        // an opening bracket.
        QTRY_VERIFY(screen.count("OK (") == 8);
        ::close(master);
        if (term == "dumb") {
            QVERIFY2(!screen.contains('\x1b'), screen.constData());
            // Eight newlines for eight registers, so progress in between left no line of its own.
            QCOMPARE(screen.count('\n'), 8);
        } else {
            // Without live lines the width check below would pass on next to nothing.
            QVERIFY2(screen.contains("MiB"), "live lines were drawn");
            static const QRegularExpression escape("\x1b\\[[0-9;]*[A-Za-z]");
            // Escape sequences and carriage returns take up no column, so they are removed before
            // measuring. A line of exactly 40 characters fails: the last column must stay free.
            // The text is decoded first, so characters are counted and not bytes.
            for (const QString& line : QString::fromUtf8(screen).remove(escape).remove('\r').split('\n'))
                QVERIFY2(line.size() < columns, qPrintable(line));
        }
        // The table, on standard output, reads at 80 columns.
        for (const QByteArray& line : r.out.split('\n'))
            QVERIFY2(line.size() <= 80, line.constData());
    }

    // The shop file says which registers the shop has.
    void shopFile()
    {
        REQUIRE_SHOP_NETWORK();
        const QString conf = makeFile("xdg_config_home/qaldren-update/shop.conf", "# counters\n2 counter 2\n\n5   back office\n");
        Registers shop;
        QVERIFY(shop.start({"--listen", addressOf(2), "--listen", addressOf(5)}, 2));
        const Run scan = push({"scan", "--json"});
        QCOMPARE(scan.exitCode, 0);
        QCOMPARE(int(scan.registers.size()), 2);
        QVERIFY(scan.registers.count(2) && scan.registers.count(5));
        const Run upload = push({"app", app, "--json"});
        QCOMPARE(upload.exitCode, 0);
        QCOMPARE(int(upload.registers.size()), 2);
        makeFile("xdg_config_home/qaldren-update/shop.conf", "2\n33 too far\n");
        const Run bad = push({"scan"});
        QCOMPARE(bad.exitCode, 2);
        QVERIFY2(bad.err.contains("shop.conf, line 2"), bad.err.constData());
        // A shop file naming no register is no successful rollout to nobody.
        makeFile("xdg_config_home/qaldren-update/shop.conf", "# counters come later\n");
        for (const QStringList& args : {QStringList{"scan"}, QStringList{"app", app, "--json"}}) {
            const Run none = push(args);
            QCOMPARE(none.exitCode, 2);
            QVERIFY2(none.err.contains("shop.conf names no register"), none.err.constData());
            QVERIFY(none.out.isEmpty());
        }
        QVERIFY(QFile::remove(conf));
    }

    // A rollout that is safe to repeat: one register first, registers that
    // already have the file left alone (unless forced), a dry run that sends
    // nothing, and a register another uploader holds.
    void repeatable()
    {
        REQUIRE_SHOP_NETWORK();
        const QString record = dir.filePath("repeatable.log");
        auto shop = std::make_unique<Registers>();
        QVERIFY(shop->start({"--registers", "--fault", "1=fail"}, 32));
        const Run first = push({"app", app, "--registers", "1-4", "--one-first", "--json", "--log", record});
        QCOMPARE(first.exitCode, 1);
        QCOMPARE(first.registers.at(1).value("result").toString(), "FAIL");
        for (int reg : {2, 3, 4})
            QCOMPARE(first.registers.at(reg).value("result").toString(), "NOT STARTED");
        QTRY_COMPARE_WITH_TIMEOUT(shop->events("upload").size(), 1, kSimulatorMs);

        struct Step {
            QStringList extra;
            QMap<int, QString> results;
            int sent;
        };
        const Step steps[] = {
            {{"--registers", "2-4", "--skip-current"}, {{2, "OK"}, {3, "OK"}, {4, "OK"}}, 3},
            {{"--registers", "2-4", "--skip-current"}, {{2, "ALREADY CURRENT"}, {3, "ALREADY CURRENT"}, {4, "ALREADY CURRENT"}}, 0},
            {{"--registers", "1-4", "--skip-current", "--dry-run"}, {{1, "ACCEPTS"}, {2, "ALREADY CURRENT"}, {3, "ALREADY CURRENT"}, {4, "ALREADY CURRENT"}}, 0},
            {{"--registers", "3", "--skip-current", "--force"}, {{3, "OK"}}, 1},
        };
        for (const Step& step : steps) {
            shop = std::make_unique<Registers>();
            QVERIFY(shop->start({"--registers"}, 32));
            const Run run = push(QStringList{"app", app, "--json", "--log", record} + step.extra);
            QVERIFY2(run.exitCode == (step.results.contains(1) ? 1 : 0) || step.extra.contains("--dry-run"),
                     qPrintable(step.extra.join(' ')));
            for (auto it = step.results.begin(); it != step.results.end(); ++it)
                QVERIFY2(run.registers.at(it.key()).value("result").toString() == it.value(), qPrintable(step.extra.join(' ')));
            // Whatever was (not) sent, the registers' own lines show it: a dry run only connects.
            QTRY_VERIFY_WITH_TIMEOUT(shop->events("upload").size() >= step.sent, kSimulatorMs);
            int uploads = 0;
            for (const QJsonObject& u : shop->events("upload"))
                uploads += u.contains("kind") ? 1 : 0;
            QCOMPARE(uploads, step.sent);
        }

        // A dry run for a file that is elsewhere: its name, size and SHA-256
        // stand for it, and it is never read; another SHA-256 is not current.
        shop = std::make_unique<Registers>();
        QVERIFY(shop->start({"--registers"}, 32));
        const QString elsewhere = dir.filePath("not-here/qaldren");
        for (const QString& digest : {sha(content), QString(64, QLatin1Char('a'))}) {
            const Run run = push({"app", elsewhere, "--json", "--log", record, "--registers", "1-3", "--skip-current",
                                  "--dry-run", "--size", QString::number(content.size()), "--sha256", digest});
            QCOMPARE(run.exitCode, 0);
            QCOMPARE(run.registers.at(1).value("result").toString(), "ACCEPTS");
            for (int reg : {2, 3})
                QCOMPARE(run.registers.at(reg).value("result").toString(),
                         digest == sha(content) ? QString("ALREADY CURRENT") : QString("ACCEPTS"));
            QCOMPARE(run.summary.value("sha256").toString(), digest);
        }
        QVERIFY(!QFile::exists(elsewhere));
        QTRY_VERIFY_WITH_TIMEOUT(shop->events("upload").size() >= 2, kSimulatorMs);
        for (const QJsonObject& u : shop->events("upload"))
            QVERIFY(!u.contains("kind"));

        // Another uploader holds register 3: it is BUSY, named as far as the
        // system says (flock(1) writes no line of its own), and nothing
        // reaches it.
        QProcess holder;
        holder.start("flock", {"-o", "/run/lock/qaldren-update/register-3.lock", "-c", "echo held; exec sleep 600"});
        QByteArray said;
        QTRY_VERIFY2((said += holder.readAllStandardOutput()).contains("held"), said.constData());
        const qint64 holderPid = holder.processId();
        const Run busy = push({"app", app, "--registers", "3-4", "--json", "--log", record});
        holder.kill();
        holder.waitForFinished();
        QCOMPARE(busy.exitCode, 1);
        QCOMPARE(busy.registers.at(3).value("result").toString(), "BUSY");
        QCOMPARE(busy.registers.at(3).value("reason").toString(), "register-busy");
        const QJsonObject who = busy.registers.at(3).value("holder").toObject();
        QCOMPARE(who.value("program").toString(), "flock");
        QCOMPARE(qint64(who.value("pid").toDouble()), holderPid);
        QCOMPARE(who.value("account").toString(), accountOf(::geteuid()));
        QCOMPARE(busy.registers.at(4).value("result").toString(), "OK");
    }

    // The record is shared with the main window, which writes the same lines
    // (its SHA-256 only on the result line, once the file has gone): only a
    // register's last result line of the kind, OK with this very SHA-256,
    // is ALREADY CURRENT. A torn line, wherever it is, is skipped with a
    // warning, and the next line starts a line of its own.
    void recordOfAnotherFrontEnd()
    {
        REQUIRE_SHOP_NETWORK();
        // Another size and another hash than content, so an OK for it says nothing about the file
        // under test.
        const QByteArray other = pattern(5'000) + "B";
        const QString record = dir.filePath("seams/record.jsonl");
        QDir().mkpath(dir.filePath("seams"));
        // Writes the lines of one upload as the main window would: run, start and, unless
        // withResult is false, result. The hash stands on the result line alone, so an upload that
        // stopped early leaves no hash behind.
        auto window = [&](int reg, const QByteArray& sent, const char* result, bool withResult = true) {
            const QString upload = QStringLiteral("\"register\":%1,\"address\":\"%2\",\"kind\":\"app\","
                                                  "\"file\":\"/home/shop/qaldren\",\"name\":\"qaldren\",\"size\":%3")
                                       .arg(reg).arg(addressOf(reg)).arg(sent.size());
            QByteArray lines = QStringLiteral("{\"type\":\"run\",\"kind\":\"app\",\"registers\":[%1]}\n"
                                              "{\"type\":\"start\",%2}\n").arg(reg).arg(upload).toUtf8();
            if (withResult)
                lines += QStringLiteral("{\"type\":\"result\",%1,\"sha256\":\"%2\",\"result\":\"%3\",\"reason\":\"verdict\"}\n")
                             .arg(upload, sha(sent), QString::fromLatin1(result)).toUtf8();
            return lines;
        };
        auto shop = std::make_unique<Registers>();
        QVERIFY(shop->start({"--registers"}, 32));
        // Registers 21 to 25, away from those other tests hold or leave in a fault.
        const Run before = push({"app", app, "--registers", "21-25", "--json", "--log", record});
        QVERIFY2(before.exitCode == 0, before.out.constData());
        QByteArray text = log(record);
        // Then, in the main window: 21 got another file; 22 this one again;
        // 23 was started and the program died; a power cut tore a line; 24 failed.
        text += window(21, other, "OK") + window(22, content, "OK") + window(23, content, "", false)
              + "{\"address\":\"192.168.0.14\",\"bytes\":15\n" + window(24, content, "FAIL");
        // The line number as a reader counts it: the newlines before the torn text, plus one.
        const qsizetype tornAt = text.left(text.indexOf("{\"address\":\"192.168.0.14\",\"bytes\":15")).count('\n') + 1;
        text += "{\"type\":\"result\",\"register\":25,\"kin";   // and the end is torn
        QFile f(record);
        // The whole record is written anew, this time without a newline at its end, as a program
        // that died while writing would leave it.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size());
        f.close();

        shop = std::make_unique<Registers>();
        QVERIFY(shop->start({"--registers"}, 32));
        const Run run = push({"app", app, "--registers", "21-25", "--skip-current", "--json", "--log", record});
        QCOMPARE(run.exitCode, 0);
        // Register 21 last got other bytes, 23 has a start with no result after it, and 24 failed,
        // so these three are sent the file. 22 has a newer OK for it. 25's torn line is skipped,
        // so its OK from the first run stands.
        const std::map<int, QString> expected{{21, "OK"}, {22, "ALREADY CURRENT"}, {23, "OK"}, {24, "OK"}, {25, "ALREADY CURRENT"}};
        for (const auto& [reg, result] : expected)
            QVERIFY2(run.registers.at(reg).value("result").toString() == result, qPrintable(QString::number(reg)));
        // Both torn lines are expected with their own number: the one in the middle and the last,
        // which has no newline after it and is thus the newline count plus one.
        for (qsizetype line : {tornAt, text.count('\n') + 1})
            QVERIFY2(run.err.contains(QStringLiteral("warning: %1, line %2: not a record line of qaldren-update; skipped")
                                          .arg(record).arg(line).toUtf8()),
                     run.err.constData());
        QTRY_COMPARE_WITH_TIMEOUT(shop->events("upload").size(), 3, kSimulatorMs);
        // The run's first line began a line of its own after the torn end.
        const QByteArray after = log(record);
        // The old text must still be there unchanged, followed by a newline that the program
        // added. Without it the new run line would be glued to the torn end and both would be
        // lost.
        QVERIFY(after.startsWith(text + "\n{"));
        QVERIFY(QJsonDocument::fromJson(after.mid(text.size() + 1).split('\n').first()).object().value("type") == "run");
    }

    // A register that had the whole file and gave no verdict may be writing
    // its flash: --only-failed and --skip-current never send it the file
    // again on their own; --include-unknown does.
    void mayBeFlashing()
    {
        REQUIRE_SHOP_NETWORK();
        const QString record = dir.filePath("flashing/record.jsonl");
        QDir().mkpath(dir.filePath("flashing"));
        auto shop = std::make_unique<Registers>();
        QVERIFY(shop->start({"--registers", "--fault", "1=no-verdict"}, 32));
        const Run first = push({"app", app, "--registers", "1-2", "--verdict-timeout", "2", "--json", "--log", record});
        QCOMPARE(first.exitCode, 1);
        QCOMPARE(first.registers.at(1).value("result").toString(), "NO VERDICT");
        QCOMPARE(first.registers.at(1).value("reason").toString(), "no-verdict-in-time");
        QCOMPARE(first.registers.at(1).value("bytes").toInteger(), content.size());

        shop = std::make_unique<Registers>();
        QVERIFY(shop->start({"--registers"}, 32));
        const Run onlyFailed = push({"app", app, "--only-failed", record, "--dry-run", "--json"});
        QCOMPARE(onlyFailed.exitCode, 0);
        QVERIFY(onlyFailed.registers.empty());
        QVERIFY2(onlyFailed.err.contains("register 1 skipped: its last result was NO VERDICT (no-verdict-in-time)"),
                 onlyFailed.err.constData());
        for (const QStringList& extra : {QStringList{}, QStringList{"--dry-run"}}) {
            const Run skip = push(QStringList{"app", app, "--registers", "1-2", "--skip-current", "--json", "--log", record} + extra);
            QCOMPARE(skip.exitCode, 1);
            QCOMPARE(skip.registers.at(1).value("result").toString(), "NOT STARTED");
            QCOMPARE(skip.registers.at(1).value("reason").toString(), "may-be-flashing");
            QVERIFY(skip.registers.at(1).value("detail").toString().contains("it may be writing its flash"));
            QCOMPARE(skip.registers.at(2).value("result").toString(), "ALREADY CURRENT");
        }
        // Its NOT STARTED keeps the mark: the next run still leaves it out.
        const Run again = push({"app", app, "--only-failed", record, "--json"});
        QVERIFY(again.registers.empty());
        QCOMPARE(shop->events("upload").size(), 0);
        QCOMPARE(log(record).count("\"reason\":\"may-be-flashing\""), 1);   // the dry run wrote nothing

        // Force sends what is current, never what may be flashing.
        for (const QStringList& extra : {QStringList{"--dry-run"}, QStringList{}}) {
            const Run forced = push(QStringList{"app", app, "--registers", "1", "--force", "--json", "--log", record} + extra);
            QCOMPARE(forced.exitCode, 1);
            QCOMPARE(forced.registers.at(1).value("result").toString(), "NOT STARTED");
            QCOMPARE(forced.registers.at(1).value("reason").toString(), "may-be-flashing");
            QVERIFY(forced.registers.at(1).value("detail").toString().endsWith("(--include-unknown sends it)"));
        }
        QCOMPARE(shop->events("upload").size(), 0);

        const Run included = push({"app", app, "--registers", "1-2", "--skip-current", "--include-unknown", "--json", "--log", record});
        QCOMPARE(included.exitCode, 0);
        QCOMPARE(included.registers.at(1).value("result").toString(), "OK");
        QCOMPARE(included.registers.at(2).value("result").toString(), "ALREADY CURRENT");
        QTRY_COMPARE_WITH_TIMEOUT(shop->events("upload").size(), 1, kSimulatorMs);
        QCOMPARE(shop->events("upload", addressOf(1)).size(), 1);
    }

    // status reads the record alone: after uploads that went well, failed,
    // and ended with no verdict after the whole file, its JSON lines and its
    // table say what each register holds, as the uploads left them. A
    // record that cannot be read exits 1.
    void status()
    {
        REQUIRE_SHOP_NETWORK();
        const QString record = dir.filePath("status/record.jsonl");
        const QByteArray next = pattern(7'000) + "S";
        const QString nextApp = makeFile("status/next/qaldren", next);
        const QByteArray picture = pattern(3'000);
        const QString logo = makeFile("status/pic/LOGO.BMP", picture);
        const QStringList on{"--registers", "26-28", "--json", "--log", record, "--verdict-timeout", "2"};
        auto shop = std::make_unique<Registers>();
        QVERIFY(shop->start({"--registers"}, 32));
        QCOMPARE(push(QStringList{"app", app} + on).exitCode, 0);
        shop = std::make_unique<Registers>();
        QVERIFY(shop->start({"--registers", "--fault", "27=fail", "--fault", "28=no-verdict"}, 32));
        const Run second = push(QStringList{"app", nextApp} + on);
        QCOMPARE(second.exitCode, 1);
        QCOMPARE(second.registers.at(28).value("result").toString(), "NO VERDICT");
        QCOMPARE(push({"picture", logo, "--registers", "26", "--log", record, "--json"}).exitCode, 0);

        const Run json = push({"status", "--registers", "26-29", "--json", "--log", record});
        QCOMPARE(json.exitCode, 0);
        QVERIFY2(json.err.isEmpty(), json.err.constData());
        std::map<QString, QJsonObject> rows;   // "26 app"
        QJsonObject summary;
        for (const QJsonObject& o : jsonLines(json.out)) {
            if (o.value("type") == "register")
                rows[QStringLiteral("%1 %2").arg(o.value("register").toInt()).arg(o.value("kind").toString())] = o;
            else
                summary = o;
        }
        QCOMPARE(rows.size(), std::size_t(8));
        const auto holds = [&](const QString& key) {
            QStringList files;
            for (const QJsonValue& f : rows.at(key).value("holds").toArray())
                files << QStringLiteral("%1 %2 %3").arg(f["name"].toString()).arg(f["size"].toInteger()).arg(f["sha256"].toString());
            return files.join(", ");
        };
        const QString first = QStringLiteral("qaldren %1 %2").arg(content.size()).arg(sha(content));
        const QString then = QStringLiteral("qaldren %1 %2").arg(next.size()).arg(sha(next));
        const std::map<QString, std::pair<QString, QString>> expected{
            {"26 app", {"current", then}},
            {"27 app", {"failed", first}},
            {"28 app", {"may-be-flashing", first}},
            {"29 app", {"never", ""}},
            {"26 picture", {"current", QStringLiteral("LOGO.BMP %1 %2").arg(picture.size()).arg(sha(picture))}},
            {"27 picture", {"never", ""}},
        };
        for (const auto& [key, want] : expected) {
            QVERIFY2(rows.at(key).value("state").toString() == want.first, qPrintable(key));
            QVERIFY2(holds(key) == want.second, qPrintable(key + ": " + holds(key)));
        }
        for (const QString& key : {QStringLiteral("27 app"), QStringLiteral("28 app")}) {
            const QJsonObject last = rows.at(key).value("last").toObject();
            QCOMPARE(last.value("sha256").toString(), sha(next));
            QCOMPARE(last.value("result"), second.registers.at(key.left(2).toInt()).value("result"));
        }
        const QJsonObject sent = rows.at("26 app").value("holds")[0].toObject();
        QCOMPARE(sent.value("account").toString(), accountOf(::geteuid()));
        QCOMPARE(sent.value("program").toString(), "qaldren-push");
        QCOMPARE(rows.at("28 app").value("flashing_by")["program"].toString(), "qaldren-push");
        QCOMPARE(rows.at("28 app").value("address").toString(), addressOf(28));
        QCOMPARE(summary.value("registers").toInt(), 4);
        QCOMPARE(summary.value("states")["app"]["current"].toInt(), 1);
        QCOMPARE(summary.value("states")["picture"]["never"].toInt(), 3);

        // The table says the same, within 80 columns.
        const Run table = push({"status", "--registers", "26-29", "--log", record});
        QCOMPARE(table.exitCode, 0);
        const QString text = QString::fromUtf8(table.out);
        for (const QString& line : text.split('\n'))
            QVERIFY2(line.size() < 80, qPrintable(line));
        for (const char* row : {"26  app      current          qaldren", "27  app      failed           qaldren",
                                   "28  app      may be flashing  qaldren", "29  app      never updated",
                                   "26  picture  current          LOGO.BMP"})
            QVERIFY2(text.contains(row), qPrintable(text));
        QVERIFY2(text.contains("last upload: FAIL (verdict), qaldren " + sha(next).left(12)), qPrintable(text));
        QCOMPARE(text.count("SHA-256 " + sha(content)), 2);

        // A run of the first file that holds 28 back writes a line of that
        // file, never sent: its last attempt is still the upload that may be flashing.
        const Run held = push(QStringList{"app", app, "--skip-current"} + on);
        QCOMPARE(held.registers.at(28).value("reason").toString(), "may-be-flashing");
        const Run after = push({"status", "--registers", "28", "--json", "--log", record});
        const QJsonObject flashing = jsonLines(after.out).at(0);
        QCOMPARE(flashing.value("state").toString(), "may-be-flashing");
        QCOMPARE(flashing.value("last")["sha256"].toString(), sha(next));
        QCOMPARE(flashing.value("last")["result"].toString(), "NO VERDICT");
        QCOMPARE(flashing.value("last")["size"].toInteger(), next.size());

        const Run missing = push({"status", "--log", dir.filePath("status/none.jsonl")});
        QCOMPARE(missing.exitCode, 1);
        QVERIFY(missing.out.isEmpty());
        QVERIFY2(missing.err.contains("cannot read the record"), missing.err.constData());
        QCOMPARE(push({"status", "--log", dir.filePath("status")}).exitCode, 1);
    }

    // What status --json adds for head office's gathering, from records
    // written here: each OK dated later than --changes-since, in the
    // record's order, and the record's last lines read back from its end,
    // torn ones included and every control character replaced.
    void statusChangesAndTail_data()
    {
        QTest::addColumn<QStringList>("lines");     // "REG KIND RESULT SHA @SECONDS [ACCOUNT]", or a line as written
        QTest::addColumn<int>("paddingLines");      // that many OK lines of register 30 first, 300 bytes each
        QTest::addColumn<QString>("since");         // @SECONDS
        QTest::addColumn<QStringList>("changes");   // "REG KIND SHA @SECONDS ACCOUNT"
        QTest::addColumn<int>("tail");
        QTest::addColumn<QStringList>("lastLines"); // what each of the last lines holds
        // The last OK is dated before TIME (its PC's clock set back): no change since.
        QTest::newRow("changes since a time")
            << QStringList{"1 app OK aa @5", "2 app OK aa @6", "2 app FAIL bb @7", "1 picture OK pp @8", "3 app OK cc @9",
                           "3 app OK dd @4"}
            << 0 << "@6" << QStringList{"1 picture pp @8 ann", "3 app cc @9 ann"} << 2
            << QStringList{"\"sha256\":\"cc\"", "\"sha256\":\"dd\""};
        QTest::newRow("a torn line")
            << QStringList{"1 app OK aa @5", "{\"type\":\"result\",\"regi", "2 app OK bb @6", "{\"torn at the end"}
            << 0 << "@0" << QStringList{"1 app aa @5 ann", "2 app bb @6 ann"} << 3
            << QStringList{"{\"type\":\"result\",\"regi", "\"sha256\":\"bb\"", "{\"torn at the end"};
        QTest::newRow("the tail with a control character replaced, past a megabyte")
            << QStringList{"4 app OK ee @7 ev\x1b]0;x\x07il", "ab\x1b[2Jc\u202Ed"} << 4000 << "@6"
            << QStringList{"4 app ee @7 ev\uFFFD]0;x\uFFFDil"} << 2
            << QStringList{"\"sha256\":\"ee\"", "ab\uFFFD[2Jc\uFFFDd"};
    }

    void statusChangesAndTail()
    {
        QFETCH(QStringList, lines);
        QFETCH(int, paddingLines);
        QFETCH(QString, since);
        QFETCH(QStringList, changes);
        QFETCH(int, tail);
        QFETCH(QStringList, lastLines);
        const auto at = [](const QString& seconds) {
            return QDateTime::fromMSecsSinceEpoch((1'700'000'000 + seconds.mid(1).toLongLong()) * 1000, Qt::UTC);
        };
        const auto line = [&](const QString& text) {
            const QStringList f = text.split(' ');
            if (f.size() < 5 || !f[0].toInt())
                return text.toUtf8();
            QJsonObject o{{"type", "result"}, {"register", f[0].toInt()}, {"kind", f[1]}, {"result", f[2]},
                          {"sha256", f[3]}, {"name", f[1] == "app" ? "qaldren" : "LOGO.BMP"}, {"size", 1000},
                          {"program", "qaldren-push"}, {"pid", 7}, {"time", at(f[4]).toString(Qt::ISODateWithMs)},
                          {"user", f.size() > 5 ? f.mid(5).join(' ') : QStringLiteral("ann")}};
            return QJsonDocument(o).toJson(QJsonDocument::Compact);
        };
        QByteArray record;
        for (int i = 0; i < paddingLines; ++i)
            record += line(QStringLiteral("30 app OK %1 @1").arg(QString(250, 'p'))) + '\n';
        for (const QString& l : lines)
            record += line(l) + (l == lines.last() && l.startsWith("{") ? "" : "\n");
        const QString path = makeFile(QStringLiteral("status-lines/%1.jsonl").arg(QTest::currentDataTag()), record);

        const Run r = push({"status", "--json", "--registers", "1-4", "--log", path, "--changes-since",
                            at(since).toString(Qt::ISODate), "--tail", QString::number(tail)});
        QCOMPARE(r.exitCode, 0);
        QStringList gotChanges, gotLines, types;
        for (const QJsonObject& o : jsonLines(r.out)) {
            types << o.value("type").toString();
            if (o.value("type") == "change")
                gotChanges << QStringLiteral("%1 %2 %3 @%4 %5").arg(o["register"].toInt()).arg(o["kind"].toString(),
                    o["sha256"].toString()).arg(QDateTime::fromString(o["time"].toString(), Qt::ISODateWithMs)
                    .toSecsSinceEpoch() - 1'700'000'000).arg(o["account"].toString());
            if (o.value("type") == "line")
                gotLines << o.value("text").toString();
        }
        QCOMPARE(gotChanges, changes);
        QCOMPARE(gotLines.size(), lastLines.size());
        for (qsizetype i = 0; i < lastLines.size(); ++i)
            QVERIFY2(gotLines[i].contains(lastLines[i]), qPrintable(gotLines[i]));
        QCOMPARE(types.last(), "summary");
        QVERIFY(!r.out.contains('\x1b'));
    }

    // One uploader per register on the whole machine, whoever runs it: root
    // and nobody each hold register 3 while the other is refused, BUSY naming
    // the holder. The lock file may be new, or left by either account: one of
    // another account still locks (read-only) and is never rewritten.
    void twoAccountsOneRegister_data()
    {
        QTest::addColumn<QString>("fileOwner");   // who left the lock file; empty: no folder yet
        QTest::addColumn<bool>("nobodyFirst");
        QTest::newRow("nobody holds, root refused") << QString() << true;
        QTest::newRow("root holds, nobody refused") << QString() << false;
        QTest::newRow("root's file, nobody holds") << "root" << true;
        QTest::newRow("nobody's file, root holds") << "nobody" << false;
    }
    void twoAccountsOneRegister()
    {
        QFETCH(QString, fileOwner);
        QFETCH(bool, nobodyFirst);
        if (const QString why = otherAccountMissing(); !why.isEmpty())
            QSKIP(qPrintable(why));
        SharedFolder shared;
        QVERIFY(shared.make());
        const QString file = writeFile(shared.filePath("qaldren"), content);
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        const QByteArray folder = "/run/lock/qaldren-update";
        const QString lock = QString::fromLatin1(folder) + "/register-3.lock";
        QByteArray left;
        if (fileOwner.isEmpty()) {
            QVERIFY(QDir(QString::fromLatin1(folder)).removeRecursively());
        } else {
            ::mkdir(folder.constData(), 01777);
            QVERIFY(::chmod(folder.constData(), 01777) == 0);
            QFile::remove(lock);
            left = "earlier-program 1 " + fileOwner.toLatin1() + "\n";
            writeFile(lock, left);
            QVERIFY(::chmod(QFile::encodeName(lock).constData(), 0644) == 0);
            QVERIFY(::chown(QFile::encodeName(lock).constData(), fileOwner == "root" ? 0 : nobodyUid(), gid_t(-1)) == 0);
        }
        Registers shop;
        // The holder keeps the register until it is stopped: the whole file
        // in, no verdict.
        QVERIFY(shop.start({"--listen", addressOf(3), "--announce", "--fault", "no-verdict"}, 1));
        auto start = [&](QProcess& p, bool asNobodyAccount) {
            const QStringList args{"app", file, "--registers", "3", "--json", "--verdict-timeout", "600", "--log",
                                   shared.filePath(asNobodyAccount ? "nobody/record.jsonl" : "root.jsonl")};
            if (asNobodyAccount)
                p.start("setpriv", asNobody(QStringLiteral(QALDREN_PUSH), args));
            else
                p.start(QStringLiteral(QALDREN_PUSH), args);
        };
        QProcess first;
        start(first, nobodyFirst);
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!shop.events("data-complete").isEmpty(), kSimulatorMs);
        const qint64 firstPid = first.processId();
        QProcess secondProcess;
        start(secondProcess, !nobodyFirst);
        const Run second = finish(secondProcess);
        const QString firstAccount = nobodyFirst ? QStringLiteral("nobody") : accountOf(0);
        QCOMPARE(second.exitCode, 1);
        const QJsonObject line = second.registers.at(3);
        QCOMPARE(line.value("result").toString(), "BUSY");
        QCOMPARE(line.value("reason").toString(), "register-busy");
        const QJsonObject who = line.value("holder").toObject();
        QCOMPARE(who.value("program").toString(), "qaldren-push");
        QCOMPARE(qint64(who.value("pid").toDouble()), firstPid);
        QCOMPARE(who.value("account").toString(), firstAccount);
        QCOMPARE(line.value("detail").toString(),
                 QString("qaldren-push (pid %1, account %2) is uploading to this register").arg(firstPid).arg(firstAccount));
        // The first goes on alone; stopped here, it is the register's only connection.
        first.terminate();
        const Run stopped = finish(first);
        QCOMPARE(stopped.registers.at(3).value("result").toString(), "INTERRUPTED");
        QTRY_COMPARE_WITH_TIMEOUT(shop.events("upload").size(), 1, kSimulatorMs);

        struct stat st{};
        QVERIFY(::lstat(QFile::encodeName(lock).constData(), &st) == 0);
        QVERIFY(S_ISREG(st.st_mode));
        if (fileOwner.isEmpty()) {
            // Made on demand, by whichever account came first, for every account.
            struct stat f{};
            QVERIFY(::lstat(folder.constData(), &f) == 0);
            QCOMPARE(f.st_mode & 07777, 01777u);
            QCOMPARE(st.st_uid, nobodyFirst ? nobodyUid() : 0u);
            QCOMPARE(st.st_mode & 0777, 0644u);
            // Who holds it is the kernel's to say: nothing is written into it.
            QVERIFY(log(lock).isEmpty());
        } else {
            QCOMPARE(st.st_uid, fileOwner == "root" ? 0u : nobodyUid());
            QCOMPARE(log(lock), left);
        }
    }

    // One record for the whole shop PC: root and a member of its group
    // (nobody, in group nogroup) append to it, each line naming who wrote
    // it, and each sees the other's uploads. The other's newer OK makes our
    // --skip-current send (both ways round); its upload that may still be
    // flashing holds the register back, naming that account, until
    // --include-unknown. An account outside the group is refused before
    // anything is sent, told how to be added.
    void oneRecordForEveryMember_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("the other member's newer OK") << "ok";
        QTest::newRow("the other member's upload may be flashing") << "flashing";
        QTest::newRow("an account outside the group") << "outsider";
    }
    void oneRecordForEveryMember()
    {
        QFETCH(QString, step);
        REQUIRE_SHOP_NETWORK();
        if (const QString why = otherAccountMissing(); !why.isEmpty())
            QSKIP(qPrintable(why));
        SharedFolder shared;
        QVERIFY(shared.make());
        const QString machine = shared.makeMachineRecord(groupId("nogroup"));
        QVERIFY(!machine.isEmpty());
        const MachineRecord machineRecord(machine);
        QVERIFY(QDir().mkpath(shared.filePath("x")) && QDir().mkpath(shared.filePath("y")));
        const QString x = writeFile(shared.filePath("x/qaldren"), content);
        const QString y = writeFile(shared.filePath("y/qaldren"), pattern(100'000));
        for (const QString& f : {x, y})
            QVERIFY(QFile::setPermissions(f, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        qint64 nobodyPid = 0;
        const QString nobodyGroup = step == "outsider" ? "daemon" : "nogroup";
        auto run = [&](bool asNobodyAccount, const QString& file, const QStringList& extra) {
            const QStringList args = QStringList{"app", file, "--registers", "3", "--json"} + extra;
            QProcess p;
            if (asNobodyAccount)
                p.start("setpriv", asNobodyIn(nobodyGroup, QStringLiteral(QALDREN_PUSH), args));
            else
                p.start(QStringLiteral(QALDREN_PUSH), args);
            if (p.waitForStarted() && asNobodyAccount)
                nobodyPid = p.processId();
            return finish(p);
        };
        auto shop = std::make_unique<Registers>();
        QVERIFY(shop->start({"--listen", addressOf(3)}, 1));
        QCOMPARE(run(false, x, {}).registers.at(3).value("result").toString(), "OK");
        QCOMPARE(run(false, x, {"--skip-current"}).registers.at(3).value("result").toString(), "ALREADY CURRENT");
        QTRY_COMPARE_WITH_TIMEOUT(shop->events("upload", addressOf(3)).size(), 1, kSimulatorMs);

        if (step == "outsider") {
            for (const QStringList& extra : {QStringList{}, QStringList{"--log", shared.filePath("nobody/own.jsonl")}}) {
                const Run refused = run(true, y, extra);
                QCOMPARE(refused.exitCode, 2);
                QVERIFY2(refused.err.contains("account nobody is not one; an administrator adds it with \"adduser nobody nogroup\""),
                         refused.err.constData());
            }
            QCOMPARE(shop->events("upload", addressOf(3)).size(), 1);
            return;
        }
        if (step == "ok") {
            const Run other = run(true, y, {});
            QCOMPARE(other.registers.at(3).value("result").toString(), "OK");
            const QByteArray lines = log(machine + "/record.jsonl");
            const QJsonObject last = jsonLines(lines).last();
            QCOMPARE(last.value("user").toString(), "nobody");
            QCOMPARE(qint64(last.value("pid").toDouble()), nobodyPid);
            const Run ours = run(false, x, {"--skip-current"});
            QCOMPARE(ours.exitCode, 0);
            QCOMPARE(ours.registers.at(3).value("result").toString(), "OK");
            const Run theirs = run(true, y, {"--skip-current"});
            QCOMPARE(theirs.registers.at(3).value("result").toString(), "OK");
            QTRY_COMPARE_WITH_TIMEOUT(shop->events("upload", addressOf(3)).size(), 4, kSimulatorMs);
            return;
        }
        shop = std::make_unique<Registers>();
        QVERIFY(shop->start({"--listen", addressOf(3), "--fault", "no-verdict"}, 1));
        const Run other = run(true, y, {"--verdict-timeout", "2"});
        QCOMPARE(other.registers.at(3).value("result").toString(), "NO VERDICT");
        QCOMPARE(other.registers.at(3).value("reason").toString(), "no-verdict-in-time");
        shop = std::make_unique<Registers>();
        QVERIFY(shop->start({"--listen", addressOf(3)}, 1));
        // Twice: the first held-back line, written by root, keeps nobody's name.
        for (const QStringList& extra : {QStringList{"--skip-current"}, QStringList{"--skip-current"},
                                         QStringList{"--skip-current", "--dry-run"}}) {
            const Run held = run(false, x, extra);
            QCOMPARE(held.exitCode, 1);
            const QJsonObject line = held.registers.at(3);
            QCOMPARE(line.value("result").toString(), "NOT STARTED");
            QCOMPARE(line.value("reason").toString(), "may-be-flashing");
            const QJsonObject who = line.value("holder").toObject();
            QCOMPARE(who.value("account").toString(), "nobody");
            QCOMPARE(who.value("program").toString(), "qaldren-push");
            QCOMPARE(qint64(who.value("pid").toDouble()), nobodyPid);
            QVERIFY2(line.value("detail").toString().startsWith(
                         QStringLiteral("its last upload, by qaldren-push (pid %1, account nobody), had the whole file").arg(nobodyPid)),
                     qPrintable(line.value("detail").toString()));
        }
        QVERIFY(shop->events("upload").isEmpty());
        const Run included = run(false, x, {"--skip-current", "--include-unknown"});
        QCOMPARE(included.exitCode, 0);
        QCOMPARE(included.registers.at(3).value("result").toString(), "OK");
        QTRY_COMPARE_WITH_TIMEOUT(shop->events("upload", addressOf(3)).size(), 1, kSimulatorMs);
        QCOMPARE(run(true, y, {"--skip-current"}).registers.at(3).value("result").toString(), "OK");
    }

    // Where the packages made the lock folder and its files (root's, no one
    // else may write the folder), an account cannot remove a held lock file
    // to make a second stream possible, and BUSY names the holder from the
    // kernel: a holder's chosen name is shown with its control characters
    // replaced.
    void installedLocks()
    {
        REQUIRE_SHOP_NETWORK();
        if (const QString why = otherAccountMissing(); !why.isEmpty())
            QSKIP(qPrintable(why));
        // shop-net's /run/lock is the suite's own: made as the packages make it, then put back.
        const QString folder = "/run/lock/qaldren-update";
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        for (int n = 1; n <= 32; ++n)
            writeFile(QStringLiteral("%1/register-%2.lock").arg(folder).arg(n), {});
        const auto restore = qScopeGuard([&] { QDir(folder).removeRecursively(); });
        const QString lock = folder + "/register-5.lock";
        Registers shop;
        QVERIFY(shop.start({"--listen", addressOf(5)}, 1));

        // The holder names itself with an escape sequence before it locks.
        QProcess holder;
        holder.start("perl", {"-e", "$0 = \"ev\\e]0;x\\a\\e[2Jil\"; open(F, '<', '" + lock + "') or die; "
                              "use Fcntl ':flock'; flock(F, LOCK_EX) or die; $| = 1; print \"held\\n\"; sleep 600"});
        QByteArray said;
        QTRY_VERIFY2((said += holder.readAllStandardOutput()).contains("held"), said.constData());
        auto stop = qScopeGuard([&] { holder.kill(); holder.waitForFinished(); });

        QProcess remove;
        remove.start("setpriv", asNobody("rm", {"-f", lock}));
        QVERIFY(remove.waitForFinished());
        QVERIFY(remove.exitCode() != 0);
        QVERIFY(QFile::exists(lock));

        const Run busy = push({"app", app, "--registers", "5", "--json", "--log", dir.filePath("installed.jsonl")});
        QCOMPARE(busy.exitCode, 1);
        QCOMPARE(busy.registers.at(5).value("result").toString(), "BUSY");
        const QJsonObject who = busy.registers.at(5).value("holder").toObject();
        QCOMPARE(qint64(who.value("pid").toDouble()), holder.processId());
        QVERIFY2(!busy.out.contains('\x1b') && !busy.out.contains('\a'), busy.out.constData());
        QVERIFY2(who.value("program").toString().startsWith(QStringLiteral("ev\uFFFD]0;x\uFFFD\uFFFD[2J")),
                 qPrintable(who.value("program").toString()));
        const Run table = push({"app", app, "--registers", "5", "--log", dir.filePath("installed.jsonl")});
        QVERIFY2(!table.out.contains('\x1b') && table.out.contains("BUSY"), table.out.constData());
        // Free again: the front end only opens the package's file, and sends.
        stop.dismiss();
        holder.kill();
        holder.waitForFinished();
        const Run free = push({"app", app, "--registers", "5", "--json", "--log", dir.filePath("installed.jsonl")});
        QCOMPARE(free.registers.at(5).value("result").toString(), "OK");
        QCOMPARE(QFileInfo(lock).ownerId(), 0u);
    }

    // A start line that does not reach the record: nothing is sent to that
    // register (NOT STARTED, record-not-written), and the run says so.
    void recordFullBeforeTheStream()
    {
        REQUIRE_SHOP_NETWORK();
        if (QStandardPaths::findExecutable("prlimit").isEmpty())
            QSKIP("needs prlimit(1) from util-linux");
        auto shop = std::make_unique<Registers>();
        QVERIFY(shop->start({"--listen", addressOf(2), "--listen", addressOf(3)}, 2));
        // The limit counts the file's private copy too: a file smaller than one line.
        const QString small = makeFile("full/qaldren", pattern(100));
        // The run line's length, from a run like it.
        const QString scratch = dir.filePath("full/scratch.jsonl");
        QCOMPARE(push({"app", small, "--registers", "2,3", "--log", scratch}).exitCode, 0);
        const qsizetype runLine = log(scratch).indexOf('\n') + 1;
        QVERIFY(runLine > 0);
        const QString record = dir.filePath("full/record.jsonl");
        QProcess p;
        p.start("prlimit", {QStringLiteral("--fsize=%1").arg(runLine + 16), QStringLiteral(QALDREN_PUSH), "app", small,
                            "--registers", "2,3", "--json", "--log", record});
        const Run full = finish(p);
        QCOMPARE(full.exitCode, 1);
        for (int reg : {2, 3}) {
            QCOMPARE(full.registers.at(reg).value("result").toString(), "NOT STARTED");
            QCOMPARE(full.registers.at(reg).value("reason").toString(), "record-not-written");
        }
        QVERIFY2(full.err.contains("could not write every line of the record"), full.err.constData());
        QCOMPARE(shop->events("upload").size(), 2);   // the scratch run's alone
    }

    // Whatever stands in a lock file's place in the shared folder is never
    // followed, opened as a device, nor waited on: the register is refused
    // with the reason, and the other registers go on.
    void plantedLockFile_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<QString>("error");
        QTest::newRow("a link to a missing file") << "dangling-link" << "ELOOP";
        QTest::newRow("a link to a file") << "link" << "ELOOP";
        QTest::newRow("a FIFO") << "fifo" << "EINVAL";
        QTest::newRow("a folder") << "folder" << "EISDIR";
    }
    void plantedLockFile()
    {
        QFETCH(QString, planted);
        QFETCH(QString, error);
        const QByteArray folder = "/run/lock/qaldren-update";
        ::mkdir(folder.constData(), 01777);
        const QByteArray lock = folder + "/register-5.lock";
        // Clears whatever an earlier row or test left. unlink removes a file, a link or a FIFO;
        // ENOENT means there was nothing; a folder makes unlink fail with another error and is
        // then tried with rmdir. errno must be read before rmdir can change it.
        QVERIFY(::unlink(lock.constData()) == 0 || errno == ENOENT || ::rmdir(lock.constData()) == 0);
        const QString target = dir.filePath("link-target");
        // The target is removed first, so that the link dangles unless the next lines write the
        // file. A dangling link matters because an open that creates files would make the target
        // through it.
        QFile::remove(target);
        if (planted == "link")
            writeFile(target, "precious\n");
        // Matches both link rows, link and dangling-link; they differ only in whether the target
        // exists.
        if (planted.endsWith("link"))
            QVERIFY(::symlink(QFile::encodeName(target).constData(), lock.constData()) == 0);
        else if (planted == "fifo")
            QVERIFY(::mkfifo(lock.constData(), 0666) == 0);
        else
            QVERIFY(::mkdir(lock.constData(), 0755) == 0);
        Registers shop;
        QVERIFY(shop.start({"--listen", addressOf(5), "--listen", addressOf(6)}, 2));
        const Run r = push({"app", app, "--registers", "5-6", "--json", "--log", dir.filePath("planted.jsonl")});
        // Register 5 is refused and 6 is served in the same run, and one register not served makes
        // the exit status 1.
        QCOMPARE(r.exitCode, 1);
        const QJsonObject line = r.registers.at(5);
        QCOMPARE(line.value("result").toString(), "BUSY");
        QCOMPARE(line.value("reason").toString(), "lock-unavailable");
        // The name of the system's error, apart from the text for people in detail. ELOOP is what
        // an open that refuses links reports, and EISDIR what opening a folder for writing
        // reports.
        QCOMPARE(line.value("error").toString(), error);
        QVERIFY2(line.value("detail").toString().startsWith("its lock /run/lock/qaldren-update/register-5.lock cannot be taken: "),
                 qPrintable(line.value("detail").toString()));
        QCOMPARE(r.registers.at(6).value("result").toString(), "OK");
        QTRY_COMPARE_WITH_TIMEOUT(shop.events("upload").size(), 1, kSimulatorMs);
        QCOMPARE(shop.events("upload", addressOf(5)).size(), 0);
        // The link led nowhere: nothing made, nothing written.
        if (planted == "link")
            QCOMPARE(log(target), QByteArray("precious\n"));
        else
            QVERIFY(!QFileInfo::exists(target));
        // A folder needs rmdir and the other three unlink. With the place cleared, the next user
        // of register 5's lock starts afresh.
        if (planted == "folder")
            QVERIFY(::rmdir(lock.constData()) == 0);
        else
            QVERIFY(::unlink(lock.constData()) == 0);
    }

    // The folder itself is never taken through a link, nor in a plain file's
    // place: every register is refused, and nothing is made elsewhere. One
    // that another account made (its owner could swap any lock file in it)
    // is taken over by root and refused by every other account.
    void plantedLockFolder_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("a link to a folder") << "link";
        QTest::newRow("a plain file") << "file";
        QTest::newRow("nobody's folder, root takes it over") << "nobody-root";
        QTest::newRow("daemon's folder, nobody refused") << "daemon-nobody";
    }
    void plantedLockFolder()
    {
        QFETCH(QString, planted);
        const QString folder = QStringLiteral("/run/lock/qaldren-update");
        // A dash in the row's name means the case of a foreign owner, written as owner-runner:
        // daemon-nobody is a folder of daemon's used by nobody. These rows return early; the link
        // and the plain file are handled below.
        if (planted.contains('-')) {
            if (const QString why = otherAccountMissing(); !why.isEmpty())
                QSKIP(qPrintable(why));
            if (!::getpwnam("daemon"))
                QSKIP("no account daemon");
            QVERIFY(QDir(folder).removeRecursively());
            const QByteArray path = QFile::encodeName(folder);
            // The owner is neither the account that runs the program nor, in the second row, root,
            // so the program has to decide by the folder's owner; its mode of 01777 is just as it
            // should be.
            const uid_t owner = planted == "nobody-root" ? nobodyUid() : ::getpwnam("daemon")->pw_uid;
            QVERIFY(::mkdir(path.constData(), 01777) == 0);
            QVERIFY(::chmod(path.constData(), 01777) == 0);
            QVERIFY(::chown(path.constData(), owner, gid_t(-1)) == 0);
            SharedFolder shared;
            QVERIFY(shared.make());
            const QString file = writeFile(shared.filePath("qaldren"), content);
            QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
            Registers shop;
            QVERIFY(shop.start({"--listen", addressOf(5), "--listen", addressOf(6)}, 2));
            const QStringList args{"app", file, "--registers", "5-6", "--json", "--log", shared.filePath("nobody/record.jsonl")};
            QProcess p;
            if (planted == "nobody-root")
                p.start(QStringLiteral(QALDREN_PUSH), args);
            else
                p.start("setpriv", asNobody(QStringLiteral(QALDREN_PUSH), args));
            const Run r = finish(p);
            struct stat st{};
            QVERIFY(::lstat(path.constData(), &st) == 0);
            QCOMPARE(st.st_mode & 07777, 01777u);
            if (planted == "nobody-root") {
                QCOMPARE(r.exitCode, 0);
                for (int reg : {5, 6})
                    QCOMPARE(r.registers.at(reg).value("result").toString(), "OK");
                // Root made the folder its own and kept the mode, after which both uploads went
                // through as usual.
                QCOMPARE(st.st_uid, 0u);
                QTRY_COMPARE_WITH_TIMEOUT(shop.events("upload").size(), 2, kSimulatorMs);
            } else {
                QCOMPARE(r.exitCode, 1);
                for (int reg : {5, 6}) {
                    const QJsonObject line = r.registers.at(reg);
                    QCOMPARE(line.value("result").toString(), "BUSY");
                    QCOMPARE(line.value("reason").toString(), "lock-unavailable");
                    QCOMPARE(line.value("error").toString(), "EPERM");
                    // No try was counted: without a lock the program does not get as far as
                    // connecting, which the empty list of uploads below confirms.
                    QCOMPARE(line.value("tries").toInt(), 0);
                    QCOMPARE(line.value("detail").toString(),
                             QString("its lock /run/lock/qaldren-update/register-%1.lock cannot be taken: "
                                     "Operation not permitted; nothing was sent").arg(reg));
                }
                // The refused account changed nothing: the folder still has its old owner, and no
                // lock file was made in it.
                QCOMPARE(st.st_uid, owner);
                QVERIFY(shop.events("upload").isEmpty());
                // Nothing was left in a folder its owner could tamper with.
                QVERIFY(QDir(folder).isEmpty());
            }
            // Removed so that later runs make the folder themselves, with the right owner.
            QVERIFY(QDir(folder).removeRecursively());
            return;
        }
        QVERIFY(QDir(folder).removeRecursively());
        const QString elsewhere = dir.filePath("elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        if (planted == "link")
            QVERIFY(QFile::link(elsewhere, folder));
        else
            writeFile(folder, "not a folder\n");
        const Run r = push({"app", app, "--registers", "5-6", "--json", "--log", dir.filePath("planted.jsonl")});
        // Removed before the checks, because a failing QCOMPARE leaves the function at once. The
        // planted entry would then stay and make the uploads of later tests fail as well.
        QVERIFY(QFile::remove(folder));
        QCOMPARE(r.exitCode, 1);
        for (int reg : {5, 6}) {
            const QJsonObject line = r.registers.at(reg);
            QCOMPARE(line.value("result").toString(), "BUSY");
            QCOMPARE(line.value("reason").toString(), "lock-unavailable");
            // One error for both rows: neither a link, even one to a real folder, nor a plain file
            // is accepted as the folder.
            QCOMPARE(line.value("error").toString(), "ENOTDIR");
            QCOMPARE(line.value("tries").toInt(), 0);
        }
        // Had the link been followed, the lock files of registers 5 and 6 would lie here.
        QVERIFY(QDir(elsewhere).isEmpty());
    }

    // A register's link dies mid-stream, another's while its verdict is
    // awaited: the dead-link bounds end both within about 30 s, long before
    // the program's own waits, and the others are not held up.
    void deadLink()
    {
        REQUIRE_LINKED_SHOP();
        const QString ns = registerNetns();
        Registers shop;
        QVERIFY(shop.start({"--registers", "--announce", "--read-rate", "2=1000000", "--fault", "3=no-verdict"}, 32, ns));
        QProcess p;
        p.start(QStringLiteral(QALDREN_PUSH), {"app", app, "--registers", "1-4", "--json", "--stall-timeout", "90",
                                              "--verdict-timeout", "90"});
        QVERIFY(p.waitForStarted());
        QElapsedTimer sinceStart;
        sinceStart.start();
        std::map<int, double> cutAtS;
        // Taking its address away makes a register silent both ways: nothing
        // reaches it, and its own packets find no route from an address that
        // is gone. (Register 1 holds the primary address, which would take
        // the others with it.)
        auto cut = [&](int reg) {
            cutAtS[reg] = double(sinceStart.elapsed()) / 1000.0;
            return QProcess::execute("ip", {"-n", ns, "addr", "del", addressOf(reg) + "/24", "dev", "reg0"}) == 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!shop.events("midway", addressOf(2)).isEmpty(), 20000);
        QVERIFY(cut(2));
        QTRY_VERIFY_WITH_TIMEOUT(!shop.events("data-complete", addressOf(3)).isEmpty(), 20000);
        QVERIFY(cut(3));
        QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 80000);
        QCOMPARE(p.exitCode(), 1);
        const QList<QJsonObject> lines = jsonLines(p.readAllStandardOutput());
        QCOMPARE(lines.size(), 5);
        // The healthy registers end first.
        QCOMPARE(lines.at(0).value("result").toString(), "OK");
        QCOMPARE(lines.at(1).value("result").toString(), "OK");
        std::map<int, QJsonObject> byReg;
        for (const QJsonObject& l : lines)
            byReg[l.value("register").toInt()] = l;
        QCOMPARE(byReg.at(2).value("result").toString(), "LINK LOST");
        QCOMPARE(byReg.at(3).value("result").toString(), "VERDICT UNKNOWN");
        for (int reg : {2, 3}) {
            // The system's time-out ended it ("timed out": the dead-link
            // bound, about 30 s after the cut), not the run's own 90 s
            // waits. The bound below only tells the two apart, with room
            // for a loaded machine; a register's seconds count from about
            // when the run started.
            QVERIFY2(byReg.at(reg).value("detail").toString().contains("timed out"),
                     qPrintable(byReg.at(reg).value("detail").toString()));
            const double afterCut = byReg.at(reg).value("seconds").toDouble() - cutAtS.at(reg);
            QVERIFY2(afterCut < 80, qPrintable(QString::number(afterCut)));
        }
        QVERIFY(shop.events("data-complete", addressOf(2)).isEmpty());
    }
};

// Gives the tests an event loop without a display. The child processes, the simulator's output and
// the socket notifier all need that loop.
QTEST_GUILESS_MAIN(TestPush)
#include "tst_push.moc"
