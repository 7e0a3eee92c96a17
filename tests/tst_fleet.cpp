// The engine's pure parts, without a network: file name rules, the shop
// file, what the record says of each register, how it is kept short, and
// the SHA-256 it records.
#include "Account.h"
#include "Batch.h"
#include "ShownText.h"
#include "RecordImport.h"
#include "RecordLog.h"
#include "RecordStatus.h"
#include "Sha256.h"
#include "Shop.h"
#include "TestFiles.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// "OK aa @5", "VERDICT UNKNOWN/closed-after-file aa @7", "started bb @3":
// a result (and reason), a SHA-256 and a time in seconds.
struct Entry {
    // Empty when an upload was started and no result followed, the way record() sees such an entry
    // and shows it as "?".
    QString result;
    Reason reason = Reason::None;
    QString sha256;
    qint64 timeMs = 0;
};

Entry entryOf(const QString& text)
{
    // The text is cut at each space and read from its end: third last the result, second last the
    // SHA-256, last the time. A result of two words must therefore be written with an underscore
    // in a row, VERDICT_UNKNOWN, or its first word would be lost. Fewer than three words would
    // index before the start of the list.
    const QStringList f = text.split(' ');
    Entry e;
    const QStringList what = f.at(f.size() - 3).split('/');
    // The word started becomes an empty result; in the others the underscores turn back into the
    // spaces that the real result names have.
    e.result = what.at(0) == "started" ? QString() : QString(what.at(0)).replace('_', ' ');
    // Without a slash the reason is Verdict, for started as well. A code that reasonFromCode does
    // not know throws at value(), so a misspelt row stops the test instead of passing unnoticed.
    e.reason = what.size() > 1 ? reasonFromCode(what.at(1)).value() : Reason::Verdict;
    e.sha256 = f.at(f.size() - 2);
    // mid(1) drops the @, and the seconds are added to a fixed base: "@5" gives 1'700'000'005'000
    // ms. Only the order of these times matters to the rows.
    e.timeMs = 1'700'000'000'000 + f.last().mid(1).toLongLong() * 1000;
    return e;
}

// A record line as another front end of another account wrote it.
QByteArray recordLine(int reg, const Entry& e, int writer, const QString& kind = "app", const QString& name = "qaldren")
{
    QJsonObject o{{"type", e.result.isEmpty() ? "start" : "result"},
                  {"time", QDateTime::fromMSecsSinceEpoch(e.timeMs, Qt::UTC).toString(Qt::ISODateWithMs)},
                  {"user", QStringLiteral("account%1").arg(writer)}, {"program", "qaldren-push"},
                  {"pid", 100 + writer}, {"register", reg}, {"kind", kind}, {"sha256", e.sha256}, {"name", name}};
    if (!e.result.isEmpty()) {
        o["result"] = e.result;
        o["reason"] = reasonCode(e.reason);
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// Register 5's line from "RESULT SHA @SECONDS [by N] [held]": account N
// wrote it (1 unless said); "held" names account7's upload as the one that
// left it flashing, as a NOT STARTED line does.
QJsonObject historyLine(QString line, const QString& kind = "app", const QString& name = "qaldren")
{
    int writer = 1;
    // "held": naming who left it flashing, as older versions did; "carried":
    // also the upload that did, a VERDICT UNKNOWN of "bb" by account 7.
    const bool carried = line.endsWith(" carried");
    if (carried)
        line.chop(8);
    const bool held = carried || line.endsWith(" held");
    if (held && !carried)
        line.chop(5);
    if (const qsizetype by = line.indexOf(" by "); by >= 0) {
        writer = line.mid(by + 4).toInt();
        line.truncate(by);
    }
    QJsonObject o = QJsonDocument::fromJson(recordLine(5, entryOf(line), writer, kind, name)).object();
    if (held)
        o["holder"] = QJsonObject{{"program", "qaldren-push"}, {"pid", 107}, {"account", "account7"}};
    if (carried)
        o["flashing"] = QJsonObject{{"result", "VERDICT UNKNOWN"}, {"reason", "closed-after-file"}, {"sha256", "bb"},
                                    {"name", "qaldren"}, {"size", 1007}, {"time", "2026-01-01T00:00:06.000Z"}};
    return o;
}

} // namespace

class TestFleet : public QObject {
    Q_OBJECT

private slots:
    void names_data()
    {
        QTest::addColumn<bool>("app");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("problem");
        // The length of a picture's name in code page 949, not in characters. It is not compared
        // for applications or for a name that cannot be converted, so the 0 in those rows says
        // nothing.
        QTest::addColumn<int>("bytes");
        const int none = int(FileProblem::None);
        // The application's name is accepted all in lower case or all in capitals; a mixed
        // spelling or an extension is refused.
        QTest::newRow("qaldren") << true << "qaldren" << none << 0;
        QTest::newRow("QALDREN") << true << "QALDREN" << none << 0;
        QTest::newRow("Qaldren") << true << "Qaldren" << int(FileProblem::ApplicationName) << 0;
        QTest::newRow("qaldren.bin") << true << "qaldren.bin" << int(FileProblem::ApplicationName) << 0;
        // The limit lies between these two rows: 15 letters and ".bmp" make 19 bytes and pass, 16
        // letters make 20 and are refused.
        QTest::newRow("ascii 19") << false << "abcdefghijklmno.bmp" << none << 19;
        QTest::newRow("ascii 20") << false << "abcdefghijklmnop.bmp" << int(FileProblem::PictureNameLength) << 20;
        // Two syllables of two bytes each and the four of ".bmp" make 8. Counted in UTF-8 the same
        // name would be 10 bytes, so this row also shows which encoding is measured.
        QTest::newRow("hangul composed") << false << QString::fromUtf8("사진.bmp") << none << 8;
        // The same name as some systems store it: jamo, composed before conversion.
        QTest::newRow("hangul decomposed") << false << QString::fromUtf8("사진.bmp").normalized(QString::NormalizationForm_D)
                                           << none << 8;
        // A character with no place in code page 949 is a problem of its own, told apart from a
        // name that is too long.
        QTest::newRow("outside 949") << false << QString::fromUtf8("\xF0\x9F\x98\x80.bmp") << int(FileProblem::PictureCodePage) << 0;
    }

    void names()
    {
        QFETCH(bool, app);
        QFETCH(QString, name);
        QFETCH(int, problem);
        QFETCH(int, bytes);
        const FileCheck check = checkUploadName(app ? UploadKind::App : UploadKind::Picture, name);
        QCOMPARE(int(check.problem), problem);
        if (!app && problem != int(FileProblem::PictureCodePage))
            QCOMPARE(int(check.nameBytes), bytes);
    }

    void shop_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("registers");   // "2:counter 2,5:" or "error: ..."
        QTest::newRow("labels and comments") << QByteArray("# ours\n5 back office # upstairs\n\n2   counter 2\n")
                                             << "2:counter 2,5:back office";
        QTest::newRow("numbers only") << QByteArray("1\n32") << "1:,32:";
        // A shop file naming no register is refused, never a shop of none.
        QTest::newRow("comments only") << QByteArray("# none yet\n") << "error: line 0 names none \"\"";
        QTest::newRow("empty") << QByteArray() << "error: line 0 names none \"\"";
        // Facts, not sentences: the code, the line and its text, and the number listed twice.
        QTest::newRow("33") << QByteArray("1\n33\n") << "error: line 2 not a register \"33\"";
        QTest::newRow("0") << QByteArray("0 none") << "error: line 1 not a register \"0 none\"";
        QTest::newRow("label first") << QByteArray("counter 2") << "error: line 1 not a register \"counter 2\"";
        QTest::newRow("a letter, then too far") << QByteArray("1 a\n33 too far # upstairs\n")
                                                << "error: line 2 not a register \"33 too far\"";
        QTest::newRow("twice") << QByteArray("3\n3 again\n") << "error: line 2 listed twice \"3 again\" 3";
    }

    void shop()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, registers);
        ShopProblem problem;
        const auto shop = Shop::parse(text, "shop.conf", &problem);
        if (registers.startsWith("error: ")) {
            QVERIFY(!shop);
            QCOMPARE(problem.path, QString("shop.conf"));
            QString got = QStringLiteral("line %1 %2 \"%3\"").arg(problem.line)
                              .arg(problem.code == ShopProblem::Code::NotARegister ? "not a register"
                                   : problem.code == ShopProblem::Code::ListedTwice ? "listed twice"
                                   : problem.code == ShopProblem::Code::NoRegister  ? "names none"
                                                                                    : "?")
                              .arg(problem.text);
            if (problem.number)
                got += QStringLiteral(" %1").arg(problem.number);
            QCOMPARE(got, registers.mid(7));
            return;
        }
        QVERIFY2(shop, qPrintable(problem.text));
        QStringList got;
        for (const auto& r : shop->registers())
            got << QStringLiteral("%1:%2").arg(r.number).arg(r.label);
        QCOMPARE(got.join(','), registers);
    }

    void record_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("last");      // "reg=RESULT" for the app entries; "?" for started, no result
        QTest::addColumn<QString>("skipped");   // the lines skipped, "2 5"
        // These pieces are put together into whole records below. Each ends in its own newline,
        // except torn, which stops in the middle of a key as an interrupted write would.
        const QByteArray run = "{\"type\":\"run\",\"kind\":\"app\",\"sha256\":\"aa\"}" "\n";
        const QByteArray start1 = "{\"type\":\"start\",\"register\":1,\"kind\":\"app\",\"sha256\":\"aa\"}" "\n";
        const QByteArray ok1 = "{\"type\":\"result\",\"register\":1,\"kind\":\"app\",\"result\":\"OK\",\"sha256\":\"aa\"}" "\n";
        const QByteArray fail2 = "{\"register\":2,\"kind\":\"app\",\"result\":\"FAIL\"}" "\n";   // an older record's line
        const QByteArray pic3 = "{\"type\":\"result\",\"register\":3,\"kind\":\"picture\",\"result\":\"OK\"}" "\n";
        const QByteArray torn = "{\"type\":\"result\",\"regi";
        // The picture's line is valid and is not counted as skipped, but register 3 is missing
        // from the result because record() asks for the app entries only.
        QTest::newRow("a whole run") << run + start1 + ok1 + fail2 + pic3 << "1=OK 2=FAIL" << "";
        // The later entry wins even if it is only a start: the OK above it no longer stands, since
        // a newer upload may have changed the register.
        QTest::newRow("cut off after the start") << run + ok1 + start1 << "1=?" << "";
        QTest::newRow("torn last line") << ok1 + fail2 + torn << "1=OK 2=FAIL" << "3";
        // A power cut tore a line, then later runs appended after it: those still count.
        QTest::newRow("torn line, then more runs") << ok1 + torn + "\n" + run + start1 + fail2 << "1=? 2=FAIL" << "2";
        QTest::newRow("a bad line inside") << ok1 + "hello\n" + fail2 << "1=OK 2=FAIL" << "2";
        QTest::newRow("a bad last line, complete") << ok1 + "hello\n" << "1=OK" << "2";
        // Well-formed JSON is not enough: a register number outside the shop's range makes the
        // whole line count as skipped.
        QTest::newRow("register 40") << QByteArray("{\"register\":40,\"kind\":\"app\",\"result\":\"OK\"}" "\n") << ""
                                     << "1";
        QTest::newRow("empty") << QByteArray() << "" << "";
    }

    void record()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, last);
        QFETCH(QString, skipped);
        QTemporaryDir dir;
        const QString path = writeFile(dir.filePath("record.jsonl"), text);
        RecordProblem problem;
        const auto reading = RecordLog::lastEntries(path, UploadKind::App, &problem);
        QVERIFY(reading);
        QStringList lines;
        for (const RecordProblem& p : reading->skipped) {
            QCOMPARE(p.operation, RecordProblem::Operation::Read);
            QCOMPARE(p.path, path);
            // The file itself was read without trouble; a line is skipped for its contents, so
            // there is no system error to report.
            QCOMPARE(p.error, 0);
            lines << QString::number(p.line);
        }
        QCOMPARE(lines.join(' '), skipped);
        QCOMPARE(reading->skippedCount, qsizetype(lines.size()));
        QStringList got;
        // The expected texts list registers in ascending order, so the entries must come out that
        // way too. The ones without a result are shown as "?".
        for (const auto& [reg, e] : reading->last)
            got << QStringLiteral("%1=%2").arg(reg).arg(e.result.isEmpty() ? "?" : e.result);
        QCOMPARE(got.join(' '), last);
    }

    // The record cannot be read at all: said as a read, with the system's reason.
    void recordUnreadable()
    {
        QTemporaryDir dir;
        RecordProblem problem;
        QVERIFY(!RecordLog::lastEntries(dir.filePath("none.jsonl"), UploadKind::App, &problem));
        QCOMPARE(problem.operation, RecordProblem::Operation::Read);
        QCOMPARE(problem.error, ENOENT);
        // On Linux a folder can be opened for reading and fails only at the read, so this covers a
        // later step than the missing file above. The same problem object is used again, and the
        // new error must replace ENOENT.
        QVERIFY(!RecordLog::lastEntries(dir.path(), UploadKind::App, &problem));   // a folder
        QCOMPARE(problem.error, EISDIR);
    }

    // An append after a torn last line starts a line of its own, and the
    // record then reads with only the torn line skipped.
    void appendAfterATornLine_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("skipped");
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("whole lines") << QByteArray("{\"type\":\"run\",\"kind\":\"app\"}\n") << "";
        QTest::newRow("torn") << QByteArray("{\"type\":\"run\",\"kind\":\"app\"}\n{\"address\":\"192.168.0.11\",\"bytes\":15")
                              << "2";
    }

    void appendAfterATornLine()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, skipped);
        QTemporaryDir dir;
        const QString path = writeFile(dir.filePath("record.jsonl"), before);
        QFile f(path);
        RecordLog record;
        RecordProblem problem;
        QVERIFY(record.open(path, &problem));
        QVERIFY(record.append({{"type", "result"}, {"register", 4}, {"kind", "app"}, {"result", "OK"}}, true, &problem));
        // Opened only now, so that it reads what the append left on the disk.
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray after = f.readAll();
        // The old contents must survive byte for byte, torn part included: the record is only ever
        // added to.
        QVERIFY(after.startsWith(before));
        QVERIFY(after.endsWith("\n"));
        // What was added begins with the entry itself when the file was empty or ended in a
        // newline, and with one newline before it otherwise. An extra newline after a whole line
        // would fail here.
        QVERIFY2(after.mid(before.size()).startsWith(before.isEmpty() || before.endsWith('\n') ? "{" : "\n{"), after.constData());
        const auto reading = RecordLog::lastEntries(path, UploadKind::App, &problem);
        QVERIFY(reading);
        // at() throws if register 4 is missing, which is what would happen had the entry been
        // glued to the torn text and skipped with it.
        QCOMPARE(reading->last.at(4).result, "OK");
        QStringList lines;
        for (const RecordProblem& p : reading->skipped)
            lines << QString::number(p.line);
        QCOMPARE(lines.join(' '), skipped);
    }

    // Which registers are sent the file again when the failed ones are
    // retried (or only those not current are sent): never one that may be
    // writing its flash, unless the user includes those.
    void retryRule_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("flashing");
        // In these rows a result that is not a success is retried exactly when the register cannot
        // be flashing. A new row that breaks this pattern deserves a second look, since sending to
        // a register that is writing its flash is what the rule prevents.
        QTest::addColumn<bool>("retried");   // without --include-unknown; with it: every result that is not a success
        auto row = [](const char* name, Result r, Reason why, bool flashing, bool retried) {
            QTest::newRow(name) << int(r) << int(why) << flashing << retried;
        };
        row("OK", Result::Ok, Reason::Verdict, false, false);
        row("ALREADY CURRENT", Result::AlreadyCurrent, Reason::SameFileRecorded, false, false);
        row("FAIL", Result::Fail, Reason::Verdict, false, true);
        row("EARLY OK", Result::EarlyOk, Reason::OkBeforeFile, false, true);
        row("NO CONNECTION", Result::NoConnection, Reason::ConnectFailed, false, true);
        row("LINK LOST mid-stream", Result::LinkLost, Reason::ClosedMidStream, false, true);
        // The same result falls on both sides of the rule: without an ask the file never went out
        // whole, while silence after the whole file may mean that the register is busy writing it.
        // The result alone cannot decide; the reason has to be passed along.
        row("NO VERDICT, no ask", Result::NoVerdict, Reason::NoAsk, false, true);
        row("NO VERDICT after the whole file", Result::NoVerdict, Reason::NoVerdictInTime, true, false);
        row("VERDICT UNKNOWN, closed", Result::VerdictUnknown, Reason::ClosedAfterFile, true, false);
        row("VERDICT UNKNOWN, asked again", Result::VerdictUnknown, Reason::AskedAgain, true, false);
        row("VERDICT UNKNOWN, stopped", Result::VerdictUnknown, Reason::StoppedAfterFile, true, false);
        row("INTERRUPTED before the whole file", Result::Interrupted, Reason::StoppedBeforeFile, false, true);
        row("INTERRUPTED after the whole file", Result::Interrupted, Reason::StoppedAfterFile, true, false);
        row("NOT STARTED, cancelled", Result::NotStarted, Reason::Cancelled, false, true);
        row("NOT STARTED, may be flashing", Result::NotStarted, Reason::MayBeFlashing, true, false);
        row("BUSY", Result::Busy, Reason::RegisterBusy, false, true);
    }

    void retryRule()
    {
        QFETCH(int, result);
        QFETCH(int, reason);
        QFETCH(bool, flashing);
        QFETCH(bool, retried);
        const Result r = Result(result);
        const Reason why = Reason(reason);
        QCOMPARE(mayBeFlashing(r, why), flashing);
        QCOMPARE(retryAfter(r, why, false), retried);
        // With the unknown ones included, the flashing state no longer counts and only the
        // successes, OK and ALREADY CURRENT, are left out.
        QCOMPARE(retryAfter(r, why, true), !isSuccess(r));
        // The record keeps the reason by its code.
        QCOMPARE(reasonFromCode(reasonCode(why)), std::optional<Reason>(why));
    }

    // Skip-current's rule: the register's last line in the record decides,
    // whoever wrote it and whatever its clock said. A clock set back, or a
    // line dated years ahead, changes nothing.
    void recordRule_data()
    {
        QTest::addColumn<QString>("lines");      // "RESULT SHA @SECONDS [by N]", ", " between, in the order appended
        QTest::addColumn<QString>("standing");   // "current", "flashing by N", "send"
        QTest::newRow("OK") << "OK aa @5" << "current";
        QTest::newRow("OK of another file") << "OK bb @5" << "send";
        QTest::newRow("nothing") << "" << "send";
        QTest::newRow("FAIL") << "FAIL aa @5" << "send";
        QTest::newRow("OK, then started only") << "OK aa @5, started aa @6" << "send";
        // Another account sent another file with its clock an hour back.
        QTest::newRow("OK, then another's OK of another file dated an hour earlier")
            << "OK aa @3605, OK bb @5 by 2" << "send";
        QTest::newRow("another's OK of another file, then OK dated an hour earlier")
            << "OK bb @3605 by 2, OK aa @5" << "current";
        // A line dated 2099 decides nothing once another follows it.
        QTest::newRow("VERDICT UNKNOWN dated far ahead, then OK")
            << "VERDICT_UNKNOWN/closed-after-file aa @4000000000 by 2, OK aa @5" << "current";
        QTest::newRow("OK, then another's VERDICT UNKNOWN dated earlier")
            << "OK aa @5, VERDICT_UNKNOWN/closed-after-file bb @1 by 2" << "flashing by 2";
        QTest::newRow("OK, then NO VERDICT after the file") << "OK aa @5, NO_VERDICT/no-verdict-in-time aa @6" << "flashing by 1";
        QTest::newRow("INTERRUPTED after the file") << "INTERRUPTED/stopped-after-file aa @6 by 3" << "flashing by 3";
        QTest::newRow("INTERRUPTED before the file") << "INTERRUPTED/stopped-before-file aa @6" << "send";
        QTest::newRow("VERDICT UNKNOWN, then another's OK") << "VERDICT_UNKNOWN/closed-after-file aa @5, OK aa @6 by 2"
                                                           << "current";
        // Held back for another account's upload: the line keeps that account's name.
        QTest::newRow("NOT STARTED may-be-flashing naming who left it so")
            << "VERDICT_UNKNOWN/closed-after-file aa @4 by 7, NOT_STARTED/may-be-flashing aa @5 held" << "flashing by 7";
    }

    void recordRule()
    {
        QFETCH(QString, lines);
        QFETCH(QString, standing);
        QByteArray text;
        for (const QString& line : lines.split(", ", Qt::SkipEmptyParts))
            text += QJsonDocument(historyLine(line)).toJson(QJsonDocument::Compact) + '\n';
        QTemporaryDir dir;
        const QString path = writeFile(dir.filePath("record.jsonl"), text);
        RecordProblem problem;
        const auto reading = RecordLog::lastEntries(path, UploadKind::App, &problem);
        QVERIFY(reading);
        const RecordEntry* last = reading->last.contains(5) ? &reading->last.at(5) : nullptr;
        const Standing s = RecordLog::standing(last, UploadKind::App, "aa", "qaldren");
        QString got = s.current ? "current" : s.mayBeFlashing ? "flashing" : "send";
        if (s.mayBeFlashing)
            got += QStringLiteral(" by %1").arg(s.by.pid - 100);
        QCOMPARE(got, standing);
        if (s.mayBeFlashing)
            QCOMPARE(s.by.account, QStringLiteral("account%1").arg(s.by.pid - 100));
        // A picture's name counts as its SHA-256 does.
        if (s.current)
            QVERIFY(!RecordLog::standing(last, UploadKind::Picture, "aa", "other.bmp").current);
    }

    // What another account wrote is shown safe: its control characters and
    // bidirectional overrides never reach a terminal or a window.
    void recordFieldsShownSafe()
    {
        QByteArray line = recordLine(2, entryOf("VERDICT_UNKNOWN/closed-after-file aa @5"), 1);
        QJsonObject o = QJsonDocument::fromJson(line).object();
        o["user"] = QStringLiteral("ev\x1b]0;owned\x07il\u202Etxt");
        o["program"] = QStringLiteral("qaldren\x1b[2J\x7f\x9b");
        QTemporaryDir dir;
        const QString path = writeFile(dir.filePath("record.jsonl"), QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
        RecordProblem problem;
        const auto reading = RecordLog::lastEntries(path, UploadKind::App, &problem);
        QVERIFY(reading);
        const Standing s = RecordLog::standing(&reading->last.at(2), UploadKind::App, "aa", "qaldren");
        QCOMPARE(s.by.account, QStringLiteral("ev\uFFFD]0;owned\uFFFDil\uFFFDtxt"));
        QCOMPARE(s.by.program, QStringLiteral("qaldren\uFFFD[2J\uFFFD\uFFFD"));
        QCOMPARE(shownText(u"\u2066a\u2069 b\u200F\t\n\u00e9\U0001F600"), QStringLiteral("\uFFFDa\uFFFD b\uFFFD\uFFFD\uFFFD\u00e9\U0001F600"));
    }

    // A record past its size is moved aside whole by the next writer, and
    // starts afresh with each register's last words: every reading gives
    // what it gave before, every line is kept, and a writer that had the
    // old record open appends to the new one.
    void recordRotation()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("record.jsonl");
        const QByteArray padding(300, 'x');
        QByteArray text;
        qsizetype lines = 0;
        const auto add = [&](const QByteArray& l) { text += l; ++lines; };
        for (int i = 0; text.size() <= RecordLog::kRotateBytes; ++i) {
            QJsonObject o = QJsonDocument::fromJson(recordLine(1 + i % 32, entryOf(QStringLiteral("OK s%1 @%1").arg(i)), 1)).object();
            o["padding"] = QString::fromLatin1(padding);
            add(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
            if (i == 40) {
                add(recordLine(9, entryOf("OK logo @40"), 2, "picture", "LOGO.BMP"));
                add(recordLine(9, entryOf("OK menu @41"), 2, "picture", "MENU.BMP"));
                add("{\"type\":\"result\",\"regi\n");   // torn
            }
        }
        add(recordLine(3, entryOf("VERDICT_UNKNOWN/closed-after-file zz @9"), 4));
        add(recordLine(9, entryOf("FAIL logo2 @50"), 2, "picture", "LOGO.BMP"));
        writeFile(path, text);

        RecordProblem problem;
        const auto before = RecordLog::lastEntries(path, UploadKind::App, &problem);
        const auto picturesBefore = RecordLog::lastEntries(path, UploadKind::Picture, &problem);
        QVERIFY(before && picturesBefore);
        RecordLog first;   // the next writer moves it aside as it opens it
        QVERIFY(first.open(path, &problem));
        QVERIFY2(QFile::exists(dir.filePath("record-000001.jsonl")), "moved aside on open");
        QCOMPARE(QFileInfo(dir.filePath("record-000001.jsonl")).size(), text.size());
        QVERIFY(QFileInfo(path).size() < 64 * 1024);
        QVERIFY(!QFile::exists(path + ".next"));

        const auto after = RecordLog::lastEntries(path, UploadKind::App, &problem);
        const auto picturesAfter = RecordLog::lastEntries(path, UploadKind::Picture, &problem);
        QVERIFY(after && picturesAfter);
        QCOMPARE(after->skippedCount, 0);
        QCOMPARE(after->last.size(), before->last.size());
        for (const auto& [reg, e] : before->last) {
            QCOMPARE(after->last.at(reg).result, e.result);
            QCOMPARE(after->last.at(reg).sha256, e.sha256);
        }
        QCOMPARE(picturesAfter->last.at(9).result, "FAIL");
        // The last success of each picture is kept too, for what a register holds.
        const QByteArray fresh = [&] { QFile f(path); f.open(QIODevice::ReadOnly); return f.readAll(); }();
        QVERIFY(fresh.startsWith("{\"from\":\"record-000001.jsonl\""));
        QVERIFY(fresh.contains("\"sha256\":\"logo\"") && fresh.contains("\"sha256\":\"menu\""));

        // A writer holding the old record appends to the new one.
        RecordLog old;
        {
            // Opened before the next move: the file is small now, so make it large again.
            QVERIFY(old.open(path, &problem));
            QFile f(path);
            QVERIFY(f.open(QIODevice::Append));
            f.write(QByteArray(RecordLog::kRotateBytes, '\n'));
        }
        RecordLog mover;
        QVERIFY(mover.open(path, &problem));
        QVERIFY(QFile::exists(dir.filePath("record-000002.jsonl")));
        QVERIFY(old.append(QJsonDocument::fromJson(recordLine(3, entryOf("OK zz @10"), 1)).object(), true, &problem));
        const auto last = RecordLog::lastEntries(path, UploadKind::App, &problem);
        QVERIFY(last);
        QCOMPARE(last->last.at(3).result, "OK");
        QCOMPARE(last->last.at(3).sha256, "zz");
    }

    // An older version's history, brought into the one record once: each
    // register's last word across the accounts' records and marks. One that
    // may be flashing anywhere stays held back; an OK stays current only
    // where no account says otherwise.
    void historyImport()
    {
        QTemporaryDir dir;
        const auto line = [](int reg, const QString& what, int writer) { return recordLine(reg, entryOf(what), writer); };
        const QString a = writeFile(dir.filePath("a.jsonl"), line(1, "OK aa @5", 1) + line(2, "OK aa @5", 1)
                                                                 + line(3, "OK aa @5", 1) + line(4, "OK aa @5", 1)
                                                                 + "{\"torn\n");
        const QString b = writeFile(dir.filePath("b.jsonl"), line(1, "OK aa @6", 2) + line(2, "VERDICT_UNKNOWN/closed-after-file aa @3", 2)
                                                                 + line(3, "OK bb @6", 2));
        QVERIFY(QDir().mkpath(dir.filePath("marks")));
        const auto mark = [&](const QString& name, int reg, const QString& result, const QString& reason) {
            writeFile(dir.filePath("marks/" + name),
                      QJsonDocument(QJsonObject{{"type", "result"}, {"time", "2026-12-14T20:00:00.000Z"}, {"account", "c"},
                                                {"program", "QaldrenUpdate"}, {"pid", 9}, {"register", reg}, {"kind", "app"},
                                                {"sha256", "aa"}, {"name", "qaldren"}, {"result", result}, {"reason", reason}})
                          .toJson(QJsonDocument::Compact));
        };
        mark(QStringLiteral("register-5.app.%1").arg(::geteuid()), 5, "NO VERDICT", "no-verdict-in-time");
        mark(QStringLiteral("register-6.app.%1").arg(::geteuid() + 1), 6, "VERDICT UNKNOWN", "closed-after-file");   // not its owner's
        const QString into = dir.filePath("record.jsonl");
        ImportSummary summary;
        RecordProblem problem;
        QVERIFY(importHistory(into, {a, b}, dir.filePath("marks"), &summary, &problem));
        QCOMPARE(summary.records, 2);
        QCOMPARE(summary.marks, 1);
        QCOMPARE(summary.uncertain, 1);
        const auto reading = RecordLog::lastEntries(into, UploadKind::App, &problem);
        QVERIFY(reading);
        QCOMPARE(reading->skippedCount, 0);
        QStringList got;
        for (int reg = 1; reg <= 6; ++reg) {
            const RecordEntry* e = reading->last.contains(reg) ? &reading->last.at(reg) : nullptr;
            const Standing st = RecordLog::standing(e, UploadKind::App, "aa", "qaldren");
            got << (st.current ? "current" : st.mayBeFlashing ? "flashing by " + st.by.account : "send");
        }
        QCOMPARE(got, (QStringList{"current", "flashing by account2", "send", "current", "flashing by c", "send"}));
        // Once only, also after the record was moved aside.
        QVERIFY(QFile::rename(into, dir.filePath("record-000001.jsonl")));
        QVERIFY(importHistory(into, {a, b}, dir.filePath("marks"), &summary, &problem));
        QVERIFY(summary.already);
        QVERIFY(!QFile::exists(into));
    }

    // What the record says register 5 holds, as status tells it: the last
    // line of the kind decides the state, whoever wrote it and whatever its
    // clock; the last success of the kind (of each picture name) is what it
    // holds. Each history gives the same once the record is moved aside.
    void heldStatus_data()
    {
        QTest::addColumn<QString>("lines");   // "[picture NAME ]RESULT SHA @SECONDS [by N]" or "torn", ", " between
        QTest::addColumn<QString>("held");    // "STATE [by N] holds [NAME=]SHA/N ... [last SHA/N]"
        QTest::addColumn<int>("skipped");
        QTest::newRow("never") << "" << "never holds" << 0;
        QTest::newRow("OK") << "OK aa @5" << "current holds aa/1" << 0;
        QTest::newRow("OK, then FAIL") << "OK aa @5, FAIL bb @6" << "failed holds aa/1 last bb/1" << 0;
        QTest::newRow("OK, then NO VERDICT after the whole file")
            << "OK aa @5, NO_VERDICT/no-verdict-in-time bb @6 by 2" << "may-be-flashing by 2 holds aa/1 last bb/2" << 0;
        QTest::newRow("held back, naming who left it flashing")
            << "VERDICT_UNKNOWN/closed-after-file bb @6 by 7, NOT_STARTED/may-be-flashing bb @7 held"
            << "may-be-flashing by 7 holds last bb/1" << 0;
        // A run of "cc" held it back: the upload that may be flashing is its last attempt.
        QTest::newRow("held back, carrying the upload that left it flashing")
            << "OK aa @5, VERDICT_UNKNOWN/closed-after-file bb @6 by 7, NOT_STARTED/may-be-flashing cc @7 carried"
            << "may-be-flashing by 7 holds aa/1 last bb/7" << 0;
        QTest::newRow("started, no result") << "OK aa @5, started bb @6 by 3" << "unfinished holds aa/1 last bb/3" << 0;
        // The later line wins, whoever wrote it, its clock an hour earlier.
        QTest::newRow("two accounts") << "OK aa @3605 by 1, OK bb @5 by 2" << "current holds bb/2" << 0;
        QTest::newRow("two accounts, then a FAIL") << "OK aa @3605 by 1, OK bb @5 by 2, FAIL cc @9 by 1"
                                                   << "failed holds bb/2 last cc/1" << 0;
        QTest::newRow("pictures by name")
            << "picture LOGO.BMP OK aa @5, picture MENU.BMP OK mm @6 by 2, picture LOGO.BMP OK bb @7"
            << "current holds LOGO.BMP=bb/1 MENU.BMP=mm/2" << 0;
        QTest::newRow("a picture failed") << "picture LOGO.BMP OK aa @5, picture MENU.BMP OK mm @6, picture LOGO.BMP FAIL bb @7"
                                          << "failed holds LOGO.BMP=aa/1 MENU.BMP=mm/1 last bb/1" << 0;
        QTest::newRow("a torn line") << "OK aa @5, torn, FAIL bb @6" << "failed holds aa/1 last bb/1" << 1;
    }

    void heldStatus()
    {
        QFETCH(QString, lines);
        QFETCH(QString, held);
        QFETCH(int, skipped);
        QByteArray history;
        UploadKind kind = UploadKind::App;
        for (QString line : lines.split(", ", Qt::SkipEmptyParts)) {
            if (line == "torn") {
                history += "{\"type\":\"result\",\"regi\n";
                continue;
            }
            QString kindName = "app", name = "qaldren";
            if (line.startsWith("picture ")) {
                kind = UploadKind::Picture;
                kindName = "picture";
                name = line.section(' ', 1, 1);
                line = line.section(' ', 2);
            }
            QJsonObject o = historyLine(line, kindName, name);
            o["size"] = 1000 + o.value("pid").toInt() - 100;
            history += QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
        }
        const auto shown = [&](const QString& path, int expectSkipped) {
            RecordProblem problem;
            const auto reading = readRecordStatus(path, {5}, &problem);
            QVERIFY(reading);
            QCOMPARE(reading->skippedCount, expectSkipped);
            QCOMPARE(reading->registers.size(), std::size_t(2));
            const KindStatus& s = reading->registers.at(kind == UploadKind::App ? 0 : 1);
            QCOMPARE(s.kind, kind);
            QCOMPARE(s.registerNumber, 5);
            // The SHA-256 and who sent it; its size and account must agree with the sender.
            const auto file = [&](const RecordedFile& f) {
                const qint64 n = f.sender.pid - 100;
                const bool agree = f.size == std::optional<std::uint64_t>(1000 + n)
                    && f.sender.account == QStringLiteral("account%1").arg(n) && f.sender.program == "qaldren-push";
                return QStringLiteral("%1/%2%3").arg(f.sha256).arg(n).arg(agree ? "" : "(size or sender wrong)");
            };
            QStringList got{heldStateCode(s.state)};
            if (s.state == HeldState::MayBeFlashing)
                got << QStringLiteral("by %1").arg(s.flashingBy.pid - 100);
            got << "holds";
            for (const RecordedFile& f : s.holds)
                got << (kind == UploadKind::Picture ? f.name + '=' : QString()) + file(f);
            if (s.lastAttempt)
                got << "last" << file(*s.lastAttempt);
            QCOMPARE(got.join(' '), held);
            // The other kind was never sent here.
            QCOMPARE(reading->registers.at(kind == UploadKind::App ? 1 : 0).state, HeldState::Never);
        };
        QTemporaryDir dir;
        const QString path = writeFile(dir.filePath("record.jsonl"), history);
        shown(path, skipped);
        if (QTest::currentTestFailed())
            return;

        // Moved aside behind a megabyte of another register's lines: the
        // last words carried into the fresh record say the same.
        QByteArray moved;
        for (int i = 0; moved.size() <= RecordLog::kRotateBytes; ++i) {
            QJsonObject o = QJsonDocument::fromJson(recordLine(31, entryOf(QStringLiteral("OK s%1 @%1").arg(i)), 1)).object();
            o["padding"] = QString(300, 'x');
            moved += QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
        }
        writeFile(path, moved + history);
        RecordLog mover;
        RecordProblem problem;
        QVERIFY(mover.open(path, &problem));
        QVERIFY(QFile::exists(dir.filePath("record-000001.jsonl")));
        shown(path, 0);
    }

    void sha256_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("piece");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray big = pattern(3 * 1024 * 1024 + 123);
        const QByteArray bigSha = QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex();
        QTest::newRow("empty") << QByteArray() << 1024
                               << QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        QTest::newRow("abc") << QByteArray("abc") << 1
                             << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        QTest::newRow("two blocks of the standard")
            << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq") << 7
            << QByteArray("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
        QTest::newRow("3 MiB in 1 KiB blocks") << big << 1024 << bigSha;
        QTest::newRow("3 MiB in pieces of 300000") << big << 300000 << bigSha;
        QTest::newRow("100 KiB in single bytes") << big.left(100 * 1024) << 1
                                                 << QCryptographicHash::hash(big.left(100 * 1024), QCryptographicHash::Sha256).toHex();
    }

    void sha256()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, piece);
        QFETCH(QByteArray, expected);
        Sha256 whole;
        whole.add("left over", 9);
        whole.reset();
        for (qsizetype at = 0; at < content.size(); at += piece)
            whole.add(content.constData() + at, std::size_t(std::min<qsizetype>(piece, content.size() - at)));
        QCOMPARE(whole.hex(), expected);
    }

    void resultNames()
    {
        // The list is written out by hand, so a new Result is covered only once it is added here.
        for (Result r : {Result::Ok, Result::Fail, Result::NoConnection, Result::LinkLost, Result::NoVerdict,
                         Result::VerdictUnknown, Result::EarlyOk, Result::FileChanged, Result::Busy,
                         Result::AlreadyCurrent, Result::NotStarted, Result::Interrupted, Result::Accepts}) {
            QVERIFY(!resultName(r).contains(','));   // a summary lists them with commas
            QCOMPARE(resultFromName(resultName(r)), std::optional<Result>(r));
        }
    }
};

// Runs without a GUI application object, so these tests need no display.
QTEST_GUILESS_MAIN(TestFleet)
#include "tst_fleet.moc"
