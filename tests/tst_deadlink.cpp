// A register whose cable is pulled: mid-stream and while its verdict is
// awaited. Runs in a linked shop (tools/shop-net --linked): the tool on one
// end of a veth pair, the register simulator in its own namespace on the
// other, and the register's end taken down when the simulator says the upload
// has got that far.
#include "ChildOutput.h"
#include "TestFiles.h"
#include "ModalScript.h"
#include "QaldrenUpdate.h"
#include "QaldrenUpdateDlg.h"
#include "UpdateProtocol.h"
#include "ShopNetwork.h"
#include "resource.h"

#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
using Clock = std::chrono::steady_clock;

namespace {

bool ipInRegisters(const QStringList& args)
{
    QProcess ip;
    ip.start("ip", QStringList{"-n", registerNetns()} + args);
    return ip.waitForFinished(30000) && ip.exitCode() == 0;
}

// The simulator in the registers' namespace, read by a thread of its own: the
// tool's thread is stuck in its blocking Send exactly when the cable must go.
std::unique_ptr<WatchedRegister> remoteRegister()
{
    return std::make_unique<WatchedRegister>(
        std::vector<std::string>{"ip", "netns", "exec", registerNetns().toStdString(), QALDREN_REGISTER});
}

void cutTheCable()
{
    const std::string cmd = "ip -n " + registerNetns().toStdString() + " link set reg0 down";
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "could not take the register's link down\n");
}

// When the cable was pulled, once it has been; set by the simulator's reader.
struct Cut {
    std::atomic<bool> done = false;
    Clock::time_point at;   // written before `done` is set
    std::optional<Clock::time_point> when() const { return done ? std::optional(at) : std::nullopt; }
};

// Once the cable is back, the shop PC must learn the register's address
// again before a connection can get through: wait until one does.
bool registerAnswers()
{
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end) {
        const int fd = connectToRegisterOne(UPDATE_PORT);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace

class TestDeadLink : public QObject {
    Q_OBJECT

    QaldrenUpdateApp app;
    QTemporaryDir files;

    // An application file in a folder of its own.
    QString makeFile(const QString& folder, const QByteArray& content)
    {
        QDir(files.path()).mkpath(folder);
        return writeFile(files.filePath(folder + "/qaldren"), content);
    }

private slots:
    void initTestCase()
    {
        REQUIRE_LINKED_SHOP();
        QVERIFY(socketStartup());
    }
    void cleanup()
    {
        ipInRegisters({"link", "set", "reg0", "up"});
    }

    // From the moment the cable goes, the window must take input again within
    // the bound, with no verdict box and the bar back at 0, and the next
    // upload to a live register must work.
    void aPulledCableEndsTheSession_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("cutWhen");
        QTest::addColumn<qint64>("size");
        // A register reading at 2 MB/s is 4 s into a 16 MiB stream at its middle.
        QTest::newRow("mid-stream") << "none" << "\"midway\"" << qint64(16);
        // The register stops reading at the middle: its window closes, so
        // the tool holds the rest back and the link is idle when it dies.
        QTest::newRow("mid-stream, window closed") << "pause-read" << "\"midway\"" << qint64(16);
        QTest::newRow("awaiting the verdict") << "no-verdict" << "\"data-complete\"" << qint64(1);
    }
    void aPulledCableEndsTheSession()
    {
        QFETCH(QString, fault);
        QFETCH(QString, cutWhen);
        QFETCH(qint64, size);
        const QString path = makeFile("big", pattern(size << 20));
        Cut cut;
        auto dead = remoteRegister();
        QVERIFY(dead->start({"--listen", "192.168.0.11", "--announce", "--fault", fault, "--read-rate", "2000000"},
                            cutWhen.toUtf8(), [&cut] {
                                cutTheCable();
                                cut.at = Clock::now();
                                cut.done = true;
                            }));

        QaldrenUpdateDlg dlg;
        app.setMainWindow(&dlg);
        std::optional<Clock::time_point> usableAt, cutAt;
        int barAfter = -1;
        bool socketOpenAfter = true;
        int boxesAtEnd = -1;
        ModalScript script(180000);
        script.click(dlg, BTN_APP_UPGRADE)
            .chooseFile(path)
            // The window is back once its loop runs with the session over.
            .step("main window, session ended by the dead link", [&]() -> QWidget* {
                return ModalScript::topIs(dlg.window()) && cut.when() && dlg.m_nMode == MODE_IDLE ? dlg.window()
                                                                                                     : nullptr;
            }, [&](QWidget*) {
                usableAt = Clock::now();
                cutAt = cut.when();
                barAfter = dlg.m_prgApp.GetPos();
                socketOpenAfter = dlg.m_socket.IsOpen();
                boxesAtEnd = int(script.boxes.size());
                // The cable back in, and a live register in the dead one's place.
                dead->stop();
                QVERIFY(ipInRegisters({"link", "set", "reg0", "up"}));
                dead = remoteRegister();
                QVERIFY(dead->start({"--listen", "192.168.0.11"}));
                QVERIFY(registerAnswers());
                QTest::mouseClick(dlg.GetDlgItem(BTN_APP_UPGRADE)->widget(), Qt::LeftButton);
            })
            .chooseFile(makeFile("next", pattern(5000)))
            .box()
            .onDialog(dlg, "end", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
        script.start();
        dlg.DoModal();
        QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
        QVERIFY(usableAt && cutAt);
        const double seconds = std::chrono::duration<double>(*usableAt - *cutAt).count();
        qInfo("usable again %.1f s after the cable was pulled", seconds);
        // The bound is the behaviour: without the dead-link settings the
        // system retransmits for about 15 minutes mid-stream, and the window
        // waits for a verdict for ever; with them it is over in 30 to 45 s.
        // Twice that leaves room for a loaded machine.
        constexpr double kUsableWithinS = 90;
        QVERIFY2(seconds <= kUsableWithinS, qPrintable(QString::number(seconds)));
        QCOMPARE(boxesAtEnd, 0);
        QCOMPARE(barAfter, 0);
        QVERIFY(!socketOpenAfter);
        QCOMPARE(script.boxes.size(), 1);
        QCOMPARE(script.boxes[0].text, QString("APP Upgrade OK"));
    }
};

QTEST_MAIN(TestDeadLink)
#include "tst_deadlink.moc"
