// The engine's pure parts, without a network: file name rules, the shop
// file, what the record says of each register, the other accounts' marks,
// and the SHA-256 it records.
#include "Account.h"
#include "Batch.h"
#include "Marks.h"
#include "MarksFolder.h"
#include "RecordLog.h"
#include "Sha256.h"
#include "Shop.h"
#include "TestFiles.h"

#include <QCryptographicHash>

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

// One mark as another account's program would have left it: compact JSON and a newline. The result
// is used only when the type is "result". The account written here, "someone", differs on purpose
// from the owner of the file: marksFolder() expects the reader to report the name that belongs to
// the uid.
QByteArray markLine(int reg, const QString& kind, const QString& type, const QString& result, const QString& sha256)
{
    QJsonObject o{{"type", type}, {"time", "2026-12-14T20:00:00.000Z"}, {"account", "someone"}, {"program", "qaldren-push"},
                  {"pid", 4242}, {"register", reg}, {"kind", kind}, {"sha256", sha256}, {"name", "qaldren"}};
    if (type == "result") {
        o["result"] = result;
        o["reason"] = "verdict";
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

// Each test takes its rows from the function of the same name ending in _data. The class has no
// members, so nothing passes from one row to the next, and the tests that need files make a
// temporary folder per row. Enums travel through the columns as int, which needs no metatype
// declared for them.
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
        // The result is ordered by register number, not by line: 5 stands first in the text and
        // last in the list. The comment after the label and the spaces around it are dropped,
        // while the 2 inside "counter 2" stays part of the label.
        QTest::newRow("labels and comments") << QByteArray("# ours\n5 back office # upstairs\n\n2   counter 2\n")
                                             << "2:counter 2,5:back office";
        // The lowest and the highest number accepted, each with an empty label; the last line
        // needs no newline.
        QTest::newRow("numbers only") << QByteArray("1\n32") << "1:,32:";
        // A file that lists no register is a valid, empty shop and not an error.
        QTest::newRow("empty") << QByteArray("# none yet\n") << "";
        // Facts, not sentences: the code, the line and its text, and the number listed twice.
        QTest::newRow("33") << QByteArray("1\n33\n") << "error: line 2 not a register \"33\"";
        QTest::newRow("0") << QByteArray("0 none") << "error: line 1 not a register \"0 none\"";
        QTest::newRow("label first") << QByteArray("counter 2") << "error: line 1 not a register \"counter 2\"";
        // The line reported is the line of the file, counted from 1, and its text is given without
        // the trailing comment.
        QTest::newRow("a letter, then too far") << QByteArray("1 a\n33 too far # upstairs\n")
                                                << "error: line 2 not a register \"33 too far\"";
        // The 3 at the end is the number listed twice; shop() adds it only when the problem
        // carries a number other than 0.
        QTest::newRow("twice") << QByteArray("3\n3 again\n") << "error: line 2 listed twice \"3 again\" 3";
    }

    void shop()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, registers);
        ShopProblem problem;
        // The name handed in is only passed on into the problem, so no file called shop.conf has
        // to exist.
        const auto shop = Shop::parse(text, "shop.conf", &problem);
        if (registers.startsWith("error: ")) {
            QVERIFY(!shop);
            QCOMPARE(problem.path, QString("shop.conf"));
            // The problem is turned back into the form used by the rows, so that one comparison
            // covers line, code, text and number. A code other than the two named here shows up as
            // "?" and fails.
            QString got = QStringLiteral("line %1 %2 \"%3\"").arg(problem.line)
                              .arg(problem.code == ShopProblem::Code::NotARegister ? "not a register"
                                   : problem.code == ShopProblem::Code::ListedTwice ? "listed twice" : "?")
                              .arg(problem.text);
            if (problem.number)
                got += QStringLiteral(" %1").arg(problem.number);
            // mid(7) takes off "error: ", which is seven characters long.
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

    // Skip-current's rule: the newest of our own record's entry and the other
    // accounts' marks decides. Another account's mark never makes a register
    // current; one newer than our entry makes it not current; the newest
    // saying it may be flashing holds it back, naming that account.
    void marksRule_data()
    {
        QTest::addColumn<QString>("own");      // "" : no entry in our record
        QTest::addColumn<QString>("others");   // entries of other accounts, ", " between
        // The upload asked about is always the file "aa". The number after "by" is the position of
        // the deciding account in the others column; a plain "flashing" means our own entry
        // decided and names nobody else.
        QTest::addColumn<QString>("standing"); // "current", "flashing", "flashing by N", "send"
        QTest::newRow("own OK, no marks") << "OK aa @5" << "" << "current";
        QTest::newRow("own OK, another's older OK of another file") << "OK aa @5" << "OK bb @4" << "current";
        QTest::newRow("own OK, another's newer OK of another file") << "OK aa @5" << "OK bb @6" << "send";
        // Even the same file sent by another account is sent again: only our own record can vouch
        // for what a register holds.
        QTest::newRow("own OK, another's newer OK of the same file") << "OK aa @5" << "OK aa @6" << "send";
        // Equal times go against us. The order of the two uploads cannot be told, so the register
        // is not taken as current.
        QTest::newRow("own OK, another's mark as new") << "OK aa @5" << "OK bb @5" << "send";
        QTest::newRow("own OK, another's newer FAIL") << "OK aa @5" << "FAIL aa @6" << "send";
        QTest::newRow("own OK, another's newer start, no result") << "OK aa @5" << "started bb @6" << "send";
        QTest::newRow("own OK, another's older VERDICT UNKNOWN")
            << "OK aa @5" << "VERDICT_UNKNOWN/closed-after-file bb @4" << "current";
        QTest::newRow("own OK, another's newer VERDICT UNKNOWN")
            << "OK aa @5" << "VERDICT_UNKNOWN/closed-after-file bb @6" << "flashing by 1";
        QTest::newRow("own OK, another's newer INTERRUPTED after the file")
            << "OK aa @5" << "INTERRUPTED/stopped-after-file bb @6" << "flashing by 1";
        QTest::newRow("own OK, another's newer INTERRUPTED before the file")
            << "OK aa @5" << "INTERRUPTED/stopped-before-file bb @6" << "send";
        QTest::newRow("own OK, another's newer NOT STARTED may-be-flashing")
            << "OK aa @5" << "NOT_STARTED/may-be-flashing bb @6" << "flashing by 1";
        // Only the newest entry counts, not the most worrying one: the OK at 7 shows that the
        // register came through whatever was unclear at 6.
        QTest::newRow("own OK, VERDICT UNKNOWN then a newer OK of two others")
            << "OK aa @5" << "VERDICT_UNKNOWN/closed-after-file bb @6, OK cc @7" << "send";
        QTest::newRow("own OK, an OK then a newer VERDICT UNKNOWN of two others")
            << "OK aa @5" << "OK cc @6, VERDICT_UNKNOWN/closed-after-file bb @7" << "flashing by 2";
        QTest::newRow("own VERDICT UNKNOWN, another's older OK")
            << "VERDICT_UNKNOWN/closed-after-file aa @5" << "OK aa @4" << "flashing";
        QTest::newRow("own VERDICT UNKNOWN, another's newer OK")
            << "VERDICT_UNKNOWN/closed-after-file aa @5" << "OK aa @6" << "send";
        // A start without a result does not hold the register back, neither here for our own entry
        // nor above for another account's.
        QTest::newRow("own started, another's older OK") << "started aa @5" << "OK aa @4" << "send";
        // Held back before for another account's upload: our NOT STARTED line keeps its name.
        QTest::newRow("own NOT STARTED may-be-flashing naming another account")
            << "NOT_STARTED/may-be-flashing aa @5 held" << "VERDICT_UNKNOWN/closed-after-file bb @4" << "flashing by 7";
        QTest::newRow("own FAIL, no marks") << "FAIL aa @5" << "" << "send";
        QTest::newRow("own OK of another file") << "OK bb @5" << "" << "send";
        QTest::newRow("no own entry, another's OK of this file") << "" << "OK aa @5" << "send";
        QTest::newRow("no own entry, another's VERDICT UNKNOWN")
            << "" << "VERDICT_UNKNOWN/closed-after-file aa @5" << "flashing by 1";
        QTest::newRow("no own entry, another's NO VERDICT after the file")
            << "" << "NO_VERDICT/no-verdict-in-time aa @5" << "flashing by 1";
        QTest::newRow("no own entry, no marks") << "" << "" << "send";
        // What another account's unreadable mark says is unknown: never current.
        QTest::newRow("own OK, another's mark unreadable") << "OK aa @5" << "unreadable" << "send";
        // An unreadable mark can take "current" away, but it does not lift the caution that comes
        // from our own entry.
        QTest::newRow("own VERDICT UNKNOWN, another's mark unreadable")
            << "VERDICT_UNKNOWN/closed-after-file aa @5" << "unreadable" << "flashing";
    }

    void marksRule()
    {
        QFETCH(QString, own);
        QFETCH(QString, others);
        QFETCH(QString, standing);
        std::optional<RecordEntry> ownEntry;
        if (!own.isEmpty()) {
            // A row ending in " held" gives our entry the account that had held the register back.
            // chopped(5) removes that word and its space, because entryOf counts its fields from
            // the end.
            const bool held = own.endsWith(" held");
            const Entry e = entryOf(held ? own.chopped(5) : own);
            ownEntry = RecordEntry{e.result, e.reason, e.sha256, "qaldren", e.timeMs, {}};
            // The pid 107 makes this holder show up as "by 7", which no mark in the rows can
            // produce, so the name can only have come from our own entry.
            if (held)
                ownEntry->holder = LockHolder{"qaldren-push", 107, "account7"};
        }
        std::vector<Mark> marks;
        const bool unreadable = others == "unreadable";
        for (const QString& text : others.split(", ", Qt::SkipEmptyParts)) {
            // The word "unreadable" is not an entry and would be too short for entryOf. The list
            // of marks stays empty, and the flag alone tells the rule about it.
            if (unreadable)
                break;
            const Entry e = entryOf(text);
            Mark m;
            m.timeMs = e.timeMs;
            // The first mark gets uid 1001 and pid 101, the second 1002 and 102. The pid is what
            // is compared further down.
            m.uid = uid_t(1000 + marks.size() + 1);
            m.account = QStringLiteral("account%1").arg(marks.size() + 1);
            m.program = "qaldren-push";
            m.pid = 100 + qint64(marks.size()) + 1;
            m.result = e.result;
            m.reason = e.reason;
            m.sha256 = e.sha256;
            m.name = "qaldren";
            marks.push_back(m);
        }
        const Standing s = Marks::standing(ownEntry ? &*ownEntry : nullptr, marks, unreadable, UploadKind::App, "aa", "qaldren");
        QString got = s.current ? "current" : s.mayBeFlashing ? "flashing" : "send";
        // Taking 100 off the pid gives back the position: 102 becomes "by 2".
        if (s.by)
            got += QStringLiteral(" by %1").arg(s.by->pid - 100);
        QCOMPARE(got, standing);
        // Needed beside the comparison, because the text above shows "current" first and would
        // hide a standing that is both.
        QVERIFY(!(s.current && s.mayBeFlashing));
        // Whichever account's entry decides, a picture's name counts as its SHA-256 does.
        if (s.current)
            QVERIFY(!Marks::standing(&*ownEntry, marks, false, UploadKind::Picture, "aa", "other.bmp").current);
    }

    // The folder of marks: our own mark is written whole over the last one
    // (never through a link) and never read back as another's; what stands in
    // another account's mark's place is trusted only as a plain file of that
    // account with no other name, and skipped with the reason otherwise.
    void marksFolder_data()
    {
        QTest::addColumn<QString>("planted");
        // An errno value when the file itself is refused, and 0 when it could be read but does not
        // hold the mark that its name promises.
        QTest::addColumn<int>("error");       // -1: read as a mark
        QTest::newRow("another account's mark") << "mark" << -1;
        QTest::newRow("not a mark") << "garbage" << 0;
        QTest::newRow("a mark of another register") << "register 4" << 0;
        QTest::newRow("a mark of the other kind") << "picture" << 0;
        QTest::newRow("not owned by the account its name gives") << "owner" << EPERM;
        QTest::newRow("a link in a mark's place") << "link" << ELOOP;
        QTest::newRow("a second name of a mark") << "hard link" << EMLINK;
        QTest::newRow("a FIFO") << "fifo" << EINVAL;
    }

    void marksFolder()
    {
        QFETCH(QString, planted);
        QFETCH(int, error);
        // Giving a file to another account takes root. The three rows let through can be planted
        // by anyone, so they run for an ordinary user as well.
        if (::geteuid() != 0 && planted != "owner" && planted != "link" && planted != "fifo")
            QSKIP("needs root to leave a file of another account");
        QTemporaryDir dir;
        const QString folder = dir.filePath("marks");
        QVERIFY(QDir().mkdir(folder));
        // mkdir is subject to the umask, so the mode is set afterwards: writable by every account,
        // with the sticky bit so that one cannot remove another's files.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 01777) == 0);
        // Marks::write and Marks::readOthers take no path; this object is what points them at the
        // test's folder, so it has to live until the last read below.
        const MarksFolder marksFolder(folder);
        const uid_t other = 4242;
        const QString name = folder + '/' + Marks::fileName(3, UploadKind::App, other);
        const QByteArray path = QFile::encodeName(name);
        // The file is named for register 3 and the app in every row. Two rows put another register
        // or kind inside, so that name and contents disagree.
        const QByteArray line = markLine(planted == "register 4" ? 4 : 3, planted == "picture" ? "picture" : "app",
                                         "result", "OK", "bb");
        if (planted == "link") {
            // The link leads to a mark that is valid in itself, so the refusal can only come from
            // the link.
            QVERIFY(::symlink(QFile::encodeName(writeFile(dir.filePath("elsewhere"), line)).constData(), path.constData()) == 0);
        } else if (planted == "fifo") {
            // Nobody opens this FIFO for writing, and a plain blocking open for reading would wait
            // forever. A reader that does not guard against that hangs here instead of failing.
            QVERIFY(::mkfifo(path.constData(), 0644) == 0);
        } else {
            writeFile(name, planted == "garbage" ? QByteArray("hello\n") : line);
            // A group of -1 leaves the group as it is. In the "owner" row the file stays ours
            // although its name gives uid 4242.
            if (planted != "owner")
                QVERIFY(::chown(path.constData(), other, gid_t(-1)) == 0);
            // The second name lies outside the folder of marks, so it does not disturb the count
            // of files there.
            if (planted == "hard link")
                QVERIFY(::link(path.constData(), QFile::encodeName(dir.filePath("second")).constData()) == 0);
        }

        // Our own marks: a start, then its result over it; a link planted in
        // its place is replaced, never followed.
        const QString mine = folder + '/' + Marks::fileName(3, UploadKind::App, ::geteuid());
        const QString target = writeFile(dir.filePath("target"), "precious\n");
        QVERIFY(QFile::link(target, mine));
        RecordUpload upload{UploadKind::App, "/tmp/qaldren", "qaldren", 10, "aa"};
        RecordProblem problem;
        QVERIFY2(Marks::write(RecordLog::registerLine(true, 3, "192.168.0.13", upload), &problem),
                 qPrintable(problem.path));
        QJsonObject result = RecordLog::registerLine(false, 3, "192.168.0.13", upload);
        result["result"] = "VERDICT UNKNOWN";
        result["reason"] = "closed-after-file";
        QVERIFY(Marks::write(result, &problem));
        // "precious" and its newline are 9 bytes: nothing was written through the link that stood
        // in the mark's place.
        QCOMPARE(QFileInfo(target).size(), qint64(9));
        QVERIFY(!QFileInfo(mine).isSymLink());
        QFile f(mine);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The whole file is parsed as one JSON document. Had the result been added after the start
        // instead of replacing it, the text would not parse and every field below would be empty.
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        QCOMPARE(o.value("type").toString(), "result");
        QCOMPARE(o.value("result").toString(), "VERDICT UNKNOWN");
        QCOMPARE(o.value("reason").toString(), "closed-after-file");
        QCOMPARE(o.value("sha256").toString(), "aa");
        QCOMPARE(o.value("register").toInt(), 3);
        QCOMPARE(o.value("account").toString(), accountName(::geteuid()));
        QCOMPARE(qint64(o.value("pid").toDouble()), qint64(::getpid()));
        QVERIFY(QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs).isValid());
        struct stat st{};
        QVERIFY(::lstat(QFile::encodeName(mine).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, 0644u);   // every account reads it, whatever the umask
        // No file of ours is left over beside it.
        QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // Ours and the planted one. Hidden and System are in the filter so that a leftover
        // temporary file with a dot name, a FIFO or a broken link would be counted too.
        QCOMPARE(left.size(), 2);

        const auto reading = Marks::readOthers(UploadKind::App, &problem);
        QVERIFY(reading);
        if (error < 0) {
            QCOMPARE(reading->skippedCount, 0);
            // Our own mark for register 3 lies in the same folder and must not appear among the
            // others.
            QCOMPARE(reading->others.size(), std::size_t(1));
            const std::vector<Mark>& marks = reading->others.at(3);
            QCOMPARE(marks.size(), std::size_t(1));
            QCOMPARE(marks[0].uid, other);
            QCOMPARE(marks[0].account, accountName(other));
            QCOMPARE(marks[0].result, "OK");
            QCOMPARE(marks[0].sha256, "bb");
            QCOMPARE(marks[0].pid, 4242);
            QVERIFY(reading->unreadable.empty());
        } else {
            QVERIFY(reading->others.empty());
            QCOMPARE(reading->skippedCount, 1);
            QCOMPARE(reading->skipped.at(0).path, name);
            QCOMPARE(reading->skipped.at(0).error, error);
            // The register is taken from the file's name, the only thing to go by when the
            // contents are no use: the row whose contents say 4 must still give 3. The rule for
            // current registers then knows which one to doubt.
            QCOMPARE(reading->unreadable, std::set<int>{3});
        }
    }

    // No folder of marks: nothing is written or read, and that is said.
    void marksFolderMissing_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("error");
        QTest::newRow("missing") << "none" << ENOENT;
        // The link is not followed even though a usable folder stands behind it, and the error is
        // the same as for a plain file.
        QTest::newRow("a link to a folder") << "link" << ENOTDIR;
        QTest::newRow("a plain file") << "file" << ENOTDIR;
    }

    void marksFolderMissing()
    {
        QFETCH(QString, folder);
        QFETCH(int, error);
        QTemporaryDir dir;
        const QString path = dir.filePath("marks");
        if (folder == "link") {
            QVERIFY(QDir().mkdir(dir.filePath("real")));
            QVERIFY(QFile::link(dir.filePath("real"), path));
        } else if (folder == "file") {
            writeFile(path, "x\n");
        }
        const MarksFolder marksFolder(path);
        RecordProblem problem;
        QVERIFY(!Marks::readOthers(UploadKind::App, &problem));
        QCOMPARE(problem.operation, RecordProblem::Operation::Read);
        QCOMPARE(problem.error, error);
        RecordUpload upload{UploadKind::App, "/tmp/qaldren", "qaldren", 10, "aa"};
        QVERIFY(!Marks::write(RecordLog::registerLine(true, 3, "192.168.0.13", upload), &problem));
        // The one problem object serves both calls, so the write has to replace the Read left in
        // it by the call before.
        QCOMPARE(problem.operation, RecordProblem::Operation::Write);
        QCOMPARE(problem.error, error);
        if (folder == "link")
            QVERIFY(QDir(dir.filePath("real")).isEmpty());
    }

    // libcrypto's SHA-256 against the standard's examples and Qt's; and the
    // SHA-256 of a stream of a file's first bytes, taken from the file once
    // the stream is over: fed in the window's 1 KiB blocks, in single bytes
    // and in large pieces, the file then changed (a byte sent, one not yet
    // sent, one past the stream) or not.
    void sha256_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("piece");
        QTest::addColumn<QByteArray>("expected");
        // The 123 bytes over leave the last piece shorter than the others in both sizes used
        // below: 123 bytes after 3072 blocks of 1024, and 145851 bytes after ten pieces of 300000.
        QByteArray big(3 * 1024 * 1024 + 123, Qt::Uninitialized);
        // A fixed formula instead of random bytes, so a failure can be repeated.
        for (qsizetype i = 0; i < big.size(); ++i)
            big[i] = char((i * 2654435761u) >> 13);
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
        // Bytes added before a reset must leave no trace in the result.
        whole.add("left over", 9);
        whole.reset();
        for (qsizetype at = 0; at < content.size(); at += piece)
            whole.add(content.constData() + at, std::size_t(std::min<qsizetype>(piece, content.size() - at)));
        QCOMPARE(whole.hex(), expected);

        QTemporaryDir dir;
        const QString path = dir.filePath("qaldren");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The four bytes of "tail" are in the file but are never given to the digest, which leaves
        // room for a change past the end of the stream.
        QVERIFY(file.write(content + "tail") == content.size() + 4);
        // The digest reads through the descriptor and would not see what is still in QFile's
        // buffer; the later writes are flushed for the same reason.
        QVERIFY(file.flush());
        const int fd = file.handle();
        // Bytes are taken from the file ahead of the sending: a stream cut
        // short is hashed as far as it went out.
        for (const char* change : {"none", "a byte sent", "a byte not yet sent", "past the stream", "cut short at half"}) {
            StreamDigest digest;
            digest.begin(fd);
            const qsizetype half = content.size() / 2;
            qint64 changedAt = -1;
            for (qsizetype at = 0; at < content.size(); at += piece) {
                // True for the one piece that holds the middle byte. With empty content the loop
                // does not run, so nothing is changed and every round expects the same SHA-256.
                if (at <= half && half < at + piece) {
                    QVERIFY(digest.fileHolds(fd));   // midway
                    // For "abc" in single bytes the middle is at 1: a byte sent is then byte 0,
                    // and one not yet sent is byte 2. The middle must not fall in the first piece,
                    // as at - 1 would be -1 there and the row would change nothing.
                    changedAt = qstrcmp(change, "a byte sent") == 0 ? at - 1
                        : qstrcmp(change, "a byte not yet sent") == 0 ? content.size() - 1
                        : qstrcmp(change, "past the stream") == 0 ? content.size() : -1;
                    if (changedAt >= 0) {
                        QVERIFY(file.seek(changedAt));
                        QVERIFY(file.write("\xA5", 1) == 1 && file.flush());
                    }
                }
                const qsizetype n = std::min<qsizetype>(piece, content.size() - at);
                // The bytes come from memory, not from the file, so the stream still carries the
                // old ones after the change, and the two can differ.
                digest.add(content.constData() + at, std::size_t(n));
            }
            QCOMPARE(digest.bytes(), std::uint64_t(content.size()));
            const bool cut = qstrcmp(change, "cut short at half") == 0;
            digest.setSent(cut ? std::uint64_t(half) : digest.bytes() + 1);   // never past what was taken
            QCOMPARE(digest.sent(), cut ? std::uint64_t(half) : digest.bytes());
            // A changed byte among those the stream took: no SHA-256 of what it
            // sent can be had from the file any more.
            const bool holds = changedAt < 0 || changedAt >= content.size() || content.at(changedAt) == '\xA5';
            // An overwrite with the value already there is no change, which is why the expectation
            // looks at the byte itself. In the round cut at half the file is untouched and must
            // hold.
            QCOMPARE(digest.fileHolds(fd), holds);
            digest.finish();
            const QByteArray sent = cut ? QCryptographicHash::hash(content.left(half), QCryptographicHash::Sha256).toHex() : expected;
            QCOMPARE(digest.sha256Hex(), holds ? sent : QByteArray());
            QCOMPARE(digest.sha256Hex(), holds ? sent : QByteArray());   // asking twice changes nothing
            // Puts the content back for the next round. The tail may keep its changed byte, since
            // no round hashes that far.
            QVERIFY(file.seek(0) && file.write(content) == content.size() && file.flush());
        }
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
