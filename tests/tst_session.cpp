// Uploads end to end, through the real main window, its buttons and its
// dialogs, to the register simulator at 192.168.0.11 in the private shop
// network: what the register receives, what the operator sees, and how every
// way of ending leaves the session.
#include "TestFiles.h"
#include "MainWindowUpload.h"
#include "ModalScript.h"
#include "QaldrenUpdate.h"
#include "QaldrenUpdateDlg.h"
#include "Account.h"
#include "RecordLog.h"
#include "ShopNetwork.h"
#include "Simulator.h"
#include "resource.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <cerrno>
#include <dlfcn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

// This executable stands in for the system's flock(): while the switch is on,
// locking is not to be had at all, as on some network shares.
static bool g_noLocks = false;

extern "C" int flock(int fd, int operation)
{
    using Fn = int (*)(int, int);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "flock"));
    if (g_noLocks) {
        errno = ENOLCK;
        return -1;
    }
    return real(fd, operation);
}

namespace {

// What one run of the main window showed.
struct Seen {
    QStringList texts;        // message boxes, in order
    QStringList titles;
    int endCode = 0;
    int barPosAtVerdict = -1;
    int barUpperAtVerdict = -1;
    bool barFullAtVerdict = false;
    int barPosAfter = -1;
    int repaints = -1;
    int totalBlocks = 0;
    int modeAfter = -1;
    bool socketOpenAfter = true;
    QString sentSha;          // the session's SHA-256 of what it sent, for the record
    qint64 sentBytes = -1;
    QStringList failures;
};



} // namespace

class TestSession : public MainWindowUploadTest {
    Q_OBJECT

    Simulator* sim = nullptr;

    QString makeFile(const QString& name, const QByteArray& content)
    {
        return writeFile(files->filePath(name), content);
    }

    bool startRegister(const QString& fault = "none", const QStringList& more = {})
    {
        sim = new Simulator;
        return sim->start(QStringList{"--listen", "192.168.0.11", "--store", store->path(), "--fault", fault} + more);
    }

    // Presses the upload button, picks `path` in the file dialog, answers the
    // boxes that come, then ends with EXIT unless the window closed itself.
    // `middle` runs on the main window once the session has gone idle again.
    Seen upload(int button, const QString& path, int boxes, bool cancelDialog = false,
                std::function<void(QaldrenUpdateDlg&)> whileOpen = {})
    {
        QaldrenUpdateDlg dlg;
        Seen seen;
        ProgressBar& bar = button == BTN_APP_UPGRADE ? dlg.m_prgApp : dlg.m_prgPicture;
        ModalScript script;
        script.click(dlg, button)
            .chooseFile(path, cancelDialog);
        if (whileOpen)
            script.onDialog(dlg, "session under way", [&](QWidget*) { whileOpen(dlg); });
        for (int i = 0; i < boxes; ++i) {
            script.box([&](QMessageBox*) {
                if (seen.barPosAtVerdict >= 0)
                    return;
                seen.barPosAtVerdict = bar.GetPos();
                seen.barUpperAtVerdict = bar.upper();
                auto* w = static_cast<widgets::ProgressWidget*>(bar.widget());
                seen.barFullAtVerdict = w->filledWidth() == w->width() - 4;
                seen.repaints = w->repaints();
                seen.totalBlocks = w->totalBlocks();
            });
        }
        script.onDialog(dlg, "main window at the end", [&](QWidget*) {
            QTRY_COMPARE_WITH_TIMEOUT(dlg.m_nMode, int(MODE_IDLE), 30000);
            seen.barPosAfter = bar.GetPos();
            seen.modeAfter = dlg.m_nMode;
            seen.socketOpenAfter = dlg.m_socket.IsOpen();
            seen.sentSha = QString::fromLatin1(dlg.SentSha256Hex());
            seen.sentBytes = qint64(dlg.m_hashSent.sent());
            QTest::mouseClick(dlg.GetDlgItem(IDOK)->widget(), Qt::LeftButton);
        });
        script.start();
        seen.endCode = dlg.DoModal();
        for (const SeenBox& b : script.boxes) {
            seen.texts << b.text;
            seen.titles << b.title;
        }
        seen.failures = script.failures;
        if (!script.finished() && seen.failures.isEmpty())
            seen.failures << "left at: " + script.pending();
        return seen;
    }

private slots:
    void cleanup()
    {
        delete sim;
        sim = nullptr;
        MainWindowUploadTest::cleanup();
    }

    // The last line of the record this account's uploads go to.
    static QJsonObject lastRecordLine()
    {
        QFile f(RecordLog::defaultPath());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
        return QJsonDocument::fromJson(lines.last()).object();
    }

    void applicationUpgrade_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("button");
        for (qint64 size : {1, 1023, 1024, 1500, 1 << 20})
            QTest::newRow(qPrintable(QString::number(size) + " bytes")) << size << int(BTN_APP_UPGRADE);
        QTest::newRow("just over 64 MiB") << qint64(64 << 20) + 1024 + 5 << int(BTN_APP_UPGRADE);
        // An empty application is refused (refusedBeforeAnythingOpens); an
        // empty picture goes as the 0x22 alone.
        QTest::newRow("empty picture") << qint64(0) << int(BTN_PICTURE_UPLOAD);
    }
    void applicationUpgrade()
    {
        QFETCH(qint64, size);
        QFETCH(int, button);
        const bool app = button == BTN_APP_UPGRADE;
        QVERIFY(startRegister());
        const QByteArray content = pattern(size);
        const Seen seen = upload(button, makeFile(app ? "qaldren" : "EMPTY.BMP", content), 1);
        QVERIFY2(seen.failures.isEmpty(), qPrintable(seen.failures.join('\n')));
        QCOMPARE(seen.texts, QStringList{app ? "APP Upgrade OK" : "Image File upload OK"});
        QCOMPARE(seen.titles, QStringList{"tst_session"});
        QVERIFY(seen.barFullAtVerdict);
        if (size < (64 << 20)) {
            // The exact range and positions: every read counts, the empty last one too.
            QCOMPARE(seen.barUpperAtVerdict, int(size / 1024));
            QCOMPARE(seen.barPosAtVerdict, int((size + 1023) / 1024) + 1);
        } else {
            QVERIFY(seen.barUpperAtVerdict > 0 && seen.barUpperAtVerdict <= 0xFFFF);
        }
        // The bar repaints when what it shows changes, not once per block.
        QVERIFY2(seen.repaints <= seen.totalBlocks + 1, qPrintable(QString::number(seen.repaints)));
        if (size >= (1 << 20))   // it advanced block by block on the way
            QCOMPARE(seen.repaints, seen.totalBlocks);
        QCOMPARE(seen.barPosAfter, 0);
        QVERIFY(!seen.socketOpenAfter);
        QCOMPARE(seen.sentBytes, size);
        QCOMPARE(seen.sentSha, sha(content));

        const QJsonObject line = sim->nextLine();
        QCOMPARE(line.value("kind").toString(), QString(app ? "app" : "picture"));
        QCOMPARE(line.value("length").toDouble(), double(size));
        QCOMPARE(line.value("received").toDouble(), double(size));
        QCOMPARE(line.value("sha256").toString(), sha(content));
        QCOMPARE(line.value("faults").toArray().size(), 0);
        if (size > 0)
            QVERIFY(line.value("pause_ms").toDouble() >= 500);
        QCOMPARE(line.value("verdict").toString(), QString(app ? "0x15" : "0x17"));
        // The record every front end reads: this upload's result, and who wrote it.
        const QJsonObject mark = lastRecordLine();
        QCOMPARE(mark.value("type").toString(), "result");
        QCOMPARE(mark.value("result").toString(), "OK");
        QCOMPARE(mark.value("sha256").toString(), sha(content));
        QCOMPARE(mark.value("name").toString(), app ? "qaldren" : "EMPTY.BMP");
        QCOMPARE(qint64(mark.value("pid").toDouble()), QCoreApplication::applicationPid());
        QCOMPARE(mark.value("user").toString(), accountName(::geteuid()));
    }

    void pictureNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("19 bytes") << "ABCDEFGHIJKLMNO.BMP" << true;
        QTest::newRow("20 bytes") << "ABCDEFGHIJKLMNOP.BMP" << false;
    }
    void pictureNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        QVERIFY(startRegister());
        const QByteArray content = pattern(5000);
        const Seen seen = upload(BTN_PICTURE_UPLOAD, makeFile(name, content), 1);
        QVERIFY2(seen.failures.isEmpty(), qPrintable(seen.failures.join('\n')));
        if (!accepted) {
            QCOMPARE(seen.texts, QStringList{"Image file name length < 20"});
            QCOMPARE(seen.endCode, IDOK);
            delete sim;   // nothing ever reached the register
            sim = nullptr;
            return;
        }
        QCOMPARE(seen.texts, QStringList{"Image File upload OK"});
        const QJsonObject line = sim->nextLine();
        QCOMPARE(line.value("name").toString(), name);
        QCOMPARE(line.value("sha256").toString(), sha(content));
        QFile stored(store->filePath("192.168.0.11/pictures/" + name));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), content);
    }

    void refusedBeforeAnythingOpens_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("Qaldren") << "Qaldren" << QByteArray("x") << false << QStringList{"Please select QALDREN program"};
        QTest::newRow("qaldren.bin") << "qaldren.bin" << QByteArray("x") << false
                                     << QStringList{"Please select QALDREN program"};
        QTest::newRow("cancelled dialog") << "qaldren" << QByteArray("x") << true << QStringList{};
        // A register given an empty program would be left with none; nothing
        // listens here, so a connection attempt would end the program.
        QTest::newRow("empty application") << "qaldren" << QByteArray() << false
                                           << QStringList{"The application file is empty."};
    }
    void refusedBeforeAnythingOpens()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, cancel);
        QFETCH(QStringList, texts);
        const QString path = makeFile(name, content);
        const Seen seen = upload(BTN_APP_UPGRADE, path, texts.size(), cancel);
        QVERIFY2(seen.failures.isEmpty(), qPrintable(seen.failures.join('\n')));
        QCOMPARE(seen.texts, texts);
        QCOMPARE(seen.endCode, IDOK);   // by EXIT: the window stayed
        QCOMPARE(seen.modeAfter, int(MODE_IDLE));
        // Nobody holds the file.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(::flock(f.handle(), LOCK_EX | LOCK_NB), 0);
    }

    // The request has 32 bits for the length: such a file is refused before
    // anything is sent, and the window stays open.
    void aFileOf4GiBIsRefusedBeforeConnecting()
    {
        QVERIFY(startRegister());
        QFile big(files->filePath("qaldren"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(qint64(1) << 32));   // sparse: costs no disk
        big.close();
        const Seen refused = upload(BTN_APP_UPGRADE, big.fileName(), 1);
        QVERIFY2(refused.failures.isEmpty(), qPrintable(refused.failures.join('\n')));
        QCOMPARE(refused.texts, QStringList{"File size must be < 4GB"});
        QCOMPARE(refused.modeAfter, int(MODE_IDLE));
        // The register's first connection is the next upload's.
        const QByteArray small = pattern(10);
        const Seen next = upload(BTN_PICTURE_UPLOAD, makeFile("SMALL.BMP", small), 1);
        QCOMPARE(next.texts, QStringList{"Image File upload OK"});
        QCOMPARE(sim->nextLine().value("sha256").toString(), sha(small));
    }

    void failuresThatCloseTheWindow_data()
    {
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<bool>("heldElsewhere");
        QTest::addColumn<QString>("text");
        QTest::newRow("missing file") << false << false << "File Open Error";
        QTest::newRow("a FIFO") << false << false << "File Open Error";
        QTest::newRow("held by another program") << true << true << "File Open Error";
        QTest::newRow("nothing listening") << true << false << "QALDREN CONNECT FAIL! Program exit.";
    }
    void failuresThatCloseTheWindow()
    {
        QFETCH(bool, fileExists);
        QFETCH(bool, heldElsewhere);
        QFETCH(QString, text);
        const QString path = fileExists ? makeFile("qaldren", "x") : files->filePath("qaldren");
        // Opening a FIFO would wait for a writer for ever.
        if (QByteArray(QTest::currentDataTag()) == "a FIFO")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        QFile holder(path);
        if (heldElsewhere)
            QVERIFY(holder.open(QIODevice::ReadOnly) && ::flock(holder.handle(), LOCK_EX | LOCK_NB) == 0);
        QaldrenUpdateDlg dlg;
        ModalScript script;
        script.click(dlg, BTN_APP_UPGRADE)
            .chooseFile(path)
            .box();
        script.start();
        QCOMPARE(dlg.DoModal(), IDOK);   // closed by the failure, not by EXIT
        QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
        QCOMPARE(script.boxes.size(), 1);
        QCOMPARE(script.boxes[0].text, text);
        QCOMPARE(script.boxes[0].icon, QMessageBox::NoIcon);
    }

    // How the register behaves, and what the operator sees for it.
    void registerBehaviour_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("button");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("copies");   // files the register took in full
        const int app = BTN_APP_UPGRADE, pic = BTN_PICTURE_UPLOAD;
        QTest::newRow("application FAIL") << "fail" << app << QStringList{"App Upgrade FAIL"} << 1;
        QTest::newRow("picture FAIL") << "fail" << pic << QStringList{"Image File upload FAIL"} << 1;
        QTest::newRow("verdict of the other kind") << "other-verdict" << app << QStringList{"Image File upload OK"} << 1;
        QTest::newRow("verdict without asking") << "verdict-first" << app << QStringList{"APP Upgrade OK"} << 0;
        QTest::newRow("0x13 ignored") << "code-13" << app << QStringList{"APP Upgrade OK"} << 1;
        QTest::newRow("0x14 ignored") << "code-14" << app << QStringList{"APP Upgrade OK"} << 1;
        QTest::newRow("0x00 ignored") << "code-00" << app << QStringList{"APP Upgrade OK"} << 1;
        QTest::newRow("0xFF ignored") << "code-ff" << pic << QStringList{"Image File upload OK"} << 1;
        // Only the verdict: with the ask split too, its second byte can come
        // in one read with the verdict's first, and the tool, acting on the
        // first byte of each read, would miss the verdict.
        QTest::newRow("verdict split into bytes") << "split-verdict" << app << QStringList{"APP Upgrade OK"} << 1;
        QTest::newRow("two replies in one segment") << "two-in-one" << app << QStringList{"APP Upgrade OK"} << 1;
        QTest::newRow("send code twice") << "ask-twice" << app << QStringList{"APP Upgrade OK"} << 2;
        QTest::newRow("send code of the kind not open") << "other-send-code" << app << QStringList{"APP Upgrade OK"} << 1;
        QTest::newRow("close while the verdict box is open") << "close-after-verdict" << app
                                                             << QStringList{"APP Upgrade OK"} << 1;
        QTest::newRow("close while awaiting a reply") << "close-after-request" << app << QStringList{} << 0;
        QTest::newRow("close in the middle of the data") << "close-mid-data" << app << QStringList{} << 0;
        // Regressions: the verdict was lost when the send that failed after
        // the register's close ended the session; a close consumed by the
        // stream's wait left the session open for ever.
        QTest::newRow("verdict mid-stream, then close") << "verdict-mid-stream" << app
                                                      << QStringList{"App Upgrade FAIL"} << 0;
        QTest::newRow("close while the stream waits, no verdict") << "close-near-end" << pic << QStringList{} << 1;
    }
    void registerBehaviour()
    {
        QFETCH(QString, fault);
        QFETCH(int, button);
        QFETCH(QStringList, texts);
        QFETCH(int, copies);
        QVERIFY(startRegister(fault));
        // Big enough that the stream still waits for room when the register acts.
        const bool midStream = fault == "close-mid-data" || fault == "verdict-mid-stream" || fault == "close-near-end";
        const QByteArray content = pattern(midStream ? 32 << 20 : 3000);
        const Seen seen = upload(button, makeFile(button == BTN_APP_UPGRADE ? "qaldren" : "LOGO.BMP", content), texts.size());
        QVERIFY2(seen.failures.isEmpty(), qPrintable(seen.failures.join('\n')));
        QCOMPARE(seen.texts, texts);
        QCOMPARE(seen.barPosAfter, 0);
        QCOMPARE(seen.modeAfter, int(MODE_IDLE));
        QVERIFY(!seen.socketOpenAfter);
        // What the session reports as sent is what went out: the file's
        // first bytes, all of them where the register took it in full.
        QCOMPARE(seen.sentSha, sha(content.left(seen.sentBytes)));
        if (copies > 0)
            QCOMPARE(seen.sentBytes, content.size());
        if (fault == "verdict-first")
            QCOMPARE(seen.sentBytes, qint64(0));
        const QJsonObject line = sim->nextLine();
        if (copies > 0) {
            QCOMPARE(line.value("faults").toArray().size(), 0);
            QCOMPARE(line.value("sha256").toString(), sha(content));
        } else {
            QVERIFY(!line.contains("sha256"));
        }
    }

    // Where locking is not to be had at all, the upload is refused, saying
    // why: another account's upload to the register could be under way
    // unseen. The next upload, with locks, goes through.
    void aFileIsRefusedWhereLockingIsUnavailable()
    {
        QVERIFY(startRegister());
        const QByteArray content = pattern(3000);
        const QString path = makeFile("qaldren", content);
        g_noLocks = true;
        const Seen refused = upload(BTN_APP_UPGRADE, path, 1);
        g_noLocks = false;
        QVERIFY2(refused.failures.isEmpty(), qPrintable(refused.failures.join('\n')));
        QCOMPARE(refused.texts, QStringList{"Register 1 cannot be reserved for this upload "
                                            "(/run/lock/qaldren-update/register-1.lock: No locks available). "
                                            "Nothing was sent."});
        QVERIFY(!refused.socketOpenAfter);
        const Seen seen = upload(BTN_APP_UPGRADE, path, 1);
        QCOMPARE(seen.texts, QStringList{"APP Upgrade OK"});
        // The register's first connection is the second upload's.
        const QJsonObject line = sim->nextLine();
        QCOMPARE(line.value("sha256").toString(), sha(content));
        QCOMPARE(line.value("length").toInt(), 3000);
    }

    // The record cannot be written (its folder is a file): nothing is sent,
    // as a register whose start the record lacks could later be taken for
    // one not flashing, and the box says why.
    void aRecordThatCannotBeWrittenStopsTheUpload()
    {
        QVERIFY(startRegister());
        const QString path = makeFile("qaldren", pattern(3000));
        const QString blocker = makeFile("state", "not a folder");
        const QByteArray state = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QFile::encodeName(blocker));
        const Seen seen = upload(BTN_APP_UPGRADE, path, 1);
        qputenv("XDG_STATE_HOME", state);
        QVERIFY2(seen.failures.isEmpty(), qPrintable(seen.failures.join('\n')));
        QCOMPARE(seen.texts, QStringList{"The record " + blocker + "/qaldren-update/record.jsonl could not be written "
                                         "(Not a directory). Nothing was sent to register 1."});
        // The register never saw a connection: the next one it logs is a later upload's.
        const Seen next = upload(BTN_APP_UPGRADE, path, 1);
        QCOMPARE(next.texts, QStringList{"APP Upgrade OK"});
        const QJsonObject line = sim->nextLine();
        QCOMPARE(line.value("received").toInt(), 3000);
        QCOMPARE(line.value("verdict").toString(), "0x15");
    }

    // The register takes exactly the announced length as the file: one that
    // changed size between the request and the register's ask is not sent,
    // the connection is reset, and the operator is told.
    void aFileThatChangedSizeIsNotSent_data()
    {
        QTest::addColumn<qint64>("newSize");
        QTest::newRow("grown") << qint64(5000);
        QTest::newRow("shrunk") << qint64(1000);
    }
    void aFileThatChangedSizeIsNotSent()
    {
        QFETCH(qint64, newSize);
        // The register thinks for 3 s before it asks; the window is back
        // within milliseconds of the request, and the step checks it was.
        QVERIFY(startRegister("none", {"--reply-delay-ms", "3000"}));
        const QString path = makeFile("qaldren", pattern(3000));
        const Seen seen = upload(BTN_APP_UPGRADE, path, 1, false, [&](QaldrenUpdateDlg& dlg) {
            // The request is out and nothing has been streamed yet.
            QVERIFY(dlg.m_nMode == MODE_APP && dlg.m_prgApp.GetPos() == 0);
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite) && f.resize(newSize));
        });
        QVERIFY2(seen.failures.isEmpty(), qPrintable(seen.failures.join('\n')));
        QCOMPARE(seen.texts, QStringList{"The file changed while it was being sent. The register did not get it."});
        QCOMPARE(seen.barPosAfter, 0);
        QVERIFY(!seen.socketOpenAfter);
        const QJsonObject line = sim->nextLine();
        QCOMPARE(line.value("length").toInt(), 3000);
        QCOMPARE(line.value("received").toInt(), 0);
        QVERIFY(line.value("faults").toArray().contains("short-data"));
        QVERIFY(!line.contains("verdict"));
    }

    void theVerdictBoxLetsTheRegistersCloseEndTheSession()
    {
        QVERIFY(startRegister("close-after-verdict"));
        int modeWhileBoxOpen = -1;
        int barWhileBoxOpen = -1;
        QaldrenUpdateDlg dlg;
        ModalScript script;
        script.click(dlg, BTN_APP_UPGRADE)
            .chooseFile(makeFile("qaldren", pattern(2048)))
            .box([&](QMessageBox*) {
                QTRY_COMPARE(dlg.m_nMode, int(MODE_IDLE));   // EndSession ran inside the box
                modeWhileBoxOpen = dlg.m_nMode;
                barWhileBoxOpen = dlg.m_prgApp.GetPos();
            })
            .onDialog(dlg, "main window again",
                [&](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
        script.start();
        dlg.DoModal();
        QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
        QCOMPARE(modeWhileBoxOpen, int(MODE_IDLE));
        QCOMPARE(barWhileBoxOpen, 0);
        QCOMPARE(script.boxes.size(), 1);
    }

    // While a session is open, neither a second upload nor a new target is
    // taken: the verdict belongs to the register the file went to.
    void refusedWhileASessionIsOpen_data()
    {
        QTest::addColumn<int>("button");
        QTest::newRow("second upload") << int(BTN_PICTURE_UPLOAD);
        QTest::newRow("TARGET") << int(BTN_TARGET_REGISTER);
    }
    void refusedWhileASessionIsOpen()
    {
        QFETCH(int, button);
        QVERIFY(startRegister("silent"));
        bool stillOpen = false;
        int mode = -1;
        QaldrenUpdateDlg dlg;
        ModalScript script;
        script.click(dlg, BTN_APP_UPGRADE)
            .chooseFile(makeFile("qaldren", pattern(100)))
            .click(dlg, button, "session under way")
            .box()
            .onDialog(dlg, "main window again", [&](QWidget*) {
                stillOpen = dlg.m_socket.IsOpen() && dlg.m_fileApp.IsOpen() && !dlg.m_filePicture.IsOpen();
                mode = dlg.m_nMode;
                QTest::mouseClick(dlg.GetDlgItem(IDOK)->widget(), Qt::LeftButton);
            });
        script.start();
        dlg.DoModal();
        QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
        QCOMPARE(script.boxes.size(), 1);
        QCOMPARE(script.boxes[0].text, QString("Upload in progress. Please wait"));
        QVERIFY(stillOpen);
        QCOMPARE(mode, int(MODE_APP));
        QCOMPARE(dlg.m_nRegister, 1);
        QCOMPARE(dlg.m_strAddress, std::string("192.168.0.11"));
    }

    void theChosenRegisterReceivesTheUpload()
    {
        sim = new Simulator;
        QVERIFY(sim->start({"--listen", "192.168.0.11", "--listen", "192.168.0.17", "--store", store->path()}, 2));
        const QByteArray content = pattern(4000);
        const QString path = makeFile("qaldren", content);
        QaldrenUpdateDlg dlg;
        app.setMainWindow(&dlg);
        ModalScript script;
        script.click(dlg, BTN_TARGET_REGISTER)
            .step("register dialog", [] { return QApplication::activeModalWidget() != nullptr
                                                 && QApplication::activeModalWidget()->windowTitle() == "Input Register #"
                                             ? QApplication::activeModalWidget() : nullptr; },
                  [](QWidget* w) {
                      auto* edit = w->findChild<QLineEdit*>();
                      edit->selectAll();
                      edit->insert("7");
                      QTest::keyClick(edit, Qt::Key_Return);
                  })
            .click(dlg, BTN_APP_UPGRADE, "main window again")
            .chooseFile(path)
            .box()
            .onDialog(dlg, "end", [&](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
        script.start();
        dlg.DoModal();
        QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
        QCOMPARE(script.boxes.size(), 1);
        QCOMPARE(script.boxes[0].text, QString("APP Upgrade OK"));
        const QJsonObject line = sim->nextLine();
        QCOMPARE(line.value("address").toString(), QString("192.168.0.17"));
        QCOMPARE(line.value("sha256").toString(), sha(content));
        QVERIFY(!QFile::exists(store->filePath("192.168.0.11/app/qaldren")));
        QVERIFY(QFile::exists(store->filePath("192.168.0.17/app/qaldren")));
    }

    // The About box runs its own loop: the register's replies still reach the
    // session, and its verdict box opens on top.
    void anUploadCarriesOnWhileTheAboutBoxIsOpen()
    {
        QVERIFY(startRegister("none", {"--reply-delay-ms", "300"}));
        QaldrenUpdateDlg dlg;
        app.setMainWindow(&dlg);
        auto about = []() -> QWidget* {
            QWidget* w = QApplication::activeModalWidget();
            return w && w->windowTitle() == QString("QaldrenUpdate 정보") ? w : nullptr;
        };
        int modeAfterVerdict = -1;
        ModalScript script;
        script.click(dlg, BTN_APP_UPGRADE)
            .chooseFile(makeFile("qaldren", pattern(3000)))
            .onDialog(dlg, "session under way", [&](QWidget*) { dlg.SendMessage(WM_SYSCOMMAND, CMD_ABOUT, 0); })
            .box()
            .step("About box again", about, [&](QWidget* w) {
                modeAfterVerdict = dlg.m_nMode;
                QTest::keyClick(w, Qt::Key_Escape);
            })
            .onDialog(dlg, "end", [&](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
        script.start();
        dlg.DoModal();
        QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
        QCOMPARE(script.boxes.size(), 1);
        QCOMPARE(script.boxes[0].text, QString("APP Upgrade OK"));
        QCOMPARE(modeAfterVerdict, int(MODE_IDLE));
        QCOMPARE(sim->nextLine().value("verdict").toString(), QString("0x15"));
    }

    void closingTheWindowDuringAnUploadClosesFileAndConnection()
    {
        QVERIFY(startRegister("silent"));
        const QString path = makeFile("qaldren", pattern(100));
        {
            QaldrenUpdateDlg dlg;
            ModalScript script;
            script.click(dlg, BTN_APP_UPGRADE)
                .chooseFile(path)
                .onDialog(dlg, "session under way", [&](QWidget* w) {
                    QVERIFY(dlg.m_nMode == MODE_APP);
                    w->close();
                });
            script.start();
            QCOMPARE(dlg.DoModal(), IDCANCEL);
            QVERIFY(script.boxes.isEmpty());
        }
        // The register sees the connection end; the file is free again.
        const QJsonObject line = sim->nextLine();
        QCOMPARE(line.value("length").toInt(), 100);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(::flock(f.handle(), LOCK_EX | LOCK_NB), 0);
    }
};

QTEST_MAIN(TestSession)
#include "tst_session.moc"
