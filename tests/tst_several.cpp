// The several-registers window end to end: the real window, offscreen,
// against the register simulator playing a shop of 32 registers with faults
// in the private shop network; and the record it shares with qaldren-push.
#include "EventLoop.h"
#include "Language.h"
#include "ModalScript.h"
#include "MachineRecord.h"
#include "OtherAccount.h"
#include "QaldrenUpdate.h"
#include "QaldrenUpdateDlg.h"
#include "RegisterTable.h"
#include "Report.h"
#include "SeveralRegistersDlg.h"
#include "ShopNetwork.h"
#include "ShopRegisters.h"
#include "TestFiles.h"
#include "UpdateProtocol.h"
#include "platform/Dialog.h"
#include "resource.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QProcess>
#include <QRadioButton>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QtTest>

#include <map>
#include <set>

#ifndef QALDREN_REGISTER
#error "QALDREN_REGISTER must name the simulator executable"
#endif
#ifndef QALDREN_PUSH
#error "QALDREN_PUSH must name qaldren-push"
#endif

namespace {

// Registers 1 to 32 except `off`, with per-register simulator options.
QStringList shopArgs(const std::set<int>& off, const QStringList& extra = {})
{
    // The --listen pairs come before the extra options, one pair for each register left in. With
    // off = {12} that makes 31 addresses, and callers pass the same number as the second argument
    // of Registers::start, so the two must be changed together.
    QStringList args{"--announce"};
    for (int reg = 1; reg <= 32; ++reg)
        if (!off.count(reg))
            args << "--listen" << addressOf(reg);
    return args + extra;
}

// The match is on the whole text including the ampersand of the access key, so "Select &None" must
// be written just as the window sets it. A miss aborts the test program through qFatal, which is
// why callers use the result without testing it for null.
QPushButton* button(QWidget* w, const QString& text)
{
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    qFatal("no button %s", qPrintable(text));
}

// It searches QAbstractButton and not QCheckBox so that it also finds the radio buttons "&Picture"
// and "&Application". A miss ends the program, as in button().
QAbstractButton* toggle(QWidget* w, const QString& text)
{
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        if (b->text() == text)
            return b;
    qFatal("no check box %s", qPrintable(text));
}

// The operator's click on a register's check box in the table.
void clickCheckBox(SeveralRegistersDlg& w, int reg)
{
    // A real mouse click is used here because the table tells a tick by hand from one set in code:
    // mixedShop finds register 6 in handTickedRegisters() after this call, while a register ticked
    // through select() still needs Force when it may be flashing.
    QTableView* v = w.view();
    const QModelIndex i = w.table()->index(w.table()->rowOf(reg), RegisterTable::ColRegister);
    // Scrolling must come first: visualRect gives viewport coordinates, and a row out of sight
    // would give a point outside the viewport that the click could not hit.
    v->scrollTo(i);
    QStyleOptionViewItem opt;
    opt.initFrom(v);
    opt.rect = v->visualRect(i);
    // The style lays out a check box only when the option says the item has one, so without this
    // flag the rectangle asked for below would not be that of the box.
    opt.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = v->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, v);
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, box.center());
}

// The row is looked up through rowOf because a register's number is not its row: wholeLabels has a
// table of three rows in which register 12 stands between 1 and 32.
QString cell(SeveralRegistersDlg& w, int reg, int column)
{
    RegisterTable* t = w.table();
    return t->data(t->index(t->rowOf(reg), column), Qt::DisplayRole).toString();
}

// This reads the process's default locale, independently of installOperatorLanguage(), so
// initTestCase can compare the two. Later tests use it to pick the text they expect.
bool korean()
{
    return QLocale().language() == QLocale::Korean;
}

QString state(SeveralRegistersDlg& w, int reg)
{
    return cell(w, reg, RegisterTable::ColState);
}

// Each register's last "result" line in a record.
std::map<int, QJsonObject> recordResults(const QString& path)
{
    // Later lines overwrite earlier ones, so the map holds the newest result of a register even
    // after several runs. A missing record gives an empty map. A torn line, or the empty piece
    // after the final newline, parses to an empty object whose type is not "result" and is passed
    // over.
    std::map<int, QJsonObject> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value("type") == "result")
            out[o.value("register").toInt()] = o;
    }
    return out;
}

// A record's line saying how an upload of the application (or of the
// picture `picture`) to `reg` ended, as another program (qaldren-push, pid
// 4321, account ana) wrote it.
QByteArray recordLine(int reg, const QString& result, const QString& reason, const QString& sha256, qint64 size,
                      const QDateTime& time, const QString& picture = {})
{
    const QString name = picture.isEmpty() ? QStringLiteral("qaldren") : picture;
    const QJsonObject o{{"type", "result"}, {"register", reg}, {"address", addressOf(reg)},
                        {"kind", picture.isEmpty() ? "app" : "picture"},
                        {"file", "/media/usb/" + name}, {"name", name}, {"size", size}, {"sha256", sha256},
                        {"result", result}, {"reason", reason}, {"time", time.toUTC().toString(Qt::ISODateWithMs)},
                        {"user", "ana"}, {"program", "qaldren-push"}, {"pid", 4321}, {"host", "office"}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

class TestSeveral : public QObject {
    Q_OBJECT

    QaldrenUpdateApp app;
    // The state, run and config folders of the program are all pointed into this folder, which
    // goes away with the test object.
    QTemporaryDir dir;
    QString file;   // the application every test sends
    // Set from RecordLog::defaultPath() after the environment is redirected; init() deletes the
    // file at this path before each test.
    QString record;

    // A fresh window with short time-outs, the file chosen, every register selected.
    SeveralRegistersDlg* window(int jobs = 32)
    {
        // The window has no parent, so the test that asked for it must delete or close it. Callers
        // hold it in a QPointer because closing destroys it too, as closingDuringRun checks.
        auto* w = new SeveralRegistersDlg;
        // A reference into the window: the values set here, and those a test changes later through
        // baseSettings(), apply to the next Start and so must be set before the click.
        BatchSettings& s = w->baseSettings();
        s.connectTimeoutMs = 2000;
        s.verdictTimeoutMs = 3000;
        s.stallTimeoutMs = 20000;
        s.retries = 1;
        s.jobs = jobs;
        w->show();
        if (!w->chooseFile(file))
            qFatal("the test file was refused");
        return w;
    }
    // Ticks set this way do not count as the operator's own. A register that may be flashing is
    // therefore still left out by Start unless Force is on, which mixedShop relies on when it
    // selects register 9.
    static void select(SeveralRegistersDlg& w, const std::set<int>& regs)
    {
        // Fresh windows have all registers ticked and a run can change the ticks, so the selection
        // is emptied first to leave exactly the given set.
        QTest::mouseClick(button(&w, "Select &None"), Qt::LeftButton);
        for (int r : regs)
            w.table()->setChecked(r, true);
    }
    // Clicks a button that starts a run and waits for its end, returning false on a time-out. The
    // condition is exactly one runFinished, so a run that reported its end twice before the first
    // look would also fail here.
    static bool runTo(SeveralRegistersDlg& w, const QString& buttonText, int timeoutMs = 60000)
    {
        // The spy must exist before the click, since a run with nothing to send could end while
        // the click is still being handled and its signal would be missed.
        QSignalSpy finished(&w, &SeveralRegistersDlg::runFinished);
        QTest::mouseClick(button(&w, buttonText), Qt::LeftButton);
        // qWaitFor keeps the event loop turning, which the window needs in order to make any
        // progress with its connections and timers.
        return QTest::qWaitFor([&] { return finished.count() == 1; }, timeoutMs);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // As the program does at start: Korean under a Korean locale only.
        QCOMPARE(installOperatorLanguage(), korean());
        // Elsewhere the texts are English's own, and so are their plural forms.
        if (!korean())
            QCOMPARE(SeveralRegistersDlg::tr("Sending %1 to %n registers...", nullptr, 1), QString("Sending %1 to 1 register..."));
        // The default record and the locks of this test alone.
        qputenv("XDG_STATE_HOME", QFile::encodeName(dir.filePath("state")));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.filePath("run")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
        QDir().mkpath(dir.filePath("run"));
        QFile::setPermissions(dir.filePath("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir().mkpath(dir.filePath("app"));
        file = writeFile(dir.filePath("app/qaldren"), pattern(400'000));
        record = RecordLog::defaultPath();
        QVERIFY(record.startsWith(dir.path()));
    }

    // An OK left over from an earlier test with the same file could make a register show "already
    // current" where the next test expects it to be sent.
    void init()
    {
        QFile::remove(record);
    }

    // Every row's result in a mixed shop, the summary, the record the window
    // wrote read by qaldren-push --only-failed, and Retry Failed.
    void mixedShop()
    {
        REQUIRE_SHOP_NETWORK();
        struct Expect {
            QString fault;
            QString state;
        };
        const std::map<int, Expect> special = {
            {3, {"fail", "FAIL"}},
            {5, {"silent", "no verdict"}},
            {6, {"no-verdict", "no verdict"}},
            {7, {"close-mid-data", "link lost"}},
            {9, {"close-near-end", "sent, verdict unknown"}},
            {12, {{}, "no connection"}},   // switched off
            {14, {"other-verdict", "FAIL"}},
        };
        QStringList extra{"--read-rate", "7=400000"};
        for (const auto& [reg, e] : special)
            if (!e.fault.isEmpty())
                extra << "--fault" << QStringLiteral("%1=%2").arg(reg).arg(e.fault);
        auto shop = std::make_unique<Registers>();
        QVERIFY(shop->start(shopArgs({12}, extra), 31));

        QPointer<SeveralRegistersDlg> w = window();
        QVERIFY(runTo(*w, "&Start"));
        std::set<int> failed;
        for (int reg = 1; reg <= 32; ++reg) {
            const QString expected = special.count(reg) ? special.at(reg).state : "OK";
            QVERIFY2(state(*w, reg) == expected, qPrintable(QStringLiteral("register %1: %2, %3")
                                                               .arg(reg).arg(state(*w, reg), cell(*w, reg, RegisterTable::ColReason))));
            QCOMPARE(cell(*w, reg, RegisterTable::ColAddress), addressOf(reg));
            // Anything not OK says why; an OK needs no reason.
            QCOMPARE(cell(*w, reg, RegisterTable::ColReason).isEmpty(), expected == "OK");
            if (expected == "OK")
                QCOMPARE(cell(*w, reg, RegisterTable::ColProgress), QString("100%"));
            else
                failed.insert(reg);
        }
        QCOMPARE(cell(*w, 3, RegisterTable::ColReason), QString("the register answered FAIL (0x16)"));
        // A reason cut short in its column reads whole in its tooltip.
        RegisterTable* t = w->table();
        QCOMPARE(t->data(t->index(t->rowOf(7), RegisterTable::ColReason), Qt::ToolTipRole).toString(),
                 cell(*w, 7, RegisterTable::ColReason));
        QVERIFY(QRegularExpression("^25 OK, 2 FAIL, 1 no connection, 1 link lost, 2 no verdict, "
                                   "1 verdict unknown: \\d+\\.\\d s$").match(w->summaryText()).hasMatch());

        // The selected row whole under the table: the keyboard moves to
        // register 7's row, and Tab goes on to the line, whose text can be copied.
        auto* detail = w->findChild<QPlainTextEdit*>("detail");
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        w->view()->setFocus();
        QTest::keyClick(w->view(), Qt::Key_Home, Qt::ControlModifier);
        while (w->view()->currentIndex().row() < t->rowOf(7))
            QTest::keyClick(w->view(), Qt::Key_Down);
        QCOMPARE(detail->toPlainText(), QStringLiteral("Register 7, %1 (last upload failed): link lost, %2, %3 — %4")
                                            .arg(addressOf(7), cell(*w, 7, RegisterTable::ColBytes),
                                                 cell(*w, 7, RegisterTable::ColTime), cell(*w, 7, RegisterTable::ColReason)));
        QTest::keyClick(w->view(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), detail);

        // The record holds every register's result, as qaldren-push names it.
        const auto results = recordResults(record);
        QCOMPARE(int(results.size()), 32);
        QCOMPARE(results.at(9).value("result").toString(), "VERDICT UNKNOWN");
        QCOMPARE(results.at(1).value("result").toString(), "OK");

        // Registers 6 (no verdict in time) and 9 (closed without one) had the
        // whole file and may be writing it: neither front end sends to them
        // again unless the operator asks for them by name.
        std::set<int> retry = failed;
        retry.erase(6);
        retry.erase(9);
        QTest::mouseClick(button(w, "Select Fa&iled"), Qt::LeftButton);
        const std::vector<int> checked = w->table()->checkedRegisters();
        QCOMPARE(std::set<int>(checked.begin(), checked.end()), retry);

        // The shop is mended; qaldren-push takes exactly the failed ones from the window's record.
        shop.reset();
        shop = std::make_unique<Registers>();
        QVERIFY(shop->start(shopArgs({}), 32));
        QProcess push;
        push.start(QStringLiteral(QALDREN_PUSH),
                   {"app", file, "--only-failed", record, "--json", "--log", dir.filePath("push.log")});
        QVERIFY(QTest::qWaitFor([&] { return push.state() == QProcess::NotRunning; }, 60000));
        QCOMPARE(push.exitCode(), 0);
        std::set<int> pushed;
        for (const QByteArray& line : push.readAllStandardOutput().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value("type") == "register") {
                pushed.insert(o.value("register").toInt());
                QCOMPARE(o.value("result").toString(), "OK");
            }
        }
        QCOMPARE(pushed, retry);

        // Retry Failed sends to those again (the window's record still says
        // they failed). Registers 6 and 9 are held back, and their rows and
        // the summary say so.
        QVERIFY(runTo(*w, "Re&try Failed"));
        for (int reg = 1; reg <= 32; ++reg)
            QCOMPARE(state(*w, reg), reg == 9 || reg == 6 ? QString("not started") : QString("OK"));
        for (int reg : {6, 9})
            QVERIFY2(cell(*w, reg, RegisterTable::ColReason).startsWith("had the whole file last time but gave no verdict; "
                                                                         "it may be writing its flash"),
                     qPrintable(cell(*w, reg, RegisterTable::ColReason)));
        QVERIFY2(QRegularExpression(QStringLiteral("^%1 OK, 2 not started: \\d+\\.\\d s\\. Registers 6, 9 were held back: "
                                                   "they may be writing their flash").arg(retry.size()))
                     .match(w->summaryText()).hasMatch(),
                 qPrintable(w->summaryText()));
        QCOMPARE(recordResults(record).at(9).value("result").toString(), "VERDICT UNKNOWN");

        // The report after the retry holds the whole shop, each register with
        // its last result, the retried and the held back marked.
        if (const QString pdftotext = QStandardPaths::findExecutable("pdftotext"); !pdftotext.isEmpty()) {
            const QString pdf = dir.filePath("retry.pdf");
            QVERIFY(w->saveReport(pdf));
            QProcess text;
            text.start(pdftotext, {"-layout", "-enc", "UTF-8", pdf, "-"});
            QVERIFY(text.waitForFinished(30000));
            const QString out = QString::fromUtf8(text.readAllStandardOutput());
            QFile::remove(pdf);
            for (int reg = 1; reg <= 32; ++reg) {
                const QRegularExpression row(QStringLiteral("^\\s*%1\\s{2,}%2(\\s|$)").arg(reg).arg(state(*w, reg)),
                                             QRegularExpression::MultilineOption);
                QVERIFY2(row.match(out).hasMatch(), qPrintable(QStringLiteral("register %1: %2").arg(reg).arg(out)));
            }
            QCOMPARE(out.count(QRegularExpression("^\\s*retried(\\s{2,}|\\s*$)", QRegularExpression::MultilineOption)), int(retry.size()));
            QCOMPARE(out.count(QRegularExpression("^\\s*held back(\\s{2,}|\\s*$)", QRegularExpression::MultilineOption)), 2);
            QCOMPARE(out.count(QRegularExpression("^\\s*earlier run(\\s{2,}|\\s*$)", QRegularExpression::MultilineOption)),
                     32 - int(retry.size()) - 2);
            QVERIFY(out.contains(QStringLiteral("%1 OK, 2 not started").arg(32 - 2)));
        }

        // Ticked by Select All, registers that may be flashing are still left
        // out without Force, and say how to include them; Select Failed
        // leaves them unticked.
        QTest::mouseClick(button(w, "Select A&ll"), Qt::LeftButton);
        QVERIFY(runTo(*w, "&Start"));
        for (int reg : {6, 9}) {
            QCOMPARE(state(*w, reg), QString("not started"));
            QVERIFY2(cell(*w, reg, RegisterTable::ColReason).contains("it may be writing its flash (ticking it by hand sends it)"),
                     qPrintable(cell(*w, reg, RegisterTable::ColReason)));
            QCOMPARE(recordResults(record).at(reg).value("reason").toString(), "may-be-flashing");
        }
        // Once left out they are unticked: the boxes show what the next Start
        // sends, and one tick by hand includes one.
        const std::vector<int> ticked = w->table()->checkedRegisters();
        QCOMPARE(ticked.size(), std::size_t(30));
        QVERIFY(std::find(ticked.begin(), ticked.end(), 6) == ticked.end());
        QVERIFY(std::find(ticked.begin(), ticked.end(), 9) == ticked.end());
        QTest::mouseClick(button(w, "Select Fa&iled"), Qt::LeftButton);
        QVERIFY(w->table()->checkedRegisters().empty());

        // The operator's own tick on the row's box includes it on purpose:
        // sent without Force. The tick counts for that run only.
        QTest::mouseClick(button(w, "Select &None"), Qt::LeftButton);
        w->view()->setCurrentIndex(t->index(t->rowOf(9), RegisterTable::ColRegister));
        QTest::keyClick(w->view(), Qt::Key_Space);   // Space on the row is the same tick
        QCOMPARE(t->handTickedRegisters(), std::set<int>{9});
        QTest::keyClick(w->view(), Qt::Key_Space);
        QVERIFY(t->checkedRegisters().empty());
        clickCheckBox(*w, 6);
        QCOMPARE(w->table()->checkedRegisters(), std::vector<int>{6});
        QCOMPARE(w->table()->handTickedRegisters(), std::set<int>{6});
        QVERIFY(runTo(*w, "&Start"));
        QCOMPARE(state(*w, 6), QString("OK"));
        QCOMPARE(recordResults(record).at(6).value("result").toString(), "OK");
        QCOMPARE(recordResults(record).at(6).value("bytes").toInt(), 400'000);
        QCOMPARE(state(*w, 9), QString("not started"));   // not in this run
        QVERIFY(w->table()->handTickedRegisters().empty());

        // Force sends current registers, never one that may be flashing:
        // ticked by the buttons, it is still not started, nothing sent.
        const qsizetype uploadsBefore = shop->events("upload", addressOf(9)).size();
        select(*w, {9});
        QTest::mouseClick(toggle(w, "Forc&e"), Qt::LeftButton);
        QVERIFY(runTo(*w, "&Start"));
        QCOMPARE(state(*w, 9), QString("not started"));
        QVERIFY(cell(*w, 9, RegisterTable::ColReason).contains("(ticking it by hand sends it)"));
        QCOMPARE(recordResults(record).at(9).value("reason").toString(), "may-be-flashing");
        // With Force, the operator's own tick still sends it.
        QTest::mouseClick(button(w, "Select &None"), Qt::LeftButton);
        clickCheckBox(*w, 9);
        QVERIFY(runTo(*w, "&Start"));
        QCOMPARE(state(*w, 9), QString("OK"));
        QTRY_COMPARE_WITH_TIMEOUT(shop->events("upload", addressOf(9)).size(), uploadsBefore + 1, kSimulatorMs);
        delete w;
    }

    // Check Registers tries the connections and sends no file. Two registers are switched off, one
    // near each end of the table, to see that each row gets its own answer and that the
    // unreachable ones lose their tick.
    void checkRegisters()
    {
        REQUIRE_SHOP_NETWORK();
        Registers shop;
        QVERIFY(shop.start(shopArgs({2, 30}), 30));
        QPointer<SeveralRegistersDlg> w = window();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(runTo(*w, "Check &Registers"));
        for (int reg = 1; reg <= 32; ++reg) {
            const bool off = reg == 2 || reg == 30;
            QCOMPARE(state(*w, reg), off ? QString("unreachable") : QString("reachable"));
            // The ones that are off are left out of the next run.
            const auto checked = w->table()->checkedRegisters();
            // The left side is true when the register is ticked once, so a single comparison
            // covers both cases: 2 and 30 must be missing and the others present.
            QCOMPARE(std::count(checked.begin(), checked.end(), reg) == 1, !off);
        }
        QVERIFY(QRegularExpression("^30 reachable, 2 unreachable: \\d+\\.\\d s$").match(w->summaryText()).hasMatch());
        // A check writes nothing to the record.
        QVERIFY(!QFile::exists(record) || recordResults(record).empty());
        delete w;
    }

    // Cancel mid-run: a finished register keeps its OK, one that had the
    // whole file shows "sent, verdict unknown", ones mid-stream are
    // interrupted, queued ones not started; nothing is sent again.
    void cancelDuringRun()
    {
        REQUIRE_SHOP_NETWORK();
        Registers shop;
        QVERIFY(shop.start(shopArgs({}, {"--fault", "2=no-verdict", "--read-rate", "3=20000", "--read-rate", "4=20000"}), 32));
        QPointer<SeveralRegistersDlg> w = window(3);
        w->baseSettings().verdictTimeoutMs = 60000;
        select(*w, {1, 2, 3, 4, 5, 6, 7, 8});
        QTest::mouseClick(button(w, "&Start"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(state(*w, 1) == "OK" && state(*w, 2) == "awaiting verdict"
                                     && state(*w, 3).startsWith("sending") && state(*w, 4).startsWith("sending"),
                                 30000);
        QVERIFY(state(*w, 5) == "queued");
        // The verdict awaited shows its bound and what is left, counting down.
        static const QRegularExpression wait("^at most 1 min, ([01]):([0-5][0-9]) left$");
        const auto leftOf = [&] {
            const auto m = wait.match(cell(*w, 2, RegisterTable::ColReason));
            return m.hasMatch() ? m.captured(1).toInt() * 60 + m.captured(2).toInt() : -1;
        };
        const int left = leftOf();
        QVERIFY2(left > 0 && left <= 60, qPrintable(cell(*w, 2, RegisterTable::ColReason)));
        QTRY_VERIFY_WITH_TIMEOUT(leftOf() > 0 && leftOf() < left, 10000);
        QSignalSpy finished(w.data(), &SeveralRegistersDlg::runFinished);
        QTest::mouseClick(button(w, "&Cancel"), Qt::LeftButton);
        QCOMPARE(finished.count(), 1);   // at once
        QCOMPARE(state(*w, 1), QString("OK"));
        QCOMPARE(state(*w, 2), QString("sent, verdict unknown"));
        QCOMPARE(state(*w, 3), QString("interrupted"));
        QCOMPARE(state(*w, 4), QString("interrupted"));
        for (int reg = 5; reg <= 8; ++reg)
            QCOMPARE(state(*w, reg), QString("not started"));
        // Connections close at once, and the record names every register started.
        QTRY_COMPARE_WITH_TIMEOUT(shop.events("upload").size(), 4, 30000);   // a slow reader notices the reset at its next read
        const auto results = recordResults(record);
        for (int reg = 1; reg <= 4; ++reg)
            QVERIFY2(results.count(reg), qPrintable(QString::number(reg)));
        QCOMPARE(results.at(2).value("result").toString(), "VERDICT UNKNOWN");
        QVERIFY(deliverUntilIdle());
        QCOMPARE(shop.events("upload").size(), 4);
        delete w;
    }

    // One uploader per register across accounts: the window (root) and
    // qaldren-push run as nobody each hold register 3 while the other is
    // refused, BUSY naming the holder's program, pid and account.
    void windowAndPushOfAnotherAccount_data()
    {
        // Both orders are needed because each program must be able to hold the lock and to respect
        // the other's; a single order would test one half of each.
        QTest::addColumn<bool>("windowFirst");
        QTest::newRow("the window holds, qaldren-push refused") << true;
        QTest::newRow("qaldren-push holds, the window refused") << false;
    }
    void windowAndPushOfAnotherAccount()
    {
        QFETCH(bool, windowFirst);
        REQUIRE_SHOP_NETWORK();
        // The test needs to run a program as another account. Where that is not possible it is
        // skipped with the reason given.
        if (const QString why = otherAccountMissing(); !why.isEmpty())
            QSKIP(qPrintable(why));
        SharedFolder shared;
        QVERIFY(shared.make());
        // The temporary folder of this test is open to its owner alone, so the other account gets
        // a copy in the shared folder, readable by everyone.
        QVERIFY(QFile::copy(file, shared.filePath("qaldren")));
        QVERIFY(QFile::setPermissions(shared.filePath("qaldren"), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        Registers shop;
        // The holder keeps the register until it is stopped: the whole file
        // in, no verdict.
        QVERIFY(shop.start({"--announce", "--listen", addressOf(3), "--fault", "no-verdict"}, 1));
        QPointer<SeveralRegistersDlg> w = window();
        // Matches the 600 seconds given to qaldren-push below. Whichever holds the register must
        // go on waiting for a verdict that does not come until the other has been refused.
        w->baseSettings().verdictTimeoutMs = 600000;
        select(*w, {3});
        QProcess push;
        // A lambda because the two branches start the same command at different moments. Its
        // record goes into the shared folder, apart from the window's.
        auto startPush = [&] {
            push.start("setpriv", asNobody(QStringLiteral(QALDREN_PUSH),
                                           {"app", shared.filePath("qaldren"), "--registers", "3", "--json",
                                            "--verdict-timeout", "600", "--log", shared.filePath("nobody/record.jsonl")}));
        };
        if (windowFirst) {
            QTest::mouseClick(button(w, "&Start"), Qt::LeftButton);
            // Once the simulator has the whole file, the window surely holds the register.
            // Starting the push earlier would be a race over who comes first.
            QTRY_VERIFY_WITH_TIMEOUT(!shop.events("data-complete").isEmpty(), kSimulatorMs);
            startPush();
            QVERIFY(push.waitForFinished(60000));
            QCOMPARE(push.exitCode(), 1);
            // value(0) gives an empty array when nothing was printed, so a silent push fails at
            // the comparison below and not with a bad index.
            const QJsonObject line = QJsonDocument::fromJson(push.readAllStandardOutput().split('\n').value(0)).object();
            QCOMPARE(line.value("result").toString(), "BUSY");
            const QJsonObject who = line.value("holder").toObject();
            // The window runs inside this test, so the holder named is the test program itself:
            // glibc's short name of the executable, this process's pid and its effective user.
            QCOMPARE(who.value("program").toString(), QString::fromLocal8Bit(program_invocation_short_name));
            QCOMPARE(qint64(who.value("pid").toDouble()), QCoreApplication::applicationPid());
            QCOMPARE(who.value("account").toString(), accountOf(::geteuid()));
            QSignalSpy finished(w.data(), &SeveralRegistersDlg::runFinished);
            QTest::mouseClick(button(w, "&Cancel"), Qt::LeftButton);
            QCOMPARE(finished.count(), 1);
            // The register had the whole file before Cancel, so the row must not read
            // "interrupted".
            QCOMPARE(state(*w, 3), QString("sent, verdict unknown"));
        } else {
            startPush();
            QVERIFY(push.waitForStarted());
            // The process id is valid only while the program runs, hence the wait just before.
            // setpriv replaces itself with the program it starts, so the number belongs to
            // qaldren-push, and the reason text below must name it.
            const qint64 pid = push.processId();
            QTRY_VERIFY_WITH_TIMEOUT(!shop.events("data-complete").isEmpty(), kSimulatorMs);
            QVERIFY(runTo(*w, "&Start"));
            QCOMPARE(state(*w, 3), QString("busy"));
            QCOMPARE(cell(*w, 3, RegisterTable::ColReason),
                     QString("qaldren-push (pid %1, account nobody) is uploading to this register").arg(pid));
            // It would otherwise wait for its verdict for up to 600 seconds.
            push.terminate();
            QVERIFY(push.waitForFinished(60000));
        }
        // One connection reached the register: the holder's.
        QTRY_COMPARE_WITH_TIMEOUT(shop.events("upload").size(), 1, kSimulatorMs);
        QVERIFY(deliverUntilIdle());
        QCOMPARE(shop.events("upload").size(), 1);
        delete w;
    }

    // Start without Force after another member's upload to the register,
    // in the shop PC's one record: its newer OK makes the row not current
    // (it is sent); its upload that may still be flashing holds the row
    // back, naming that account.
    void anotherMembersUpload_data()
    {
        QTest::addColumn<bool>("flashing");
        QTest::newRow("its newer OK: sent") << false;
        QTest::newRow("its upload may be flashing: held back") << true;
    }
    void anotherMembersUpload()
    {
        QFETCH(bool, flashing);
        REQUIRE_SHOP_NETWORK();
        if (const QString why = otherAccountMissing(); !why.isEmpty())
            QSKIP(qPrintable(why));
        SharedFolder shared;
        QVERIFY(shared.make());
        const QString machine = shared.makeMachineRecord(groupId("nogroup"));
        QVERIFY(!machine.isEmpty());
        const MachineRecord machineRecord(machine);
        QVERIFY(QDir().mkpath(shared.filePath("y")));
        const QString other = writeFile(shared.filePath("y/qaldren"), pattern(100'000));
        QVERIFY(QFile::setPermissions(other, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        auto shop = std::make_unique<Registers>();
        QVERIFY(shop->start({"--listen", addressOf(3)}, 1));
        QPointer<SeveralRegistersDlg> w = window();
        select(*w, {3});
        QVERIFY(runTo(*w, "&Start"));
        QCOMPARE(state(*w, 3), QString("OK"));
        QVERIFY(runTo(*w, "&Start"));
        QCOMPARE(state(*w, 3), QString("already current"));

        if (flashing) {
            shop = std::make_unique<Registers>();
            QVERIFY(shop->start({"--listen", addressOf(3), "--fault", "no-verdict"}, 1));
        }
        QProcess push;
        push.start("setpriv", asNobody(QStringLiteral(QALDREN_PUSH),
                                       {"app", other, "--registers", "3", "--json", "--verdict-timeout", "2"}));
        QVERIFY(push.waitForStarted());
        const qint64 pid = push.processId();
        QVERIFY(push.waitForFinished(60000));
        QCOMPARE(push.exitCode(), flashing ? 1 : 0);
        if (flashing) {
            shop = std::make_unique<Registers>();
            QVERIFY(shop->start({"--listen", addressOf(3)}, 1));
        }
        QVERIFY(runTo(*w, "&Start"));
        if (!flashing) {
            QCOMPARE(state(*w, 3), QString("OK"));
            QTRY_COMPARE_WITH_TIMEOUT(shop->events("upload", addressOf(3)).size(), 3, kSimulatorMs);
        } else {
            QCOMPARE(state(*w, 3), QString("not started"));
            QCOMPARE(cell(*w, 3, RegisterTable::ColReason),
                     QString("its last upload, by qaldren-push (pid %1, account nobody), had the whole file but gave "
                             "no verdict; it may be writing its flash (ticking it by hand sends it)").arg(pid));
            QVERIFY(deliverUntilIdle());
            QVERIFY(shop->events("upload").isEmpty());
        }
        delete w;
    }

    // With "One register first" ticked, the lowest of the selected registers goes ahead alone and
    // the rest wait for its answer. Register 4 answers FAIL, so 5, 6 and 7 must get no connection,
    // though they are healthy.
    void oneRegisterFirstFailing()
    {
        REQUIRE_SHOP_NETWORK();
        Registers shop;
        QVERIFY(shop.start(shopArgs({}, {"--fault", "4=fail"}), 32));
        QPointer<SeveralRegistersDlg> w = window();
        select(*w, {4, 5, 6, 7});
        QTest::mouseClick(toggle(w, "&One register first"), Qt::LeftButton);
        QVERIFY(runTo(*w, "&Start"));
        QCOMPARE(state(*w, 4), QString("FAIL"));
        for (int reg : {5, 6, 7}) {
            QCOMPARE(state(*w, reg), QString("not started"));
            QCOMPARE(cell(*w, reg, RegisterTable::ColReason), QString("the first register did not answer OK"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(shop.events("upload").size(), 1, kSimulatorMs);
        QVERIFY(deliverUntilIdle());
        // Checked a second time after the event queue is empty, to catch a register that is
        // started after the run has been reported as finished.
        QCOMPARE(shop.events("upload").size(), 1);
        delete w;
    }

    // A register whose newest result is an OK for the same file is skipped by Start and sent again
    // under Force. Register 3 joins in the second run to show that one run can hold both skipped
    // and sent rows.
    void alreadyCurrentAndForce()
    {
        REQUIRE_SHOP_NETWORK();
        Registers shop;
        QVERIFY(shop.start(shopArgs({}), 32));
        QPointer<SeveralRegistersDlg> w = window();
        select(*w, {1, 2});
        QVERIFY(runTo(*w, "&Start"));
        QCOMPARE(state(*w, 1), QString("OK"));
        select(*w, {1, 2, 3});
        QVERIFY(runTo(*w, "&Start"));
        QCOMPARE(state(*w, 1), QString("already current"));
        QCOMPARE(state(*w, 2), QString("already current"));
        QCOMPARE(state(*w, 3), QString("OK"));
        QTest::mouseClick(toggle(w, "Forc&e"), Qt::LeftButton);
        QVERIFY(runTo(*w, "&Start"));
        for (int reg : {1, 2, 3})
            QCOMPARE(state(*w, reg), QString("OK"));
        // Two from the first run, one for register 3 in the second and three under Force, six in
        // all. The two rows shown as "already current" add nothing.
        QTRY_COMPARE_WITH_TIMEOUT(shop.events("upload").size(), 2 + 1 + 3, kSimulatorMs);
        delete w;
    }

    // The Holds column reads what the record says each register holds: a
    // file another program sent, with its SHA-256, size and sender in the
    // tooltip; words where the record knows of none; and, once a run has
    // ended, the file that register just took.
    void holdsColumn()
    {
        const QString oldSha = sha("the older application");
        QDir().mkpath(QFileInfo(record).path());
        const QDateTime then = QDateTime::fromString("2026-01-02T03:04:05.000Z", Qt::ISODateWithMs);
        writeFile(record, recordLine(4, "OK", "verdict", oldSha, 1234, then)
                              + recordLine(6, "OK", "verdict", sha("logo"), 4, then, "logo.bmp")
                              + recordLine(6, "OK", "verdict", sha("menu"), 4, then.addSecs(60), "menu.bmp"));
        const auto local = [](const QString& iso, const char* format) {
            return QDateTime::fromString(iso, Qt::ISODateWithMs).toLocalTime().toString(QLatin1String(format));
        };
        QPointer<SeveralRegistersDlg> w = window();
        RegisterTable* t = w->table();
        const auto tip = [&](int reg) {
            return t->data(t->index(t->rowOf(reg), RegisterTable::ColHeld), Qt::ToolTipRole).toString();
        };
        QCOMPARE(cell(*w, 4, RegisterTable::ColHeld), "qaldren, " + local("2026-01-02T03:04:05.000Z", "yyyy-MM-dd HH:mm"));
        QCOMPARE(tip(4), QStringLiteral("qaldren, %1\nSHA-256 %2\n1.2 KiB (%3 bytes)\nsent by qaldren-push (pid 4321, account ana)")
                             .arg(local("2026-01-02T03:04:05.000Z", "yyyy-MM-dd HH:mm:ss"), oldSha, QLocale().toString(1234)));
        QCOMPARE(cell(*w, 5, RegisterTable::ColHeld), QString("never updated here"));
        w->view()->setCurrentIndex(t->index(t->rowOf(4), RegisterTable::ColRegister));
        QCOMPARE(w->findChild<QPlainTextEdit*>("detail")->toPlainText(),
                 QStringLiteral("Register 4, %1 (holds %2)").arg(addressOf(4), cell(*w, 4, RegisterTable::ColHeld)));
        // A register keeps pictures by name: the one of the chosen file's
        // name, else which it holds.
        QTest::mouseClick(toggle(w, "&Picture"), Qt::LeftButton);
        QCOMPARE(cell(*w, 6, RegisterTable::ColHeld), QString("2 pictures: logo.bmp, menu.bmp"));
        QCOMPARE(cell(*w, 4, RegisterTable::ColHeld), QString("never updated here"));
        QDir().mkpath(dir.filePath("pictures"));
        QVERIFY(w->chooseFile(writeFile(dir.filePath("pictures/menu.bmp"), "menu")));
        QCOMPARE(cell(*w, 6, RegisterTable::ColHeld), "menu.bmp, " + local("2026-01-02T03:05:05.000Z", "yyyy-MM-dd HH:mm"));
        QVERIFY(w->chooseFile(writeFile(dir.filePath("pictures/sale.bmp"), "sale")));
        QCOMPARE(cell(*w, 6, RegisterTable::ColHeld), QString("2 other pictures, not this one"));
        QTest::mouseClick(toggle(w, "&Application"), Qt::LeftButton);
        QVERIFY(w->chooseFile(file));

        REQUIRE_SHOP_NETWORK();
        Registers shop;
        QVERIFY(shop.start({"--listen", addressOf(4)}, 1));
        select(*w, {4});
        QVERIFY(runTo(*w, "&Start"));
        QCOMPARE(state(*w, 4), QString("OK"));
        const QString sent = recordResults(record).at(4).value("time").toString();
        QCOMPARE(cell(*w, 4, RegisterTable::ColHeld), "qaldren, " + local(sent, "yyyy-MM-dd HH:mm"));
        QVERIFY2(tip(4).startsWith(QStringLiteral("qaldren, %1\nSHA-256 %2\n").arg(local(sent, "yyyy-MM-dd HH:mm:ss"),
                                                                                 sha(pattern(400'000)))),
                 qPrintable(tip(4)));
        QCOMPARE(cell(*w, 5, RegisterTable::ColHeld), QString("never updated here"));
        delete w;
    }

    // The main window's uploads go into the same record: a register it sent
    // another file is not "already current" for this one.
    void mainWindowUploadThenStart()
    {
        REQUIRE_SHOP_NETWORK();
        Registers shop;
        QVERIFY(shop.start(shopArgs({}), 32));
        QPointer<SeveralRegistersDlg> w = window();
        // Register 4 is the control: the main window does not touch it, so it must still be
        // current at the end while 5 is not.
        select(*w, {4, 5});
        QVERIFY(runTo(*w, "&Start"));
        QCOMPARE(state(*w, 5), QString("OK"));

        QDir().mkpath(dir.filePath("other"));
        // The text added at the end makes the content differ from the window's file; being current
        // depends on content, as both files are called qaldren.
        const QByteArray other = pattern(3000) + "other";
        const QString otherFile = writeFile(dir.filePath("other/qaldren"), other);
        {
            QaldrenUpdateDlg main;
            main.m_nRegister = 5;
            main.m_strAddress = addressOf(5).toStdString();
            // DoModal blocks until its dialog closes, so the steps are laid down first and carried
            // out from within its event loop. They run in the order written: the upgrade button,
            // the file dialog, the box with the result, then Escape to end it.
            ModalScript script;
            script.click(main, BTN_APP_UPGRADE).chooseFile(otherFile).box();
            script.onDialog(main, "main window at the end", [](QWidget* m) { QTest::keyClick(m, Qt::Key_Escape); });
            script.start();
            main.DoModal();
            QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
            QCOMPARE(script.boxes.first().text, QString("APP Upgrade OK"));
        }
        // The newest line for register 5 must be the main window's, in the same form as those of
        // the several-registers window; otherwise the next Start could not tell that the register
        // had changed.
        const QJsonObject line = recordResults(record).at(5);
        QCOMPARE(line.value("result").toString(), "OK");
        QCOMPARE(line.value("reason").toString(), "verdict");
        QCOMPARE(line.value("sha256").toString(), sha(other));
        QCOMPARE(line.value("file").toString(), otherFile);
        QCOMPARE(line.value("bytes").toInteger(), other.size());

        QVERIFY(runTo(*w, "&Start"));
        QCOMPARE(state(*w, 4), QString("already current"));
        QCOMPARE(state(*w, 5), QString("OK"));
        // Two from the several-registers window with the main window's in between. The hash of the
        // last one shows that the register ends up with the first file again.
        QTRY_COMPARE_WITH_TIMEOUT(shop.events("upload", addressOf(5)).size(), 3, kSimulatorMs);
        QCOMPARE(shop.events("upload", addressOf(5)).last().value("sha256").toString(), sha(pattern(400'000)));
        delete w;
    }

    // A power cut tore the record's last line: Start without Force still
    // works, says which line it skipped, and its lines start on a new line.
    void tornRecord()
    {
        REQUIRE_SHOP_NETWORK();
        Registers shop;
        QVERIFY(shop.start(shopArgs({}), 32));
        QPointer<SeveralRegistersDlg> w = window();
        select(*w, {1, 2});
        QVERIFY(runTo(*w, "&Start"));
        QFile f(record);
        QVERIFY(f.open(QIODevice::Append));
        // The piece stops inside a number and has no newline, like a write cut off half-way. The
        // next writer must not continue on this line, or its own first entry would be lost with
        // it.
        f.write("{\"address\":\"192.168.0.11\",\"bytes\":15");
        f.close();
        select(*w, {1, 2, 3});
        QVERIFY(runTo(*w, "&Start"));
        QCOMPARE(state(*w, 1), QString("already current"));
        QCOMPARE(state(*w, 3), QString("OK"));
        QVERIFY2(w->summaryText().contains(QStringLiteral("Line 6 of the record %1 could not be read and was skipped.").arg(record)),
                 qPrintable(w->summaryText()));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().split('\n');
        QCOMPARE(lines.at(5), QByteArray("{\"address\":\"192.168.0.11\",\"bytes\":15"));
        // The second run's first entry has a line to itself, so a newline was put in before it.
        // The torn text above it is kept as it was, not repaired or removed.
        QCOMPARE(QJsonDocument::fromJson(lines.at(6)).object().value("type").toString(), "run");
        delete w;
    }

    // Ending the program while the several-registers window uploads asks
    // that window's question: No keeps everything; Yes cancels, then ends.
    void endingTheProgramDuringRun_data()
    {
        // The rows spread the three ways of ending the program over both answers, and EXIT is
        // tried with each answer.
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("yes");
        QTest::newRow("EXIT, No") << "exit" << false;
        QTest::newRow("close box / Alt+F4, No") << "close" << false;
        QTest::newRow("Esc, Yes") << "esc" << true;
        QTest::newRow("EXIT, Yes") << "exit" << true;
    }
    void endingTheProgramDuringRun()
    {
        REQUIRE_SHOP_NETWORK();
        QFETCH(QString, how);
        QFETCH(bool, yes);
        Registers shop;
        // A rate without a register number applies to the whole shop. It keeps the two uploads
        // going long enough for the question to come up while they are still sending.
        QVERIFY(shop.start(shopArgs({}, {"--read-rate", "20000"}), 32));
        QaldrenUpdateDlg main;
        app.setMainWindow(&main);
        QPointer<SeveralRegistersDlg> several;
        QString question;
        bool keptRunning = false;
        // Used twice when the answer is No: first with uploads under way, then again after Cancel,
        // where it must close the main window without another question.
        auto end = [&] {
            QWidget* m = main.window();
            if (how == "exit")
                QTest::mouseClick(main.GetDlgItem(platform::IDOK)->widget(), Qt::LeftButton);
            else if (how == "esc")
                QTest::keyClick(m, Qt::Key_Escape);
            else
                m->close();
        };
        ModalScript script(20000);
        // A QVERIFY inside a step returns from that lambda alone. A failure there is recorded, but
        // the rest of the test goes on, so the results are checked again after DoModal.
        script.onDialog(main, "main window", [&](QWidget* m) {
            several = SeveralRegistersDlg::open(m);
            several->baseSettings().connectTimeoutMs = 2000;
            QVERIFY(several->chooseFile(file));
            select(*several, {1, 2});
            QTest::mouseClick(button(several, "&Start"), Qt::LeftButton);
        });
        // A step is a name, a function that looks for its widget and an action. The search returns
        // null until register 1 is sending, which makes the script wait; ending earlier would meet
        // a window with nothing to ask about.
        script.step("uploads under way", [&]() -> QWidget* {
            return several && state(*several, 1).startsWith("sending") ? main.window() : nullptr;
        }, [&](QWidget*) { end(); });
        script.step("question", [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); },
                    [&](QWidget* box) {
                        auto* mb = static_cast<QMessageBox*>(box);
                        question = mb->text();
                        mb->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
                    });
        if (!yes) {
            script.onDialog(main, "main window, still open", [&](QWidget*) {
                // Noted before Cancel, as the run is over after it. The value is compared after
                // DoModal, when the window itself no longer exists.
                keptRunning = several && several->running();
                QTest::mouseClick(button(several, "&Cancel"), Qt::LeftButton);
                end();   // nothing under way now: no question
            });
        }
        script.start();
        main.DoModal();
        QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
        QCOMPARE(question, QString("Uploads are under way. Cancel them and close the window?"));
        QCOMPARE(keptRunning, !yes);
        // The several-registers window must not outlive the main window, whichever way the program
        // was ended.
        QVERIFY(several.isNull());
        // Either way the uploads were cancelled cleanly: each has its line.
        const auto results = recordResults(record);
        QCOMPARE(int(results.size()), 2);
        for (int reg : {1, 2})
            QCOMPARE(results.at(reg).value("result").toString(), "INTERRUPTED");
    }

    // A failure of the main window's own upload ends the program, as its box
    // says; with the several-registers window uploading, No keeps the
    // program, and the main window's next upload starts clean.
    void aFailedConnectWhileTheWindowUploads()
    {
        REQUIRE_SHOP_NETWORK();
        Registers shop;
        // Register 32 is left out of the shop, so an upload to it fails to connect while 1 and 2
        // are served slowly.
        QVERIFY(shop.start(shopArgs({32}, {"--read-rate", "20000"}), 31));
        // The main window's own upload is small: its Send blocks the script.
        QVERIFY(QDir().mkpath(dir.filePath("small")));
        const QString small = writeFile(dir.filePath("small/qaldren"), pattern(2'000));
        QaldrenUpdateDlg main;
        app.setMainWindow(&main);
        QPointer<SeveralRegistersDlg> several;
        QString question;
        ModalScript script(60000);
        // The script follows one path: start the slow uploads, let the main window fail on
        // register 32, answer No to the question, upload to register 3 and then leave. A step that
        // does not find its widget stops those after it.
        script.onDialog(main, "main window", [&](QWidget* m) {
            several = SeveralRegistersDlg::open(m);
            QVERIFY(several->chooseFile(file));
            select(*several, {1, 2});
            QTest::mouseClick(button(several, "&Start"), Qt::LeftButton);
        });
        script.step("uploads under way", [&]() -> QWidget* {
            return several && state(*several, 1).startsWith("sending") ? main.window() : nullptr;
        }, [&](QWidget*) {
            main.m_nRegister = 32;   // switched off
            main.m_strAddress = registerAddress(32);
            QTest::mouseClick(main.GetDlgItem(BTN_APP_UPGRADE)->widget(), Qt::LeftButton);
        });
        script.chooseFile(small).box();
        script.step("question", [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); },
                    [&](QWidget* box) {
                        auto* mb = static_cast<QMessageBox*>(box);
                        question = mb->text();
                        mb->button(QMessageBox::No)->click();
                    });
        // The answer No has kept the program open although the failure box spoke of an exit. The
        // second upload must not be affected by the state of the failed one.
        script.onDialog(main, "main window, still open", [&](QWidget*) {
            main.m_nRegister = 3;
            main.m_strAddress = registerAddress(3);
            QTest::mouseClick(main.GetDlgItem(BTN_APP_UPGRADE)->widget(), Qt::LeftButton);
        });
        script.chooseFile(small).box();
        script.onDialog(main, "main window, after the upload", [&](QWidget*) {
            QTest::mouseClick(button(several, "&Cancel"), Qt::LeftButton);
            QTest::mouseClick(main.GetDlgItem(platform::IDOK)->widget(), Qt::LeftButton);
        });
        script.start();
        main.DoModal();
        QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
        QCOMPARE(question, QString("Uploads are under way. Cancel them and close the window?"));
        // The question is handled by a step of its own and is not collected in boxes, so the two
        // are the connect failure and the success.
        QCOMPARE(script.boxes.size(), 2);
        QCOMPARE(script.boxes[0].text, QString("QALDREN CONNECT FAIL! Program exit."));
        QCOMPARE(script.boxes[1].text, QString("APP Upgrade OK"));
        QCOMPARE(recordResults(record).at(3).value("result").toString(), "OK");
    }

    void closingDuringRun_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes: cancel and close") << true;
        QTest::newRow("no: the run goes on") << false;
    }
    void closingDuringRun()
    {
        REQUIRE_SHOP_NETWORK();
        QFETCH(bool, yes);
        Registers shop;
        QVERIFY(shop.start(shopArgs({}, {"--read-rate", "20000"}), 32));
        QPointer<SeveralRegistersDlg> w = window();
        select(*w, {1, 2});
        QTest::mouseClick(button(w, "&Start"), Qt::LeftButton);
        // The close must meet a run that is really under way, otherwise no question would come and
        // the script would time out.
        QTRY_VERIFY(state(*w, 1).startsWith("sending"));
        QString question;
        ModalScript script(10000);
        script.step("question", [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); },
                    [&](QWidget* box) {
                        auto* mb = static_cast<QMessageBox*>(box);
                        question = mb->text();
                        mb->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
                    });
        // Started before close(), which does not return until the question has been answered.
        script.start();
        w->close();
        QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
        QCOMPARE(question, QString("Uploads are under way. Cancel them and close the window?"));
        if (yes) {
            // The window is deleted a little later from the event loop, so its disappearance is
            // waited for and not tested at once.
            QTRY_VERIFY(w.isNull());
            const auto results = recordResults(record);
            QCOMPARE(int(results.size()), 2);
            QCOMPARE(results.at(1).value("result").toString(), "INTERRUPTED");
        } else {
            QVERIFY(w && w->isVisible() && w->running());
            // Ends the run that the answer No has kept going, so that the window is deleted with
            // nothing under way.
            QTest::mouseClick(button(w, "&Cancel"), Qt::LeftButton);
            delete w;
        }
    }

    // Save Report after a run: the PDF holds the file's SHA-256, every
    // register's label and result as the window shows them, and the totals;
    // Hangul labels come out as text. A folder that cannot be written gets a
    // box saying why, and the report can be saved again elsewhere.
    void saveReport()
    {
        REQUIRE_SHOP_NETWORK();
        const QString pdftotext = QStandardPaths::findExecutable("pdftotext");
        if (pdftotext.isEmpty())
            QSKIP("needs pdftotext (poppler-utils)");
        const QString shopFile = dir.filePath("config/qaldren-update/shop.conf");
        QDir().mkpath(QFileInfo(shopFile).path());
        QByteArray shopText;
        // Registers 1 to 4 get a Hangul label and the others a bare number. For register 2 the
        // line reads "2 계산대 2", since arg() fills both places marked %1.
        for (int reg = 1; reg <= 32; ++reg)
            shopText += reg <= 4 ? QStringLiteral("%1 계산대 %1\n").arg(reg).toUtf8() : QByteArray::number(reg) + '\n';
        writeFile(shopFile, shopText);
        // A failed QVERIFY returns from the test early. The guard removes the shop file in that
        // case too, so that windows opened by later tests do not pick up these labels.
        const auto removeShop = qScopeGuard([&] { QFile::remove(shopFile); });
        Registers shop;
        QVERIFY(shop.start(shopArgs({12}, {"--fault", "3=fail", "--fault", "9=close-near-end"}), 31));

        QPointer<SeveralRegistersDlg> w = window();
        QPushButton* save = button(w, "Sa&ve Report...");
        QVERIFY(!save->isEnabled());   // no run yet
        QVERIFY(runTo(*w, "&Start"));
        QVERIFY(save->isEnabled());
        QCOMPARE(state(*w, 3), QString("FAIL"));

        QString suggested;
        // Adds one step that answers the save dialog. The path is captured by value because the
        // step runs after this lambda has returned; suggested lives until the end of the test and
        // is captured by reference.
        const auto saveAs = [&](ModalScript& script, const QString& path) {
            script.step("save dialog", [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); },
                        [&suggested, path](QWidget* d) {
                            auto* fd = static_cast<QFileDialog*>(d);
                            // This is the object name of the name field in Qt's own file dialog. A
                            // native dialog of the desktop would have no such child.
                            auto* name = fd->findChild<QLineEdit*>("fileNameEdit");
                            suggested = name->text();
                            name->setText(path);
                            fd->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
                        });
        };
        // Under a file, where no folder can be: the box names the path and the system's reason.
        const QString unwritable = file + "/report.pdf";
        {
            ModalScript script(10000);
            saveAs(script, unwritable);
            script.box();
            script.start();
            QTest::mouseClick(save, Qt::LeftButton);
            QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
            QCOMPARE(script.boxes.size(), 1);
            // The fixed words take 37 characters around the path: 35 before it and 2 for the colon
            // and space. A length above the path plus 40 therefore means that at least four
            // characters of a reason follow.
            QVERIFY2(script.boxes.first().text.startsWith("The report could not be written to " + unwritable + ": ")
                         && script.boxes.first().text.size() > unwritable.size() + 40,
                     qPrintable(script.boxes.first().text));
        }
        // The name offered by the dialog in the first attempt: a date of eight digits and a time
        // of four. It is read before saveAs replaces it with the path.
        QVERIFY(QRegularExpression("^qaldren-report-\\d{8}-\\d{4}\\.pdf$").match(suggested).hasMatch());

        const QString pdf = dir.filePath("report.pdf");
        {
            ModalScript script(10000);
            saveAs(script, pdf);
            script.start();
            // By its access key this time.
            w->activateWindow();
            // A shortcut is delivered only to the active window, so the key press would be lost
            // without this wait.
            QVERIFY(QTest::qWaitForWindowActive(w));
            QTest::keyClick(w, Qt::Key_V, Qt::AltModifier);
            // An access key clicks the button a moment later (the button is seen going down).
            QTRY_VERIFY_WITH_TIMEOUT(script.finished() || !script.failures.isEmpty(), 20000);
            QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
            QVERIFY(script.boxes.isEmpty());
        }
        QProcess text;
        // -layout keeps the columns side by side as on the page, which the row pattern below
        // depends on; the final dash sends the text to standard output.
        text.start(pdftotext, {"-layout", "-enc", "UTF-8", pdf, "-"});
        QVERIFY(text.waitForFinished(30000));
        QCOMPARE(text.exitCode(), 0);
        const QString out = QString::fromUtf8(text.readAllStandardOutput());
        QFile sent(file);
        QVERIFY(sent.open(QIODevice::ReadOnly));
        QVERIFY(out.contains(QString::fromLatin1(QCryptographicHash::hash(sent.readAll(), QCryptographicHash::Sha256).toHex())));
        QVERIFY(out.contains(QString::fromUtf8("계산대 1")));
        // Each register's row: its label, result and time as the window shows them.
        for (int reg = 1; reg <= 32; ++reg) {
            const QString label = cell(*w, reg, RegisterTable::ColRegister);
            const QString time = cell(*w, reg, RegisterTable::ColTime);
            // Registers that failed or were never reached must have a time as well. An empty one
            // would also make the row pattern below weaker.
            QVERIFY(!time.isEmpty());
            // Reads as label, at least two spaces, state, an optional reason, then the time at the
            // end of the line. The multi-line option lets ^ and $ match at each line, and the
            // texts are escaped because labels can contain brackets.
            const QRegularExpression row("^\\s*" + QRegularExpression::escape(label) + "\\s{2,}"
                                             + QRegularExpression::escape(state(*w, reg)) + "(\\s.*)?\\s"
                                             + QRegularExpression::escape(time) + "[ \\t]*$",
                                         QRegularExpression::MultilineOption);
            QVERIFY2(row.match(out).hasMatch(),
                     qPrintable(QStringLiteral("register %1 (%2): %3, %4").arg(reg).arg(label, state(*w, reg), time)));
        }
        // Cuts the summary at its first colon: "30 OK, 2 FAIL: 4.2 s" would give "30 OK, 2 FAIL".
        // The time is left out of the comparison.
        QVERIFY(out.contains(w->summaryText().section(": ", 0, 0)));
        QVERIFY(out.contains(QDir::toNativeSeparators(shopFile)));
        delete w;
    }

    // The report alone, from facts made up here: a check (no file), and labels
    // long enough to take several pages. Each page says which of how many it
    // is, the table's head comes again on each, and every font is embedded.
    void reportLayout_data()
    {
        QTest::addColumn<bool>("check");
        QTest::addColumn<int>("labelLength");
        QTest::addColumn<int>("minPages");
        QTest::newRow("a check of 32 registers") << true << 0 << 1;
        QTest::newRow("an upload, labels of 60 characters") << false << 60 << 3;
    }
    void reportLayout()
    {
        QFETCH(bool, check);
        QFETCH(int, labelLength);
        QFETCH(int, minPages);
        const QString pdftotext = QStandardPaths::findExecutable("pdftotext");
        const QString pdffonts = QStandardPaths::findExecutable("pdffonts");
        if (pdftotext.isEmpty() || pdffonts.isEmpty())
            QSKIP("needs pdftotext and pdffonts (poppler-utils)");
        RunReport r;
        r.kind = check ? UploadKind::Scan : UploadKind::App;
        if (!check) {
            r.file = file;
            r.size = 400'000;
            r.sha256Hex = QByteArray(64, 'a');
        }
        r.started = QDateTime::currentDateTime();
        r.ended = r.started.addSecs(3);
        r.host = "pc";
        r.user = "operator";
        r.totals = "30 x, 2 y";
        const LockHolder g7holder{"qaldren-push", 123, "nobody"};
        for (int reg = 1; reg <= 32; ++reg) {
            ReportRegister g;
            g.number = reg;
            g.label = reg == 1 ? QString::fromUtf8("계산대 1") : QString(labelLength, QChar(0xAC00 + reg));
            g.result = check ? (reg % 2 ? Result::Accepts : Result::NoConnection) : reg == 2 ? Result::NoConnection : Result::Ok;
            g.seconds = reg / 10.0;
            // Two long waits among short ones: the short bars keep their scale.
            if (!check && (reg == 5 || reg == 6)) {
                g.result = Result::NoVerdict;
                g.reason = Reason::NoVerdictInTime;
                g.seconds = 300;
            }
            if (!check && reg == 7) {
                // Busy: the report names the holder, as the window's row does.
                g.result = Result::Busy;
                g.reason = Reason::RegisterBusy;
                g.holder = g7holder;
                g.seconds = -1;
            }
            r.registers.push_back(g);
        }
        const QString pdf = dir.filePath("layout.pdf");
        QString error;
        QVERIFY2(Report::write(r, pdf, &error), qPrintable(error));

        QProcess text;
        text.start(pdftotext, {"-layout", "-enc", "UTF-8", pdf, "-"});
        QVERIFY(text.waitForFinished(30000));
        QStringList pages = QString::fromUtf8(text.readAllStandardOutput()).split('\f');
        if (pages.last().trimmed().isEmpty())
            pages.removeLast();
        QVERIFY2(pages.size() >= minPages, qPrintable(QString::number(pages.size())));
        // In the operator's language (tst_several_ko: Korean), every word
        // searchable as the window shows it: no space read as U+0001.
        for (int i = 0; i < pages.size(); ++i) {
            QVERIFY2(pages[i].contains(Report::tr("Page %1 of %2").arg(i + 1).arg(pages.size())), qPrintable(pages[i]));
            if (i > 0)
                QVERIFY(QRegularExpression(RegisterTable::tr("Register") + "\\s+" + Report::tr("Result") + "\\s+"
                                           + RegisterTable::tr("Reason")).match(pages[i]).hasMatch());
        }
        const QString all = pages.join('\n');
        QVERIFY2(!all.contains(QChar(1)), qPrintable(all));
        QVERIFY(all.contains(Report::tr("QALDREN Update Report")));
        QVERIFY(all.contains(QString::fromUtf8("계산대 1")));
        QCOMPARE(all.contains("SHA-256"), !check);
        QCOMPARE(all.contains(Report::tr("check only; nothing was sent")), check);
        for (Result result : {check ? Result::Accepts : Result::Ok, Result::NoConnection})
            QVERIFY(all.contains(RegisterTable::stateText(result, Job::Phase::Done, -1, r.kind, 0)));
        QCOMPARE(all.contains("qaldren-push"), !check);
        QCOMPARE(all.contains(RegisterTable::tr("pid %1").arg(123)), !check);
        // The long waits' bars are cut, their time written over each: twice
        // in the table, twice over the chart; the scale is the short ones'.
        QCOMPARE(int(all.count(RegisterTable::durationText(300))), check ? 0 : 4);
        QCOMPARE(all.contains(RegisterTable::tr("%1 s").arg(300)), false);

        QProcess fonts;
        fonts.start(pdffonts, {pdf});
        QVERIFY(fonts.waitForFinished(30000));
        const QStringList lines = QString::fromUtf8(fonts.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).mid(2);
        QVERIFY(!lines.isEmpty());
        for (const QString& line : lines) {
            const QStringList f = line.split(' ', Qt::SkipEmptyParts);
            QVERIFY2(f.first().endsWith(Report::kFontFamily) || f.first().contains(QString(Report::kFontFamily) + "Bold"),
                     qPrintable(line));
            QVERIFY2(f.size() >= 5 && f[f.size() - 5] == "yes", qPrintable(line));   // embedded
        }
    }

    // Text another account, a register or a file sets is shown as it is,
    // never as markup, its control characters replaced: a shop file's label
    // in the table, its tooltip (a real tooltip event), the line under the
    // table and the report; a lock holder's program and account in the
    // reason and the report.
    void othersText_data()
    {
        QTest::addColumn<bool>("holder");
        QTest::newRow("a label with markup and an escape sequence") << false;
        QTest::newRow("a lock holder with markup and an escape sequence") << true;
    }
    void othersText()
    {
        QFETCH(bool, holder);
        const QString raw = QString::fromUtf8("<b>bold</b>\x1b[31m<i>x</i>\u202e");
        const QString shown = QString::fromUtf8("<b>bold</b>\uFFFD[31m<i>x</i>\uFFFD");
        QString expected;
        QPointer<SeveralRegistersDlg> w;
        if (holder) {
            expected = RegisterTable::reasonText(Result::Busy, Reason::RegisterBusy, 0, -1, 0, 1, 3,
                                                 LockHolder{raw, 42, raw});
            QCOMPARE(expected, RegisterTable::tr("%1 (%2) is uploading to this register")
                                   .arg(shown, RegisterTable::tr("pid %1").arg(42) + ", " + RegisterTable::tr("account %1").arg(shown)));
        } else {
            const QString shopFile = dir.filePath("config/qaldren-update/shop.conf");
            QDir().mkpath(QFileInfo(shopFile).path());
            writeFile(shopFile, ("3 " + raw + "\n").toUtf8());
            w = new SeveralRegistersDlg;
            QFile::remove(shopFile);
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w));
            expected = RegisterTable::tr("%1 (%2)").arg(3).arg(shown);
            QCOMPARE(cell(*w, 3, RegisterTable::ColRegister), expected);
            QVERIFY(w->findChild<QPlainTextEdit*>("detail")->toPlainText().contains(expected));
            // The cell's own tooltip, as the view shows it on a hover.
            QTableView* v = w->view();
            const QRect r = v->visualRect(w->table()->index(0, RegisterTable::ColRegister));
            QHelpEvent help(QEvent::ToolTip, r.center(), v->viewport()->mapToGlobal(r.center()));
            QApplication::sendEvent(v->viewport(), &help);
            QTRY_VERIFY(QToolTip::isVisible());
            QCOMPARE(QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText(), expected);
            QToolTip::hideText();
        }
        const QString pdftotext = QStandardPaths::findExecutable("pdftotext");
        if (pdftotext.isEmpty())
            QSKIP("needs pdftotext (poppler-utils)");
        RunReport report;
        report.kind = UploadKind::App;
        report.file = file;
        report.started = QDateTime::currentDateTime();
        report.ended = report.started.addSecs(1);
        ReportRegister g;
        g.number = 3;
        if (holder) {
            g.result = Result::Busy;
            g.reason = Reason::RegisterBusy;
            g.holder = LockHolder{raw, 42, raw};
        } else {
            g.label = raw;
            g.result = Result::Ok;
        }
        report.registers.push_back(g);
        const QString pdf = dir.filePath("others.pdf");
        QString error;
        QVERIFY2(Report::write(report, pdf, &error), qPrintable(error));
        QProcess text;
        text.start(pdftotext, {"-enc", "UTF-8", pdf, "-"});
        QVERIFY(text.waitForFinished(30000));
        QFile::remove(pdf);
        // Where the cell wraps the text, the words still read in order.
        const QString out = QString::fromUtf8(text.readAllStandardOutput()).remove(QRegularExpression("\\s"));
        QVERIFY2(out.contains("<b>bold</b>") && out.contains("[31m<i>x</i>"), qPrintable(out));
        QVERIFY(!out.contains(QChar(0x1b)) && !out.contains(QChar(0x202e)));
        delete w;
    }

    // The file rules: a refused file gets a box, and the window keeps what it had.
    void fileRules_data()
    {
        QTest::addColumn<bool>("picture");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("box");
        const auto make = [&](const QString& relative, const QByteArray& content) {
            QDir().mkpath(QFileInfo(dir.filePath(relative)).path());
            return writeFile(dir.filePath(relative), content);
        };
        const QString big = dir.filePath("big/qaldren");
        QDir().mkpath(dir.filePath("big"));
        QFile f(big);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(1) << 32))   // sparse: 4 GiB exactly
            qFatal("cannot make the 4 GiB file");
        QTest::newRow("app misnamed") << false << make("wrong/Qaldren", "x")
                                      << "The application file must be named exactly qaldren or QALDREN, not \"Qaldren\".";
        QTest::newRow("app empty") << false << make("empty/QALDREN", "")
                                   << "The application file " + dir.filePath("empty/QALDREN")
                                          + " is empty: a register would be left with no program.";
        QTest::newRow("app of 4 GiB") << false << big << "qaldren has 4 GiB or more; a register takes files under 4 GiB.";
        QTest::newRow("picture name of 20 bytes") << true << make("pictures/abcdefghijklmnop.bmp", "x")
                                                  << "The picture's name \"abcdefghijklmnop.bmp\" has 20 bytes in code page 949; at most 19 fit.";
        QTest::newRow("picture name of 20 bytes in cp949")
            << true << make(QString::fromUtf8("pictures/가나다라마바사아자.b"), "x")
            << QString::fromUtf8("The picture's name \"가나다라마바사아자.b\" has 20 bytes in code page 949; at most 19 fit.");
        QTest::newRow("picture name outside cp949")
            << true << make(QString::fromUtf8("pictures/\xF0\x9F\x98\x80.bmp"), "x")
            << QString::fromUtf8("The picture's name \"\xF0\x9F\x98\x80.bmp\" has characters outside code page 949.");
        QTest::newRow("picture of 19 bytes in cp949") << true << make(QString::fromUtf8("pictures/가나다라마바사아.b"), "x")
                                                      << QString();
    }
    void fileRules()
    {
        QFETCH(bool, picture);
        QFETCH(QString, path);
        QFETCH(QString, box);
        QPointer<SeveralRegistersDlg> w = new SeveralRegistersDlg;
        w->show();
        if (picture)
            QTest::mouseClick(toggle(w, "&Picture"), Qt::LeftButton);
        // The dialog opens where the last file was chosen (in either window),
        // else in Downloads or home: never in the working folder.
        const QString folder = platform::fileDialogFolder();
        QVERIFY(QFileInfo(folder).isDir());
        QString opened;
        ModalScript script(10000);
        script.step("file dialog", [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); },
                    [&opened](QWidget* d) { opened = static_cast<QFileDialog*>(d)->directory().absolutePath(); });
        script.chooseFile(path);
        if (!box.isEmpty())
            script.box();
        script.start();
        QTest::mouseClick(button(w, "Choose &File..."), Qt::LeftButton);
        QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
        QVERIFY(w && w->isVisible());
        QCOMPARE(opened, QFileInfo(folder).absoluteFilePath());
        QCOMPARE(platform::fileDialogFolder(), QFileInfo(path).absolutePath());
        if (box.isEmpty()) {
            QVERIFY(script.boxes.isEmpty());
            QCOMPARE(w->file(), path);
        } else {
            QCOMPARE(script.boxes.size(), 1);
            QCOMPARE(script.boxes.first().text, box);
            QCOMPARE(w->file(), QString());
        }
        delete w;
    }

    // From 800x600 up, and at twice the scale (tst_several_1024, _2x, _ko run
    // this on other screens): the whole frame within the screen's available
    // area, beside the main window where there is room, else over it; the
    // controls and the summary in view, the table scrolling.
    void fitsTheScreen_data()
    {
        QTest::addColumn<bool>("mainAtTheEdge");
        QTest::newRow("main window centred") << false;
        QTest::newRow("main window at the left edge") << true;
    }
    void fitsTheScreen()
    {
        QFETCH(bool, mainAtTheEdge);
        QaldrenUpdateDlg main;
        app.setMainWindow(&main);
        QStringList problems;
        ModalScript script(10000);
        script.onDialog(main, "main window", [&](QWidget* m) {
            const QRect area = m->screen()->availableGeometry();
            if (mainAtTheEdge)
                m->move(area.topLeft());
            QPointer<SeveralRegistersDlg> w = SeveralRegistersDlg::open(m);
            const QRect frame = w->frameGeometry();
            const QString where = QStringLiteral("%1,%2 %3x%4 on %5x%6").arg(frame.x()).arg(frame.y())
                                      .arg(frame.width()).arg(frame.height()).arg(area.width()).arg(area.height());
            qInfo("%s, least %dx%d", qPrintable(where), w->minimumSizeHint().width(), w->minimumSizeHint().height());
            if (!area.contains(frame))
                problems << "outside the screen: " + where;
            const QRect owner = m->frameGeometry();
            const int room = std::max(area.right() - owner.right(), owner.left() - area.left());
            const int frameWidth = frame.width() - w->width();
            const bool beside = room >= w->besideWidth() + frameWidth;
            if (frame.intersects(owner) == beside)
                problems << QStringLiteral("%1 the main window (%2 px beside it): %3")
                                .arg(beside ? "over" : "beside").arg(room).arg(where);
            // The room the screen has is used: every column and most reasons show.
            if (frame.width() < std::min(area.width(), w->besideWidth() + frameWidth))
                problems << QStringLiteral("%1 px wide, %2 wanted: %3").arg(frame.width()).arg(w->besideWidth()).arg(where);
            for (const char* name : {"start", "cancel", "retry", "summary", "detail"}) {
                auto* c = w->findChild<QWidget*>(name);
                const QRect r(c->mapTo(w, QPoint(0, 0)), c->size());
                if (!c->isVisible() || !w->rect().contains(r) || r.height() < c->fontMetrics().height())
                    problems << QStringLiteral("%1 not in view: %2,%3 %4x%5 in %6x%7").arg(name).arg(r.x()).arg(r.y())
                                    .arg(r.width()).arg(r.height()).arg(w->width()).arg(w->height());
            }
            // Where the screen holds the window's least size, no button is cut.
            if (area.width() >= w->minimumSizeHint().width() && area.height() >= w->minimumSizeHint().height())
                for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
                    if (b->width() < b->minimumSizeHint().width())
                        problems << QStringLiteral("%1 cut: %2 of %3 px").arg(b->text()).arg(b->width())
                                        .arg(b->minimumSizeHint().width());
            // A few rows at least, the rest a scroll away.
            QTableView* v = w->view();
            if (v->viewport()->height() < 3 * v->verticalHeader()->defaultSectionSize())
                problems << QStringLiteral("the table shows %1 px of rows").arg(v->viewport()->height());
            if (v->viewport()->height() < 32 * v->verticalHeader()->defaultSectionSize() && v->verticalScrollBar()->maximum() == 0)
                problems << "the table does not scroll";
            w->close();
            QTest::keyClick(m, Qt::Key_Escape);
        });
        script.start();
        main.DoModal();
        app.setMainWindow(nullptr);
        QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    }

    // Under a Korean locale (tst_several_ko) every text of the window and its
    // boxes is Korean: the controls, the columns, every state and reason, the
    // summary's words, a box and its button.
    void inKorean()
    {
        if (!korean())
            QSKIP("runs as tst_several_ko, under LANG=ko_KR.UTF-8");
        QPointer<SeveralRegistersDlg> w = new SeveralRegistersDlg;
        w->show();
        static const QRegularExpression hangul(QStringLiteral("[\\x{AC00}-\\x{D7A3}]"));
        QStringList english;
        auto need = [&](const QString& text, const QString& what) {
            if (!text.isEmpty() && !hangul.match(text).hasMatch())
                english << what + ": " + text;
        };
        need(w->windowTitle(), "title");
        for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
            need(b->text(), "button");
            need(b->toolTip(), "tooltip");
        }
        for (QLabel* l : w->findChildren<QLabel*>())
            need(l->text(), "label");
        need(w->findChild<QPlainTextEdit*>("detail")->toPlainText(), "the selected register's line");
        RegisterTable* t = w->table();
        for (int c = 0; c < RegisterTable::ColumnCount; ++c)
            need(t->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), "column");
        for (int r = int(Result::Pending); r <= int(Result::Accepts); ++r) {
            const auto result = Result(r);
            if (result == Result::Pending) {
                for (int p = int(Job::Phase::Queued); p < int(Job::Phase::Done); ++p)
                    need(RegisterTable::stateText(result, Job::Phase(p), 40, UploadKind::App, 2), "state");
                continue;
            }
            for (UploadKind kind : {UploadKind::App, UploadKind::Scan})
                need(RegisterTable::stateText(result, Job::Phase::Done, -1, kind, 1), "state");
            need(RegisterTable::summaryText(result, UploadKind::App), "summary");
        }
        for (int r = int(Reason::None) + 1; r <= int(Reason::StoppedAfterFile); ++r)
            need(RegisterTable::reasonText(Result::Fail, Reason(r), ECONNREFUSED, 0x16, 1000, 2), "reason");
        for (int e : {ECONNREFUSED, EHOSTUNREACH, ETIMEDOUT, ECONNRESET, EPIPE, ENOENT, EACCES, ENOSPC})
            need(RegisterTable::systemErrorText(e), "error");
        // A box of the window, and Qt's own button in it.
        QString ok;
        ModalScript script(10000);
        script.box([&](QMessageBox* mb) { ok = mb->button(QMessageBox::Ok)->text(); });
        script.start();
        QDir().mkpath(dir.filePath("ko"));
        QVERIFY(!w->chooseFile(writeFile(dir.filePath("ko/Qaldren"), "x")));
        QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
        need(script.boxes.first().text, "box");
        QCOMPARE(ok, QString::fromUtf8("확인"));
        QVERIFY2(english.isEmpty(), qPrintable(english.join('\n')));
        delete w;
    }

    // The shop's labels show whole in the Register column; the file's name
    // shows whole beside Choose File.
    void wholeLabels()
    {
        const QString shopFile = dir.filePath("config/qaldren-update/shop.conf");
        QDir().mkpath(QFileInfo(shopFile).path());
        writeFile(shopFile, QString::fromUtf8("1 계산대 1\n12 2층 창가 쪽 계산대 (주말에만)\n32 back office upstairs\n").toUtf8());
        QPointer<SeveralRegistersDlg> w = new SeveralRegistersDlg;
        QFile::remove(shopFile);
        w->show();
        QCOMPARE(w->table()->rowCount(), 3);
        QCOMPARE(cell(*w, 12, RegisterTable::ColRegister), QString::fromUtf8("12 (2층 창가 쪽 계산대 (주말에만))"));
        QAbstractItemView* v = w->view();
        auto* table = w->view();
        QVERIFY2(table->columnWidth(RegisterTable::ColRegister) >= v->sizeHintForColumn(RegisterTable::ColRegister),
                 qPrintable(QStringLiteral("%1 < %2").arg(table->columnWidth(RegisterTable::ColRegister))
                                .arg(v->sizeHintForColumn(RegisterTable::ColRegister))));

        // A path too long for its room is cut in its middle, the file's name whole.
        const QString deep = dir.filePath(QString::fromUtf8("다운로드/새 버전/2026년 12월 정기 배포/매장 배포용 최종본/qaldren"));
        QDir().mkpath(QFileInfo(deep).path());
        QVERIFY(QFile::copy(file, deep));
        QVERIFY(w->chooseFile(deep));
        QFile::remove(deep);
        auto* path = w->findChild<QLabel*>("file");
        w->resize(std::max(w->minimumSizeHint().width(), 600), w->height());
        QTRY_VERIFY2(path->text().contains(QChar(0x2026)), qPrintable(path->text()));
        QVERIFY2(path->text().endsWith("/qaldren") && path->text().startsWith(deep.left(3)), qPrintable(path->text()));
        QCOMPARE(path->toolTip(), deep);
        delete w;
    }

    // A shop file with a line that is no register is refused as qaldren-push
    // refuses it: a box naming the file and the line, and no row ticked.
    void brokenShopFile()
    {
        const QString shopFile = dir.filePath("config/qaldren-update/shop.conf");
        QDir().mkpath(QFileInfo(shopFile).path());
        writeFile(shopFile, "1 a\n33 too far\n");
        ModalScript script(10000);
        script.box();
        // Started before the window is built, as the box may appear while it is being constructed
        // or shown.
        script.start();
        QPointer<SeveralRegistersDlg> w = new SeveralRegistersDlg;
        w->show();
        QTRY_VERIFY_WITH_TIMEOUT(script.finished() || !script.failures.isEmpty(), 20000);
        QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
        QFile::remove(shopFile);
        QCOMPARE(script.boxes.size(), 1);
        const QString box = script.boxes.first().text;
        QVERIFY2(box.contains(shopFile) && box.contains(korean() ? QString::fromUtf8("2번째 줄") : QString("line 2"))
                     && box.contains("33 too far"), qPrintable(box));
        QVERIFY(w->table()->checkedRegisters().empty());
        // With its shop file refused, the window falls back to the full table of 32 rows but ticks
        // none, so a Start without a choice by the operator sends nothing.
        QCOMPARE(w->table()->rowCount(), 32);
        delete w;

        QProcess push;
        // Written again, because the copy the window read has been removed, and qaldren-push has
        // to meet the same mistake.
        writeFile(shopFile, "1 a\n33 too far\n");
        push.start(QStringLiteral(QALDREN_PUSH), {"scan"});
        QVERIFY(push.waitForFinished(30000));
        QFile::remove(shopFile);
        // A refused shop file gives exit code 2, apart from the 1 seen in other tests when a
        // register was not served.
        QCOMPARE(push.exitCode(), 2);
        const QString err = QString::fromLocal8Bit(push.readAllStandardError());
        QVERIFY2(err.contains(shopFile + ", line 2 (\"33 too far\")"), qPrintable(err));
    }

    // Retry Failed sends the failed run's own file and kind: once another
    // file or kind is chosen it is disarmed, and armed again by that file.
    void retryFailedAfterAChange()
    {
        REQUIRE_SHOP_NETWORK();
        Registers shop;
        QVERIFY(shop.start(shopArgs({}, {"--fault", "3=fail"}), 32));
        QPointer<SeveralRegistersDlg> w = window();
        select(*w, {2, 3});
        QVERIFY(runTo(*w, "&Start"));
        QCOMPARE(state(*w, 3), QString("FAIL"));
        auto* retry = w->findChild<QPushButton*>("retry");
        // The button and retryArmed() are checked together throughout, so that what the operator
        // sees cannot differ from what the window would do.
        QVERIFY(retry->isEnabled() && w->retryArmed());

        // A picture instead: nothing to retry with it.
        QTest::mouseClick(toggle(w, "&Picture"), Qt::LeftButton);
        QDir().mkpath(dir.filePath("pictures"));
        QVERIFY(w->chooseFile(writeFile(dir.filePath("pictures/COPY.BMP"), "BM")));
        QVERIFY(!retry->isEnabled() && !w->retryArmed());
        // Another application file: not the one that failed either.
        QTest::mouseClick(toggle(w, "&Application"), Qt::LeftButton);
        QDir().mkpath(dir.filePath("other"));
        QVERIFY(w->chooseFile(writeFile(dir.filePath("other/qaldren"), pattern(1000))));
        QVERIFY(!retry->isEnabled() && !w->retryArmed());
        // A click on a disabled button has no effect; running() then confirms that no upload was
        // begun with the wrong file.
        QTest::mouseClick(retry, Qt::LeftButton);
        QVERIFY(!w->running());
        // The failed run's own file: armed again, and only register 3 gets it.
        QVERIFY(w->chooseFile(file));
        QVERIFY(retry->isEnabled());
        QVERIFY(runTo(*w, "Re&try Failed"));
        QCOMPARE(state(*w, 3), QString("FAIL"));
        QCOMPARE(state(*w, 2), QString("OK"));   // not in this run: it keeps what it showed
        // Registers 2 and 3 in the first run and 3 alone in the retry. The counts by address then
        // show that register 2 was not sent to twice.
        QTRY_COMPARE_WITH_TIMEOUT(shop.events("upload").size(), 3, kSimulatorMs);
        QCOMPARE(shop.events("upload", addressOf(3)).size(), 2);
        QCOMPARE(shop.events("upload", addressOf(2)).size(), 1);
        delete w;
    }

    // A file of 1 GiB: after Start the rows of the run are cleared and the
    // summary tells how far the reading has come; Cancel calls it off at
    // once (within a chunk of the copy or the hash), and nothing is sent.
    void cancelWhileReading()
    {
        REQUIRE_SHOP_NETWORK();
        Registers shop;
        QVERIFY(shop.start(shopArgs({}), 32));
        QPointer<SeveralRegistersDlg> w = window();
        select(*w, {1, 2});
        QVERIFY(runTo(*w, "&Start"));
        QCOMPARE(state(*w, 1), QString("OK"));
        QTRY_COMPARE_WITH_TIMEOUT(shop.events("upload").size(), 2, kSimulatorMs);

        const QString big = dir.filePath("gib/qaldren");
        QDir().mkpath(QFileInfo(big).path());
        {
            QFile f(big);
            // Extended without writing data, so making it is quick, while reading it still takes
            // long enough to be cancelled.
            QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(qint64(1) << 30));
        }
        QVERIFY(w->chooseFile(big));
        select(*w, {1});
        QTest::mouseClick(button(w, "&Start"), Qt::LeftButton);
        // The run counts as under way while the file is still being read, before any connection is
        // made.
        QVERIFY(w->running());
        QCOMPARE(state(*w, 1), QString());            // this run's row, cleared
        QCOMPARE(state(*w, 2), QString("OK"));        // not in this run
        static const QRegularExpression reading("^Reading qaldren\\.\\.\\. ([0-9]+)%$");
        // Waits for at least 1%, so that Cancel falls into the reading and not just before it
        // begins.
        QTRY_VERIFY_WITH_TIMEOUT(reading.match(w->summaryText()).hasMatch()
                                     && reading.match(w->summaryText()).captured(1).toInt() > 0, 30000);
        QSignalSpy finished(w.data(), &SeveralRegistersDlg::runFinished);
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(button(w, "&Cancel"), Qt::LeftButton);
        // The end is waited for here, unlike in cancelDuringRun: the reader stops at its next
        // chunk, and its end arrives through the event loop.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        qInfo("reading called off after %lld ms", clock.elapsed());
        QCOMPARE(w->summaryText(), QString("Cancelled before anything was sent"));
        QVERIFY(!w->running());
        QVERIFY(deliverUntilIdle());
        // The two uploads of the first run, and none for the large file.
        QCOMPARE(shop.events("upload").size(), 2);
        QFile::remove(big);
        delete w;
    }

    // Not a check: with QALDREN_SCREENSHOT naming a PNG (under xvfb-run, in
    // the shop network) saves the whole screen part-way through a real run
    // of the window opened from the main window's menu, the silent
    // register's row selected.
    void screenshot()
    {
        const QString out = qEnvironmentVariable("QALDREN_SCREENSHOT");
        const QString report = qEnvironmentVariable("QALDREN_REPORT");
        if (out.isEmpty())
            QSKIP("QALDREN_SCREENSHOT names the picture to save");
        REQUIRE_SHOP_NETWORK();
        const QString shopFile = dir.filePath("config/qaldren-update/shop.conf");
        QDir().mkpath(QFileInfo(shopFile).path());
        QByteArray conf;
        for (int reg = 1; reg <= 32; ++reg)
            conf += reg <= 4 ? QStringLiteral("%1 %2 %1\n").arg(reg).arg(QString::fromUtf8("계산대")).toUtf8()
                             : reg == 5 ? QByteArray("5 office upstairs\n") : QByteArray::number(reg) + "\n";
        writeFile(shopFile, conf);
        const auto removeShop = qScopeGuard([&] { QFile::remove(shopFile); });
        // What an earlier run left: most registers hold last week's
        // application, register 10 may be writing its flash.
        QByteArray earlier;
        const QDateTime lastWeek = QDateTime::currentDateTime().addDays(-8);
        for (int reg = 1; reg <= 24; ++reg)
            earlier += recordLine(reg, "OK", "verdict", sha("last week's application"), 398'112, lastWeek.addSecs(reg * 7));
        earlier += recordLine(10, "VERDICT UNKNOWN", "closed-after-file", sha("yesterday's application"), 399'872,
                              lastWeek.addDays(7));
        QDir().mkpath(QFileInfo(record).path());
        writeFile(record, earlier);
        QStringList extra{"--fault", "3=fail", "--fault", "5=silent"};
        for (int reg = 14; reg <= 32; ++reg)
            extra << "--read-rate" << QStringLiteral("%1=%2").arg(reg).arg(20000 + 4000 * reg);
        Registers shop;
        QVERIFY(shop.start(shopArgs({12}, extra), 31));
        // A long path, so that its cut shows.
        const QString deep = dir.filePath(QString::fromUtf8("다운로드/새 버전/2026년 12월/매장 배포용/qaldren"));
        QDir().mkpath(QFileInfo(deep).path());
        QFile::copy(file, deep);

        QaldrenUpdateDlg main;
        app.setMainWindow(&main);
        bool saved = false;
        ModalScript script(120000);
        script.onDialog(main, "main window", [&](QWidget* m) {
            QPointer<SeveralRegistersDlg> w = SeveralRegistersDlg::open(m);
            w->baseSettings().verdictTimeoutMs = report.isEmpty() ? 120000 : 30000;
            w->baseSettings().connectTimeoutMs = 3000;
            if (!w->chooseFile(deep))
                return;
            w->findChild<QPushButton*>("start")->click();
            RegisterTable* t = w->table();
            auto count = [&](int from, int to) {
                int n = 0;
                for (int row = 0; row < t->rowCount(); ++row) {
                    const int pc = t->data(t->index(row, RegisterTable::ColProgress), RegisterTable::ProgressRole).toInt();
                    n += pc >= from && pc <= to;
                }
                return n;
            };
            w->view()->setCurrentIndex(t->index(t->rowOf(5), RegisterTable::ColRegister));
            if (QTest::qWaitFor([&] {
                    return count(100, 100) >= 10 && count(30, 99) >= 8
                        && !t->data(t->index(t->rowOf(12), RegisterTable::ColReason), Qt::DisplayRole).toString().isEmpty()
                        && !t->data(t->index(t->rowOf(5), RegisterTable::ColReason), Qt::DisplayRole).toString().isEmpty();
                }, 60000))
                saved = m->screen()->grabWindow(0).save(out);
            // With QALDREN_REPORT naming a PDF, the run goes on to its end and its report is saved there.
            if (!report.isEmpty() && QTest::qWaitFor([&] { return !w->running(); }, 120000))
                saved = saved && w->saveReport(report);
            w->findChild<QPushButton*>("cancel")->click();
            delete w;
            QTest::keyClick(m, Qt::Key_Escape);
        });
        script.start();
        main.DoModal();
        app.setMainWindow(nullptr);
        QFile::remove(deep);
        QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
        QVERIFY(saved);
    }

    // Shift+F10, then U, in the main window opens the window, which becomes
    // the active window beside the main window (the step waits for that).
    void fromTheSystemMenu()
    {
        QaldrenUpdateDlg main;
        app.setMainWindow(&main);
        QStringList entries, texts;
        QString ok;
        QPointer<SeveralRegistersDlg> several;
        bool usable = false;
        ModalScript script(10000);
        script.onDialog(main, "main window", [&](QWidget* w) {
            for (const platform::Menu::Item& i : main.GetSystemMenu(false)->items())
                entries << ((i.flags & platform::MF_SEPARATOR) ? QString("-") : i.text);
            // The main window's own texts and boxes, the same in every locale.
            texts << w->windowTitle();
            for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
                texts << b->text();
            texts.sort();
            platform::showMessageBox("APP Upgrade OK", platform::BoxIcon::None);
            QTest::keyClick(w, Qt::Key_F10, Qt::ShiftModifier);
        });
        int boxWidth = 0, captionWidth = 0;
        script.box([&](QMessageBox* mb) {
            ok = mb->button(QMessageBox::Ok)->text();
            boxWidth = mb->width();
            captionWidth = mb->fontMetrics().horizontalAdvance(mb->windowTitle());
        });
        script.step("system menu", [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); },
                    [](QWidget* menu) { QTest::keyClick(menu, Qt::Key_U); });
        script.step("the several-registers window",
                    [&]() -> QWidget* {
                        for (QWidget* t : QApplication::topLevelWidgets())
                            if (auto* s = qobject_cast<SeveralRegistersDlg*>(t); s && s->isActiveWindow())
                                return s;
                        return nullptr;
                    },
                    [&](QWidget* s) {
                        // Active beside the modal main window: it takes the operator's input.
                        several = static_cast<SeveralRegistersDlg*>(s);
                        usable = !several->running() && several->table()->checkedRegisters().size() == 32;
                        s->close();
                    });
        script.onDialog(main, "main window again", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
        script.start();
        main.DoModal();
        QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
        // The entry that opens the several-registers window speaks the
        // operator's language, and so do the window system's own texts: the
        // menu's Close and the box's button. The caption has room to show whole.
        QCOMPARE(entries, (QStringList{korean() ? QString::fromUtf8("닫기\tAlt+F4") : QString("Close\tAlt+F4"), "-",
                                       korean() ? QString::fromUtf8("여러 포스 업데이트(&U)...")
                                                : QString("Update Several Registers(&U)..."),
                                       "-", QString::fromUtf8("QaldrenUpdate 정보(&A)...")}));
        QCOMPARE(texts, (QStringList{"Application Upgrade", "EXIT", "Picture Upload", "QALDREN UPDATE PROGRAM",
                                     "TARGET REGISTER #1"}));
        QCOMPARE(ok, korean() ? QString::fromUtf8("확인") : QString("OK"));
        QVERIFY2(boxWidth > captionWidth * 2, qPrintable(QStringLiteral("%1 px for a caption of %2").arg(boxWidth).arg(captionWidth)));
        QVERIFY(usable);
        QVERIFY(several.isNull());
    }
};

// Makes the GUI application object first and the test object after it, so the window code in the
// test has its QApplication. The moc output is included below because the class is declared in
// this source file and not in a header.
QTEST_MAIN(TestSeveral)
#include "tst_several.moc"
