// The register simulator against a scripted client over real TCP: it must
// notice every way a client can break the protocol, and store safely.
#include "Simulator.h"
#include "UpdateProtocol.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

struct Client {
    int fd = -1;
    explicit Client(quint16 port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            qFatal("cannot reach the simulator");
    }
    ~Client() { ::close(fd); }
    void send(const QByteArray& b) { ::send(fd, b.data(), size_t(b.size()), MSG_NOSIGNAL); }
    int reply()
    {
        unsigned char r[2];
        std::size_t got = 0;
        while (got < 2) {
            const ssize_t n = ::recv(fd, r + got, 2 - got, 0);
            if (n <= 0)
                return -1;
            got += std::size_t(n);
        }
        return r[0];
    }
};

QByteArray wire(const UpdateRequest& r)
{
    const auto a = r.encode();
    return QByteArray(reinterpret_cast<const char*>(a.data()), qsizetype(a.size()));
}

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
        QByteArray data(length, Qt::Uninitialized);
        for (int i = 0; i < length; ++i)
            data[i] = char(i * 7 + 3);
        const bool app = name.isEmpty();
        {
            Client c(sim->port());
            c.send(wire(app ? UpdateRequest::forApp(quint32(length))
                            : UpdateRequest::forPicture(quint32(length), name.toStdString())));
            QCOMPARE(c.reply(), app ? 0x11 : 0x12);
            if (startByte)
                c.send(QByteArray(1, char(DATA_START)));
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));   // the protocol's own pause
            c.send(data.left(sent));
            if (verdict >= 0)
                QCOMPARE(c.reply(), verdict);
        }
        const QJsonObject line = sim->nextLine();
        QCOMPARE(line.value("length").toInt(), length);
        const QStringList faults = line.value("faults").toVariant().toStringList();
        QCOMPARE(faults, fault.isEmpty() ? QStringList() : QStringList{fault});
        if (fault.isEmpty()) {
            QCOMPARE(line.value("sha256").toString(),
                     QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()));
            QVERIFY(length == 0 || line.value("pause_ms").toDouble() >= 500);
            QFile stored(store.filePath(QStringLiteral("127.0.0.1/") + (app ? "qaldren" : name)));
            QVERIFY(stored.open(QIODevice::ReadOnly));
            QCOMPARE(stored.readAll(), data);
        }
        // Nothing outside the register's folder, and no half-written file inside.
        QCOMPARE(QDir(store.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"127.0.0.1"});
        for (const QString& f : QDir(store.filePath("127.0.0.1")).entryList(QDir::Files | QDir::Hidden))
            QVERIFY2(!f.startsWith(".incoming"), qPrintable(f));
        if (!fault.isEmpty())
            QVERIFY(QDir(store.filePath("127.0.0.1")).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    void badOptionsExitWithTwo_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("unknown option") << QStringList{"--frobnicate"};
        QTest::newRow("unknown fault") << QStringList{"--fault", "explode"};
        QTest::newRow("address it cannot bind") << QStringList{"--listen", "127.0.0.1", "--listen", "203.0.113.9"};
        QTest::newRow("missing store folder") << QStringList{"--store", "/nonexistent/folder"};
    }
    void badOptionsExitWithTwo()
    {
        QFETCH(QStringList, args);
        QProcess p;
        p.start(QStringLiteral(QALDREN_REGISTER), args + QStringList{"--port", "0"});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 2);
        QVERIFY(p.readAllStandardOutput().isEmpty());   // nothing half-started
        QVERIFY(!p.readAllStandardError().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSimulator)
#include "tst_simulator.moc"
