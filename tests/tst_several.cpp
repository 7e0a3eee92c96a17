// The several-registers window end to end: the real window, offscreen,
// against the register simulator playing a shop of 32 registers with faults
// in the private shop network; and the record it shares with qaldren-push.
#include "EventLoop.h"
#include "ModalScript.h"
#include "QaldrenUpdate.h"
#include "QaldrenUpdateDlg.h"
#include "RegisterTable.h"
#include "SeveralRegistersDlg.h"
#include "ShopNetwork.h"
#include "ShopRegisters.h"
#include "TestFiles.h"

#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QProcess>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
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
    QStringList args{"--announce"};
    for (int reg = 1; reg <= 32; ++reg)
        if (!off.count(reg))
            args << "--listen" << addressOf(reg);
    return args + extra;
}

QPushButton* button(QWidget* w, const QString& text)
{
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    qFatal("no button %s", qPrintable(text));
}

QAbstractButton* toggle(QWidget* w, const QString& text)
{
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        if (b->text() == text)
            return b;
    qFatal("no check box %s", qPrintable(text));
}

QString cell(SeveralRegistersDlg& w, int reg, int column)
{
    RegisterTable* t = w.table();
    return t->data(t->index(t->rowOf(reg), column), Qt::DisplayRole).toString();
}

QString state(SeveralRegistersDlg& w, int reg)
{
    return cell(w, reg, RegisterTable::ColState);
}

// Each register's last "result" line in a record.
std::map<int, QJsonObject> recordResults(const QString& path)
{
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

} // namespace

class TestSeveral : public QObject {
    Q_OBJECT

    QaldrenUpdateApp app;
    QTemporaryDir dir;
    QString file;   // the application every test sends
    QString record;

    // A fresh window with short time-outs, the file chosen, every register selected.
    SeveralRegistersDlg* window(int jobs = 32)
    {
        auto* w = new SeveralRegistersDlg;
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
    static void select(SeveralRegistersDlg& w, const std::set<int>& regs)
    {
        QTest::mouseClick(button(&w, "Select &None"), Qt::LeftButton);
        for (int r : regs)
            w.table()->setChecked(r, true);
    }
    static bool runTo(SeveralRegistersDlg& w, const QString& buttonText, int timeoutMs = 60000)
    {
        QSignalSpy finished(&w, &SeveralRegistersDlg::runFinished);
        QTest::mouseClick(button(&w, buttonText), Qt::LeftButton);
        return QTest::qWaitFor([&] { return finished.count() == 1; }, timeoutMs);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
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
        QVERIFY(QRegularExpression("^25 OK, 2 FAIL, 1 no connection, 1 link lost, 2 no verdict, "
                                   "1 sent, verdict unknown: \\d+\\.\\d s$").match(w->summaryText()).hasMatch());

        // The record holds every register's result, as qaldren-push names it.
        const auto results = recordResults(record);
        QCOMPARE(int(results.size()), 32);
        QCOMPARE(results.at(9).value("result").toString(), "VERDICT UNKNOWN");
        QCOMPARE(results.at(1).value("result").toString(), "OK");

        // Register 9 had the whole file and may be writing it: neither front end
        // sends to it again unless the operator asks for it by name.
        std::set<int> retry = failed;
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

        // Retry Failed sends to those again (the window's record still says they failed).
        QVERIFY(runTo(*w, "Re&try Failed"));
        for (int reg = 1; reg <= 32; ++reg)
            QCOMPARE(state(*w, reg), reg == 9 ? QString("sent, verdict unknown") : QString("OK"));
        QVERIFY(w->summaryText().startsWith(QStringLiteral("%1 OK: ").arg(retry.size())));
        delete w;
    }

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
        QCOMPARE(shop.events("upload").size(), 1);
        delete w;
    }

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
        QTRY_COMPARE_WITH_TIMEOUT(shop.events("upload").size(), 2 + 1 + 3, kSimulatorMs);
        delete w;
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
        QTRY_VERIFY(state(*w, 1).startsWith("sending"));
        QString question;
        ModalScript script(10000);
        script.step("question", [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); },
                    [&](QWidget* box) {
                        auto* mb = static_cast<QMessageBox*>(box);
                        question = mb->text();
                        mb->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
                    });
        script.start();
        w->close();
        QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
        QCOMPARE(question, QString("Uploads are under way. Cancel them and close the window?"));
        if (yes) {
            QTRY_VERIFY(w.isNull());
            const auto results = recordResults(record);
            QCOMPARE(int(results.size()), 2);
            QCOMPARE(results.at(1).value("result").toString(), "INTERRUPTED");
        } else {
            QVERIFY(w && w->isVisible() && w->running());
            QTest::mouseClick(button(w, "&Cancel"), Qt::LeftButton);
            delete w;
        }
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
        ModalScript script(10000);
        script.chooseFile(path);
        if (!box.isEmpty())
            script.box();
        script.start();
        QTest::mouseClick(button(w, "Choose &File..."), Qt::LeftButton);
        QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
        QVERIFY(w && w->isVisible());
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

    // Shift+F10, then U, in the main window opens the window, which becomes
    // the active window beside the main window (the step waits for that).
    void fromTheSystemMenu()
    {
        QaldrenUpdateDlg main;
        app.setMainWindow(&main);
        QStringList entries;
        QPointer<SeveralRegistersDlg> several;
        bool usable = false;
        ModalScript script(10000);
        script.onDialog(main, "main window", [&](QWidget* w) {
            for (const platform::Menu::Item& i : main.GetSystemMenu(false)->items())
                entries << ((i.flags & platform::MF_SEPARATOR) ? QString("-") : i.text);
            QTest::keyClick(w, Qt::Key_F10, Qt::ShiftModifier);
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
        QCOMPARE(entries, (QStringList{"Close\tAlt+F4", "-", "Update Several Registers(&U)...", "-",
                                       QString::fromUtf8("QaldrenUpdate 정보(&A)...")}));
        QVERIFY(usable);
        QVERIFY(several.isNull());
    }
};

QTEST_MAIN(TestSeveral)
#include "tst_several.moc"
