// The main window disturbed while it uploads: the file changed under it, a
// second uploader for the same register, the window uncovered mid-stream.
// Through the real window, to the simulator at 192.168.0.11 in the private
// shop network (tools/shop-net). Mid-stream moments come from the
// simulator's own --announce lines, read by a thread of the test: the
// window's thread is then inside its blocking Send.
#include "ChildOutput.h"
#include "TestFiles.h"
#include "MainWindowUpload.h"
#include "ModalScript.h"
#include "QaldrenUpdate.h"
#include "QaldrenUpdateDlg.h"
#include "RegisterLock.h"
#include "ShopNetwork.h"
#include "resource.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>

#include <pwd.h>
#include <unistd.h>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef QALDREN_REGISTER
#error "QALDREN_REGISTER must name the simulator executable"
#endif

using namespace platform;

namespace {

const QString kChanged = QStringLiteral("The file changed while it was being sent. The register did not get it.");

// A window that paints itself whole at every expose, and counts the paints
// that came while a blocking socket call waited. (A widget's expose is
// answered from its backing store, without a paint event.)
class PaintProbe : public QRasterWindow {
public:
    std::atomic<int> paintsDuringWait = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkCyan);
        if (blockingCallUnderWay())
            ++paintsDuringWait;
    }
};

// A file the window cannot have sent whole while the register, holding at
// its midway, reads nothing: half of it is more than the register's small
// receive buffer and the most this system lets a send buffer grow to.
qint64 outrunsTheBuffers()
{
    QFile f("/proc/sys/net/ipv4/tcp_wmem");
    qint64 sendMax = 4 << 20;
    if (f.open(QIODevice::ReadOnly))
        sendMax = std::max(sendMax, f.readAll().simplified().split(' ').value(2).toLongLong());
    return std::max<qint64>(32 << 20, 4 * sendMax) / 1024 * 1024;
}

const QStringList kHeldMidway{"--announce", "--hold-midway", "--receive-buffer", "65536"};

} // namespace

class TestDisturbance : public MainWindowUploadTest {
    Q_OBJECT

    QStringList registerArgs(const QStringList& more = {})
    {
        return QStringList{"--listen", "192.168.0.11", "--store", store->path()} + more;
    }

    // One upload through the window: the texts of the boxes answered, then EXIT.
    static QStringList upload(QaldrenUpdateDlg& dlg, const QString& path, int boxes, int button = BTN_APP_UPGRADE)
    {
        ModalScript script;
        script.click(dlg, button).chooseFile(path);
        return runToExit(dlg, script, boxes,
                         [&dlg] { QTRY_COMPARE_WITH_TIMEOUT(dlg.m_nMode, int(MODE_IDLE), 30000); });
    }

private slots:
    // The file changes once the register has half of it. The register reads
    // nothing more until the change is made, and the connection holds far
    // less than half of the file, so the window is still reading it then.
    void theFileChangesMidStream_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("registerHasIt");
        QTest::newRow("grows after the announced length") << "append" << QStringList{"APP Upgrade OK"} << true;
        QTest::newRow("truncated") << "truncate" << QStringList{kChanged} << false;
        QTest::newRow("overwritten in place, same size") << "overwrite" << QStringList{kChanged} << false;
        // Written to, so read again before the last piece, but still the same.
        QTest::newRow("rewritten in place with the same bytes") << "rewrite" << QStringList{"APP Upgrade OK"} << true;
    }
    void theFileChangesMidStream()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, texts);
        QFETCH(bool, registerHasIt);
        const qint64 size = outrunsTheBuffers();   // a multiple of 1024: the last read once found the growth
        const QByteArray content = pattern(size);
        const QString path = writeFile(files->filePath("qaldren"), content);
        WatchedRegister reg{{QALDREN_REGISTER}};
        QVERIFY(reg.start(registerArgs(kHeldMidway), "\"midway\"", [&] {
            QFile f(path);
            if (change == "append") {
                f.open(QIODevice::Append);
                f.write(QByteArray(5000, 'A'));
            } else if (change == "truncate") {
                f.resize(size / 2 + 4096);
            } else if (change == "rewrite") {
                f.open(QIODevice::ReadWrite);
                f.write(content.left(4096));
            } else {
                f.open(QIODevice::ReadWrite);   // the part already sent
                f.write(QByteArray(4096, 'O'));
            }
            f.close();
            reg.release();
        }));
        QaldrenUpdateDlg dlg;
        QCOMPARE(upload(dlg, path, 1), texts);
        QVERIFY(!dlg.m_socket.IsOpen() && !dlg.m_fileApp.IsOpen());
        // The session's SHA-256 is of the bytes that went out, as long as
        // the file, read again once the stream was over, still held them.
        const QString sent = QString::fromLatin1(dlg.SentSha256Hex());
        QCOMPARE(dlg.m_hashSent.sent() == std::uint64_t(size), registerHasIt);
        if (change == "overwrite")
            QCOMPARE(sent, QString());
        else if (change == "truncate")   // bytes sent may lie past the cut
            QVERIFY(sent.isEmpty() || sent == sha(content.left(qsizetype(dlg.m_hashSent.sent()))));
        else
            QCOMPARE(sent, sha(content.left(qsizetype(dlg.m_hashSent.sent()))));
        const QJsonObject line = reg.line("upload");
        QCOMPARE(line.value("length").toDouble(), double(size));
        if (registerHasIt) {
            QCOMPARE(line.value("sha256").toString(), sha(content));
            QCOMPARE(line.value("verdict").toString(), QString("0x15"));
            return;
        }
        // Reset short of the length: the register stored nothing, said nothing.
        QVERIFY(line.value("received").toDouble() < double(size));
        QVERIFY(line.value("faults").toArray().contains("short-data"));
        QVERIFY(!line.contains("verdict"));
        QVERIFY(!QFile::exists(store->filePath("192.168.0.11/app/qaldren")));
    }

    // A second uploader for the register is refused, naming it, before it
    // opens a connection; the first carries on. The first is another window,
    // or another program holding the register's lock (flock(1) standing in
    // for qaldren-push).
    void aSecondUploaderIsRefused_data()
    {
        QTest::addColumn<bool>("otherProgram");
        QTest::newRow("another window") << false;
        QTest::newRow("another program") << true;
    }
    void aSecondUploaderIsRefused()
    {
        QFETCH(bool, otherProgram);
        const QByteArray content = pattern(3000);
        const QString path = writeFile(files->filePath("qaldren"), content);
        // The box names the holder: this test's own process for a window of
        // its own, else flock(1), read from the system's table of locks.
        auto refusedBy = [](const QString& program, qint64 pid) {
            return QStringList{QString("Register 1 is being updated by another program (%1, pid %2, account %3). "
                                       "Try again when it has finished.")
                                   .arg(program).arg(pid).arg(QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name))};
        };
        QStringList refused = refusedBy(QString::fromLocal8Bit(program_invocation_short_name), QCoreApplication::applicationPid());
        WatchedRegister reg{{QALDREN_REGISTER}};
        QVERIFY(reg.start(registerArgs({"--fault", otherProgram ? "none" : "silent"})));
        bool secondConnected = true;
        QDir(files->path()).mkdir("other");   // each window sends a file of its own
        const QString otherPath = writeFile(files->filePath("other/qaldren"), pattern(2000));
        auto second = [&] {
            QaldrenUpdateDlg dlg;
            const QStringList texts = upload(dlg, otherPath, 1);
            secondConnected = dlg.m_socket.IsOpen();
            return texts;
        };

        if (otherProgram) {
            if (QStandardPaths::findExecutable("flock").isEmpty())
                QSKIP("needs flock(1) from util-linux");
            RegisterLock folder;   // makes the lock's folder
            QCOMPARE(folder.tryAcquire(1), RegisterLock::Outcome::Held);
            folder.release();
            QProcess holder;
            holder.start("flock", {"--nonblock", RegisterLock::directory() + "/register-1.lock",
                                   "sh", "-c", "echo held; exec cat"});
            QVERIFY(holder.waitForReadyRead(30000) && holder.readLine() == "held\n");
            refused = refusedBy("flock", holder.processId());
            QCOMPARE(second(), refused);
            holder.closeWriteChannel();
            QVERIFY(holder.waitForFinished(30000));
            // Free again: the next upload is the register's first connection.
            QaldrenUpdateDlg next;
            QCOMPARE(upload(next, path, 1), QStringList{"APP Upgrade OK"});
            QCOMPARE(reg.line("upload").value("sha256").toString(), sha(content));
        } else {
            QStringList secondTexts;
            bool firstGoesOn = false;
            {
                QaldrenUpdateDlg first;
                ModalScript script;
                script.click(first, BTN_APP_UPGRADE).chooseFile(path).onDialog(first, "first session open", [&](QWidget*) {
                    secondTexts = second();   // a window of its own, while the first's session is open
                    firstGoesOn = first.m_nMode == MODE_APP && first.m_socket.IsOpen();
                    QTest::mouseClick(first.GetDlgItem(IDOK)->widget(), Qt::LeftButton);
                });
                script.start();
                first.DoModal();
                QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
            }
            QCOMPARE(secondTexts, refused);
            QVERIFY(firstGoesOn);
            QCOMPARE(reg.line("upload").value("length").toInt(), 3000);   // the first's connection
            RegisterLock after;   // the closed window let go of the register
            QCOMPARE(after.tryAcquire(1), RegisterLock::Outcome::Held);
        }
        QVERIFY(!secondConnected);
        QCOMPARE(reg.count("upload"), 1);
    }

    // A link planted in the lock's place is not followed, and the upload is
    // refused before any connection (a connection would end in a box of its
    // own), saying why.
    void aLockThatCannotBeTakenRefuses()
    {
        const QString path = writeFile(files->filePath("qaldren"), pattern(3000));
        RegisterLock folder;   // makes the lock's folder
        QCOMPARE(folder.tryAcquire(2), RegisterLock::Outcome::Held);
        folder.release();
        const QByteArray lock = QFile::encodeName(RegisterLock::path(1));
        ::unlink(lock.constData());
        const QString target = files->filePath("made-through-the-link");
        QVERIFY(::symlink(QFile::encodeName(target).constData(), lock.constData()) == 0);
        QaldrenUpdateDlg dlg;
        QCOMPARE(upload(dlg, path, 1),
                 QStringList{"Register 1 cannot be reserved for this upload (/run/lock/qaldren-update/register-1.lock: "
                             "Too many levels of symbolic links). Nothing was sent."});
        QVERIFY(!dlg.m_socket.IsOpen());
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(::unlink(lock.constData()) == 0);
    }

    // The close box (or Alt+F4) while the stream waits in a blocking Send: the
    // window system's request runs no command during the wait; the window
    // closes once the stream has returned, and the register got it whole.
    void aCloseDuringTheStreamWaitsForTheStream()
    {
        constexpr qint64 size = 32 << 20;   // far more than the connection holds: Send waits
        const QString path = writeFile(files->filePath("qaldren"), pattern(size));
        WatchedRegister reg{{QALDREN_REGISTER}};
        QVERIFY(reg.start(registerArgs({"--read-rate", QString::number(16 << 20), "--fault", "no-verdict"})));
        bool asked = false, streamWentOn = false;
        {
            QaldrenUpdateDlg dlg;
            QTimer closer;
            closer.setInterval(1);
            connect(&closer, &QTimer::timeout, [&] {
                if (!blockingCallUnderWay() || dlg.m_nMode != MODE_APP)
                    return;
                closer.stop();
                asked = true;
                dlg.window()->close();
                streamWentOn = !dlg.isEnding() && dlg.m_nMode == MODE_APP && dlg.m_socket.IsOpen();
            });
            ModalScript script;
            script.click(dlg, BTN_APP_UPGRADE).chooseFile(path);
            script.start();
            closer.start();
            QCOMPARE(dlg.DoModal(), IDCANCEL);   // the close box's own ending, once the stream was over
            QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
            QVERIFY(asked);
            QVERIFY(streamWentOn);
        }   // the window object goes, and the connection with it
        QCOMPARE(reg.line("upload").value("received").toDouble(), double(size));
    }

    // A register that is alive keeps its upload however long it stops
    // reading mid-stream, although a dead link is given
    // up in 30 s: the window never queues more than the register's open
    // window, so data never waits behind a closed one.
    void aSlowOrPausedRegisterIsNeverGivenUp_data()
    {
        QTest::addColumn<QStringList>("behaviour");
        QTest::addColumn<qint64>("size");
        // 40 s without a read at the middle: the rest waits on a closed window.
        // (A register reading steadily at 30 KB/s was never cut here: the
        // engine's rows in tst_push cover it.)
        QTest::newRow("stops reading for 40 s")
            << QStringList{"--fault", "pause-read", "--pause-ms", "40000", "--read-rate", "1000000"} << qint64(4 << 20);
    }
    void aSlowOrPausedRegisterIsNeverGivenUp()
    {
        if (qEnvironmentVariableIsEmpty("QALDREN_LONG_ROWS"))
            QSKIP("about 43 s of a paused register: runs as tst_disturbance_slow, beside the rest of the suite");
        QFETCH(QStringList, behaviour);
        QFETCH(qint64, size);
        const QString path = writeFile(files->filePath("qaldren"), pattern(size));
        WatchedRegister reg{{QALDREN_REGISTER}};
        QVERIFY(reg.start(registerArgs(behaviour)));
        QaldrenUpdateDlg dlg;
        ModalScript script(180000);
        script.click(dlg, BTN_APP_UPGRADE).chooseFile(path);
        const QStringList texts =
            runToExit(dlg, script, 1, [&dlg] { QTRY_COMPARE_WITH_TIMEOUT(dlg.m_nMode, int(MODE_IDLE), 30000); });
        QCOMPARE(texts, QStringList{"APP Upgrade OK"});
        QCOMPARE(reg.line("upload").value("received").toDouble(), double(size));
    }

    // While the stream waits in a blocking Send, the window system still gets
    // its paints: a window uncovered mid-stream repaints at once. Needs a
    // real window system (xvfb-run) and xdotool to uncover it from outside.
    void aWindowRepaintsDuringABlockingSend()
    {
        if (QGuiApplication::platformName() != "xcb")
            QSKIP("needs an X server: run it through xvfb-run");
        if (QStandardPaths::findExecutable("xdotool").isEmpty())
            QSKIP("needs xdotool");
        PaintProbe probe, cover;
        probe.setGeometry(40, 40, 120, 80);
        cover.setGeometry(30, 30, 140, 100);
        probe.show();
        cover.show();
        QVERIFY(QTest::qWaitForWindowExposed(&cover));
        const QString coverId = QString::number(cover.winId());

        const QString path = writeFile(files->filePath("qaldren"), pattern(outrunsTheBuffers()));
        WatchedRegister reg{{QALDREN_REGISTER}};
        QVERIFY(reg.start(registerArgs(kHeldMidway), "\"midway\"", [&] {
            QProcess::execute("xdotool", {"windowunmap", "--sync", coverId});
            // The window stays in its blocking send until the register reads
            // on: hold it there until the uncovered window has painted.
            const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (probe.paintsDuringWait == 0 && std::chrono::steady_clock::now() < bound)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            reg.release();
        }));
        QaldrenUpdateDlg dlg;
        QCOMPARE(upload(dlg, path, 1), QStringList{"APP Upgrade OK"});
        QVERIFY2(probe.paintsDuringWait > 0, "no paint while the stream waited");
    }
};

QTEST_MAIN(TestDisturbance)
#include "tst_disturbance.moc"
