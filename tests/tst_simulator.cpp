// The register simulator against a scripted client over real TCP: it must
// notice every way a client can break the protocol, and store safely.
#include "TestFiles.h"
#include "RegisterClient.h"
#include "Simulator.h"
#include "UpdateProtocol.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Client = RegisterClient;

} // namespace

class TestSimulator : public QObject {
    Q_OBJECT

    QTemporaryDir* storeDir = nullptr;
    Simulator* sim = nullptr;

private slots:
    void init()
    {
        storeDir = new QTemporaryDir;
        QVERIFY(storeDir->isValid());
        sim = new Simulator;
        QVERIFY(sim->start({"--port", "0", "--store", storeDir->path(), "--fault", "close-after-verdict"}));
    }
    void cleanup()
    {
        delete sim;
        delete storeDir;
    }

    // How the client behaves after the send code, and what the register must make of it.
    void upload_data()
    {
        QTest::addColumn<QByteArray>("name");   // empty: application
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("startByte");
        QTest::addColumn<int>("pauseMs");
        QTest::addColumn<int>("sent");          // data bytes actually sent
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("verdict");       // -1: none, the client is gone
        QTest::newRow("correct application") << QByteArray() << 1500 << true << 500 << 1500 << QString() << 0x15;
        QTest::newRow("correct empty file") << QByteArray() << 0 << true << 0 << 0 << QString() << 0x15;
        QTest::newRow("correct picture") << QByteArray("LOGO.BMP") << 5000 << true << 500 << 5000 << QString() << 0x17;
        QTest::newRow("pause too short") << QByteArray() << 1500 << true << 0 << 1500 << "short-pause" << 0x16;
        QTest::newRow("no 0x22") << QByteArray() << 1500 << false << 500 << 1500 << "missing-data-start" << -1;
        QTest::newRow("short data") << QByteArray() << 1500 << true << 500 << 1000 << "short-data" << -1;
        QTest::newRow("hostile name") << QByteArray("../x") << 10 << true << 500 << 10 << "unsafe-name" << 0x18;
        QTest::newRow("separator name") << QByteArray("a/b") << 10 << true << 500 << 10 << "unsafe-name" << 0x18;
    }
    void upload()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, length);
        QFETCH(bool, startByte);
        QFETCH(int, pauseMs);
        QFETCH(int, sent);
        QFETCH(QString, fault);
        QFETCH(int, verdict);
        QTemporaryDir& store = *storeDir;
        const QByteArray data = pattern(length);
        const bool app = name.isEmpty();
        {
            Client c(sim->port());
            c.sendRequest(app ? UpdateRequest::forApp(quint32(length))
                              : UpdateRequest::forPicture(quint32(length), name.toStdString()));
            QCOMPARE(c.reply(), app ? 0x11 : 0x12);
            if (startByte)
                c.send(QByteArray(1, char(DATA_START)));
            Client::protocolPause(pauseMs);
            c.send(data.left(sent));
            if (verdict >= 0)
                QCOMPARE(c.reply(), verdict);
        }
        const QJsonObject line = sim->nextLine();
        QCOMPARE(line.value("length").toInt(), length);
        QCOMPARE(faultsOf(line), fault.isEmpty() ? QStringList() : QStringList{fault});
        if (fault.isEmpty()) {
            QCOMPARE(line.value("sha256").toString(), sha(data));
            QVERIFY(length == 0 || line.value("pause_ms").toDouble() >= 500);
            QFile stored(store.filePath(QStringLiteral("127.0.0.1/") + (app ? "app/qaldren" : "pictures/" + name)));
            QCOMPARE(line.value("stored").toString(), stored.fileName());
            QVERIFY(stored.open(QIODevice::ReadOnly));
            QCOMPARE(stored.readAll(), data);
        }
        // Nothing outside the register's folder, and no half-written file inside.
        const QStringList top = QDir(store.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QVERIFY(top.isEmpty() || top == QStringList{"127.0.0.1"});
        QDirIterator it(store.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext())
            files << it.next();
        QCOMPARE(files, fault.isEmpty() ? QStringList{line.value("stored").toString()} : QStringList());
    }

    // The register's own ways to end an upload early or not at all. The client
    // sends `first` data bytes, sees what the register does, then sends the rest.
    void modes_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("app");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("code");       // reply expected after `first`; -1: none
        QTest::addColumn<bool>("closes");    // the register closes (FIN) after `first`
        QTest::addColumn<int>("received");   // what the register says it read
        QTest::newRow("verdict mid-stream, application") << "verdict-mid-stream" << true << 10000 << 5000 << 0x16
                                                         << true << 5000;
        QTest::newRow("verdict mid-stream, picture") << "verdict-mid-stream" << false << 10001 << 5001 << 0x18
                                                     << true << 5001;
        QTest::newRow("close mid-data") << "close-mid-data" << true << 3000 << 1500 << -1 << true << 1500;
        // FIN once 4 KiB are left, no verdict; the rest is still read.
        QTest::newRow("close near the end") << "close-near-end" << true << 20000 << 20000 - 4096 << -1 << true
                                            << 20000;
        QTest::newRow("close near the end, small file") << "close-near-end" << false << 3000 << 1500 << -1 << true
                                                        << 3000;
        QTest::newRow("no verdict") << "no-verdict" << true << 3000 << 3000 << -1 << false << 3000;
    }
    void modes()
    {
        QFETCH(QString, fault);
        QFETCH(bool, app);
        QFETCH(int, length);
        QFETCH(int, first);
        QFETCH(int, code);
        QFETCH(bool, closes);
        QFETCH(int, received);
        Simulator s;
        QVERIFY(s.start({"--port", "0", "--fault", fault, "--announce"}));
        const QByteArray data = pattern(length);
        Client c(s.port());
        c.sendRequest(app ? UpdateRequest::forApp(quint32(length)) : UpdateRequest::forPicture(quint32(length), "A.BMP"));
        QCOMPARE(c.reply(), app ? 0x11 : 0x12);
        c.send(QByteArray(1, char(DATA_START)));
        Client::protocolPause();
        c.send(data.left(first));

        QJsonObject l = s.nextLine();
        QCOMPARE(l.value("event").toString(), QString("midway"));
        QCOMPARE(l.value("received").toInt(), length - length / 2);
        if (code >= 0)
            QCOMPARE(c.reply(), code);
        if (closes) {
            QVERIFY(c.atEnd());
        } else {
            // The register has the whole file and stays silent: nothing came.
            l = s.nextLine();
            QCOMPARE(l.value("event").toString(), QString("data-complete"));
            QVERIFY(!c.anythingArrived());
        }
        c.send(data.mid(first));   // a half-closed register still reads
        if (received == length && closes) {
            l = s.nextLine();
            QCOMPARE(l.value("event").toString(), QString("data-complete"));
            QCOMPARE(l.value("received").toInt(), length);
        }
        c.close();
        const QJsonObject line = s.nextLine();
        QCOMPARE(line.value("event").toString(), QString("upload"));
        QCOMPARE(line.value("received").toInt(), received);
        QCOMPARE(line.value("verdict").toString(), code >= 0 ? QString::asprintf("0x%02X", code) : QString());
        QCOMPARE(line.contains("sha256"), received == length);
        if (received == length)
            QCOMPARE(line.value("sha256").toString(), sha(data));
        QCOMPARE(faultsOf(line), QStringList());
    }

    // The pause is judged from when the bytes arrived, not from when the
    // register got round to reading them. Here it reads the 0x22 late: the
    // client sends it on the first byte of a split send code, while the
    // register still waits to send the second. Each connection is new to the
    // kernel's arrival stamping, where the shortfall came from.
    void aCorrectPauseIsNeverJudgedShort()
    {
        Simulator s;
        QVERIFY(s.start({"--port", "0", "--fault", "split", "--delay-ms", "200"}));
        const QByteArray data = pattern(2000);
        for (int round = 0; round < 3; ++round) {
            Client c(s.port());
            c.sendRequest(UpdateRequest::forApp(quint32(data.size())));
            QCOMPARE(c.read(1), QByteArray(1, char(RPL_SEND_APP)));
            const auto beforeStart = std::chrono::system_clock::now();
            c.send(QByteArray(1, char(DATA_START)));
            const auto afterStart = std::chrono::system_clock::now();
            Client::protocolPause();
            const auto beforeData = std::chrono::system_clock::now();
            c.send(data);
            const auto afterData = std::chrono::system_clock::now();
            QCOMPARE(c.read(3).right(2).at(0), char(RPL_APP_OK));   // the send code's second byte, then the verdict
            c.close();
            const QJsonObject line = s.nextLine();
            QCOMPARE(faultsOf(line), QStringList());
            QVERIFY(line.value("pause_from_arrivals").toBool());
            // Between the client's own two sends, and not shorter than the
            // silence it kept between them. On loopback the kernel stamps a
            // segment's arrival inside the sender's send call, on the same
            // clock as the stamps taken here, so load cannot move it out of
            // these bounds; the 2 ms are only to spare.
            const double pause = line.value("pause_ms").toDouble();
            const double kept = std::chrono::duration<double, std::milli>(beforeData - afterStart).count();
            const double outer = std::chrono::duration<double, std::milli>(afterData - beforeStart).count();
            QVERIFY2(pause >= kept - 2 && pause <= outer + 2,
                     qPrintable(QStringLiteral("pause %1 ms, kept %2 ms, outer %3 ms").arg(pause).arg(kept).arg(outer)));
        }
    }

    // A register's own --fault and --read-rate win over the ones for all.
    void perRegisterSettings()
    {
        if (!Client(0, "127.0.0.2").connected() && errno == EADDRNOTAVAIL)
            QSKIP("127.0.0.2 is not a local address here");
        Simulator s;
        QVERIFY(s.start({"--port", "0", "--listen", "127.0.0.1", "--listen", "127.0.0.2", "--fault", "fail",
                         "--fault", "127.0.0.2=none", "--read-rate", "127.0.0.2=20000"}, 2));
        const QByteArray data = pattern(10000);
        for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
            Client c(s.port(address), address);
            c.sendRequest(UpdateRequest::forApp(quint32(data.size())));
            QCOMPARE(c.reply(), 0x11);
            c.send(QByteArray(1, char(DATA_START)));
            Client::protocolPause();
            c.send(data);
            const bool second = QByteArray(address) == "127.0.0.2";
            QCOMPARE(c.reply(), second ? 0x15 : 0x16);
            c.close();
            const QJsonObject line = s.nextLine();
            QCOMPARE(line.value("address").toString(), QString(address));
            QCOMPARE(line.value("sha256").toString(), sha(data));
            if (second)   // 8 KiB were read before the last 2 KiB were due, at 20000 bytes/s
                QVERIFY2(line.value("stream_ms").toDouble() >= 8192 / 20.0, qPrintable(QString::number(line.value("stream_ms").toDouble())));
        }
    }

    // --fault-mix: each connection's fault comes from the seed, so a soak can
    // be played again; each upload's line names its fault, and one cut short
    // the SHA-256 of what came.
    void aFaultMixReplaysBySeed()
    {
        constexpr int kUploads = 24;
        const QByteArray data = pattern(4096);
        const auto play = [&](const QString& seed) {
            Simulator s;
            if (!s.start({"--port", "0", "--fault-mix", seed, "--pause-ms", "50", "--lenient"}))
                return QList<QJsonObject>{};
            QList<QJsonObject> lines;
            for (int i = 0; i < kUploads; ++i) {
                Client c(s.port());
                c.sendRequest(UpdateRequest::forApp(quint32(data.size())));
                if (c.reply() == 0x11) {
                    c.send(QByteArray(1, char(DATA_START)) + data);
                    ::shutdown(c.fd(), SHUT_WR);   // a register that waits for the close gets it
                    while (!c.read(4096).isEmpty()) {}
                }
                c.close();
                lines << s.nextLine();
            }
            return lines;
        };
        const QList<QJsonObject> first = play("7"), again = play("7"), other = play("8");
        QCOMPARE(first.size(), kUploads);
        const auto faults = [](const QList<QJsonObject>& lines) {
            QStringList f;
            for (const QJsonObject& l : lines)
                f << l.value("fault").toString();
            return f;
        };
        const QStringList played = faults(first);
        QCOMPARE(faults(again), played);
        QVERIFY(faults(other) != played);
        QVERIFY2(QSet<QString>(played.begin(), played.end()).size() >= 5, qPrintable(played.join(' ')));
        for (const QJsonObject& l : first + other) {
            const QString fault = l.value("fault").toString();
            QVERIFY2(!fault.isEmpty(), "an upload line without its fault");
            const qsizetype received = qsizetype(l.value("received").toDouble());
            if (fault == "refused")
                QCOMPARE(received, 0);
            else if (fault == "close-mid-data" || fault == "verdict-mid-stream")
                QCOMPARE(received, data.size() / 2);
            else
                QCOMPARE(received, data.size());
            if (received > 0)
                QCOMPARE(l.value("sha256").toString(), sha(data.left(received)));
            QCOMPARE(l.contains("verdict"), QStringList({"none", "fail", "pause-read", "slow-read", "verdict-mid-stream"}).contains(fault));
        }
    }

    void badOptionsExitWithTwo_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("unknown option") << QStringList{"--frobnicate"};
        QTest::newRow("unknown fault") << QStringList{"--fault", "explode"};
        QTest::newRow("address it cannot bind") << QStringList{"--listen", "127.0.0.1", "--listen", "203.0.113.9"};
        QTest::newRow("missing store folder") << QStringList{"--store", "/nonexistent/folder"};
        QTest::newRow("empty store folder") << QStringList{"--store", ""};
        QTest::newRow("port with a blank") << QStringList{"--port", " 7"};
        QTest::newRow("port out of range") << QStringList{"--port", "65536"};
        QTest::newRow("register number 33") << QStringList{"--registers", "--fault", "33=fail"};
        QTest::newRow("register not listened on") << QStringList{"--fault", "3=fail"};
        QTest::newRow("slow-read without a rate") << QStringList{"--fault", "slow-read"};
        QTest::newRow("rate of 0") << QStringList{"--read-rate", "0"};
        QTest::newRow("negative idle time-out") << QStringList{"--idle-timeout", "-1"};
        QTest::newRow("stray argument") << QStringList{"extra"};
    }
    void badOptionsExitWithTwo()
    {
        QFETCH(QStringList, args);
        QProcess p;
        p.start(QStringLiteral(QALDREN_REGISTER), QStringList{"--port", "0"} + args);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 2);
        QVERIFY(p.readAllStandardOutput().isEmpty());   // nothing half-started
        QVERIFY(!p.readAllStandardError().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSimulator)
#include "tst_simulator.moc"
