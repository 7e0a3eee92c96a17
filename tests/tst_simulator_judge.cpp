// The register simulator as a judge and as a service that a bad client
// cannot harm: what it makes of protocol mistakes, strict and lenient; names
// it must not store; clients that stall; stops by signal; running out of
// descriptors. A scripted client talks to it over real TCP on loopback.
#include "RegisterClient.h"
#include "TestFiles.h"
#include "Simulator.h"
#include "UpdateProtocol.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

namespace {

using Client = RegisterClient;

// The name goes in as raw bytes, not as text, so rows can ask for names that are hostile or not
// valid in the register's code page. `length` is the size the request announces; it does not bind
// the test to send that much.
QByteArray picture(const QByteArray& name, int length)
{
    return Client::wire(UpdateRequest::forPicture(quint32(length), name.toStdString()));
}

// Built separately from any sending, so that a row can damage the bytes first with patched() or
// cut them short with left().
QByteArray application(int length)
{
    return Client::wire(UpdateRequest::forApp(quint32(length)));
}

// Overwrites bytes in place and keeps the request's length, provided `offset` plus the size of
// `bytes` stays inside it. The name starts at offset 8: "A.BMP" and its NUL fill 8 to 13, so the
// row that spoils the filler after it patches 14 bytes from 14 on, up to the end of the 28-byte
// request. `request` is taken by value, so the caller's copy stays as it was.
QByteArray patched(QByteArray request, int offset, const QByteArray& bytes)
{
    request.replace(offset, bytes.size(), bytes);
    return request;
}

// Every file below `dir`, hidden ones included.
QStringList filesIn(const QString& dir)
{
    // Paths come back with `dir` in front, so they compare directly with store->filePath().
    // Folders are not listed, which lets an empty result mean "nothing stored" even where the
    // register has made its folders. The iterator promises no order, so a test that expects two
    // files or more would have to sort first.
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// The form in which the log writes a verdict, two upper-case digits after 0x: 21 becomes "0x15".
QString hex(int code)
{
    return QString::asprintf("0x%02X", code);
}

} // namespace

// QtTest runs init() and cleanup() around each data row, so a row gets its own store folder and
// its own register process. Tests start the register themselves through startSimulator(), because
// the options differ from test to test. The usual course is then a client's conversation, the
// client's end, and the log line read with nextLine().
class TestSimulatorJudge : public QObject {
    Q_OBJECT

    QTemporaryDir* store = nullptr;
    // Null until startSimulator() runs, and null again after cleanup(). One test starts the
    // program directly and leaves this null throughout.
    Simulator* sim = nullptr;

    // Port 0 lets the system choose a free port, which tests then read from sim->port(). The
    // result is returned for the caller to put in QVERIFY, since a QVERIFY in here could not end
    // the test itself. Call it once per test: cleanup() deletes just the last simulator made.
    bool startSimulator(const QStringList& more = {})
    {
        // Assigned before start(), so cleanup() still deletes it when starting fails.
        sim = new Simulator;
        return sim->start(QStringList{"--port", "0", "--store", store->path()} + more);
    }

    // A correct upload from request to verdict; the verdict's code.
    static int correctUpload(Client& c, const QByteArray& data)
    {
        // The order is the protocol's: request, the register's ask, 0x22, the pause, then the
        // data. Without waiting for the ask, the 0x22 would count as unasked data.
        c.sendRequest(UpdateRequest::forApp(quint32(data.size())));
        // QCOMPARE cannot be used in a function that returns a value. -1 matches none of the
        // verdicts callers compare with, so a wrong answer here still fails the test there.
        if (c.reply() != RPL_SEND_APP)
            return -1;
        c.send(QByteArray(1, char(DATA_START)));
        Client::protocolPause();
        c.send(data);
        // The connection is left open; the caller decides when it ends, and with it when the
        // upload's log line can be expected.
        return c.reply();
    }

private slots:
    void init()
    {
        // A new folder for each row, so a file left by one row cannot pass for the result of the
        // next.
        store = new QTemporaryDir;
        QVERIFY(store->isValid());
    }
    void cleanup()
    {
        // The register goes first and its folder last, so the folder is not removed from under a
        // running process.
        delete sim;
        // Needed for the test that starts no Simulator: its cleanup() would otherwise delete the
        // previous test's object a second time.
        sim = nullptr;
        delete store;
    }

    // What the client sends, and the register's judgement of it. Mistakes
    // FAIL in the strict default and are only named under --lenient.
    void judgement_data()
    {
        // Each entry of the table below gives one strict row and, where it tells something more, a
        // second one under --lenient. The columns are in the order in which judgement() uses them:
        // how to start the register, what to send and when, what to expect.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("early");        // 0x22 sent with the request, before the ask
        QTest::addColumn<bool>("startByte");    // otherwise, whether the 0x22 is sent after the ask
        QTest::addColumn<int>("pauseMs");
        QTest::addColumn<QByteArray>("data");   // everything after the pause
        QTest::addColumn<QByteArray>("after");  // sent once the verdict is in
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<int>("verdict");

        const QByteArray file = pattern(1500);
        struct Row {
            const char* tag;
            QByteArray request;
            bool early;
            int pauseMs;
            QByteArray data;
            QByteArray after;
            QStringList faults;
            // The verdict codes expected without and with --lenient. For an application 0x15 is OK
            // and 0x16 FAIL; for a picture 0x17 is OK and 0x18 FAIL.
            int strict;
            int lenient;
            // Last and with a default, so that just the row that leaves the 0x22 out has to name
            // it.
            bool startByte = true;   // the 0x22 after the ask
        };
        // Faults are compared as a list, so their order counts. In "a byte inside the pause" the
        // announced length is 0 and "x" follows the 0x22 at once: the byte is both too early and
        // one too many, hence short-pause before extra-data. The two pause rows sit on either side
        // of the tolerance: 400 ms is a fault, 499 ms is not. In the application row with a name,
        // QByteArray("qaldren", 8) takes the seven letters and their NUL.
        const Row rows[] = {
            {"correct application", application(1500), false, 500, file, {}, {}, 0x15, 0x15},
            {"correct picture", picture("LOGO.BMP", 1500), false, 500, file, {}, {}, 0x17, 0x17},
            {"correct empty file", application(0), false, 500, {}, {}, {}, 0x15, 0x15},
            {"0x22 before the ask", application(1500), true, 500, file, {}, {"unasked-data"}, 0x16, 0x15},
            {"more bytes than announced", application(1500), false, 500, file + "MORE", {}, {"extra-data"}, 0x16, 0x15},
            {"bytes after the verdict", application(1500), false, 500, file, "MORE", {"extra-data"}, 0x15, 0x15},
            {"filler byte 2 not 0xCC", patched(application(1500), 2, QByteArray(1, 0)), false, 500, file, {},
             {"bad-filler"}, 0x16, 0x15},
            {"filler after the picture name not 0xCC", patched(picture("A.BMP", 1500), 14, QByteArray(14, 0)), false,
             500, file, {}, {"bad-filler"}, 0x18, 0x17},
            {"application request with a name", patched(application(1500), 8, QByteArray("qaldren", 8)), false, 500,
             file, {}, {"app-name"}, 0x16, 0x15},
            {"empty file, a byte inside the pause", application(0), false, 0, "x", {}, {"short-pause", "extra-data"},
             0x16, 0x15},
            {"pause of 400 ms", application(1500), false, 400, file, {}, {"short-pause"}, 0x16, 0x15},
            {"pause of 499 ms, within the tolerance", application(1500), false, 499, file, {}, {}, 0x15, 0x15},
            {"no 0x22, its first byte taken as data", application(1500), false, 500, file, {},
             {"missing-data-start"}, 0x16, 0x15, false},
            // A mistake does not make a refusal pass.
            {"filler not 0xCC and a name with a separator", patched(picture("a/b", 10), 2, QByteArray(1, 0)), false,
             500, file.left(10), {}, {"bad-filler", "unsafe-name"}, 0x18, 0x18},
            // Names it must not store, with the verdict it gives in either mode.
            {"name with a line feed", picture("a\nb", 10), false, 500, file.left(10), {}, {"unsafe-name"}, 0x18, 0x18},
            {"name with ESC", picture("a\x1b[2Jb", 10), false, 500, file.left(10), {}, {"unsafe-name"}, 0x18, 0x18},
            {"name with TAB", picture("a\tb", 10), false, 500, file.left(10), {}, {"unsafe-name"}, 0x18, 0x18},
            {"name with DEL", picture("a\x7f" "b", 10), false, 500, file.left(10), {}, {"unsafe-name"}, 0x18, 0x18},
            {"name with a leading -", picture("-rf", 10), false, 500, file.left(10), {}, {"unsafe-name"}, 0x18, 0x18},
            {"name like a temporary file", picture(".incoming-Ab12Cd", 10), false, 500, file.left(10), {},
             {"unsafe-name"}, 0x18, 0x18},
            {"name with a separator", picture("a/b", 10), false, 500, file.left(10), {}, {"unsafe-name"}, 0x18, 0x18},
            {"name with a backslash", picture("a\\b", 10), false, 500, file.left(10), {}, {"unsafe-name"}, 0x18, 0x18},
            {"name ..", picture("..", 10), false, 500, file.left(10), {}, {"unsafe-name"}, 0x18, 0x18},
            {"name .", picture(".", 10), false, 500, file.left(10), {}, {"unsafe-name"}, 0x18, 0x18},
            {"name not valid in code page 949", picture("\xff.bmp", 10), false, 500, file.left(10), {},
             {"unsafe-name"}, 0x18, 0x18},
            {"name cut inside a character", picture("\xbb\xe7\xc1", 10), false, 500, file.left(10), {},
             {"unsafe-name"}, 0x18, 0x18},
            {"Korean name in code page 949", picture("\xbb\xe7\xc1\xf8.bmp", 10), false, 500, file.left(10), {}, {},
             0x17, 0x17},
        };
        // "more bytes than announced" is 0x16 strict and 0x15 lenient, so it gets both rows. "name
        // .." is 0x18 either way, and gets its lenient row because that mode must not soften a
        // refusal. "correct picture" is 0x17 either way and runs once, as a lenient run would show
        // nothing new.
        for (const Row& r : rows) {
            QTest::addRow("%s", r.tag) << QStringList() << r.request << r.early << r.startByte << r.pauseMs << r.data
                                       << r.after << r.faults << r.strict;
            // A refusal FAILs when lenient too.
            if (r.lenient != r.strict || !isSuccessVerdict(std::uint8_t(r.strict)))
                QTest::addRow("%s, lenient", r.tag) << QStringList{"--lenient"} << r.request << r.early << r.startByte
                                                    << r.pauseMs << r.data << r.after << r.faults << r.lenient;
        }
    }
    void judgement()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, request);
        QFETCH(bool, early);
        QFETCH(bool, startByte);
        QFETCH(int, pauseMs);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, after);
        QFETCH(QStringList, faults);
        QFETCH(int, verdict);
        QVERIFY(startSimulator(args));
        // Kind, length and name are read back from the very bytes that are sent, so the
        // expectations below follow the request and need no columns of their own. A request that
        // cannot be decoded fails here; those belong in endsWithoutAVerdict_data().
        const auto req = UpdateRequest::decode(std::span(reinterpret_cast<const std::uint8_t*>(request.constData()),
                                                         std::size_t(request.size())));
        QVERIFY(req);
        const bool app = req->kind == REQ_APP_UPGRADE;
        {
            // The block ends the client before the log line is read, because the register writes
            // that line when the upload is over.
            Client c(sim->port());
            // The early 0x22 goes out in the same send as the request, so it is on its way before
            // the register can have asked.
            c.send(early ? request + char(DATA_START) : request);
            QCOMPARE(c.reply(), app ? 0x11 : 0x12);
            if (!early && startByte)
                c.send(QByteArray(1, char(DATA_START)));
            // Also runs when no 0x22 was sent; the pause then simply lies between the ask and the
            // data.
            Client::protocolPause(pauseMs);
            c.send(data);
            QCOMPARE(c.reply(), verdict);
            // The verdict has been given by now, so these bytes can add a fault to the log but
            // cannot change the code: "bytes after the verdict" stays 0x15 even when strict.
            c.send(after);
        }
        const QJsonObject line = sim->nextLine();
        QCOMPARE(line.value("event").toString(), QString("upload"));
        QCOMPARE(faultsOf(line), faults);
        QCOMPARE(line.value("verdict").toString(), hex(verdict));
        // Surplus bytes are not counted: with "MORE" appended the client sends 1504 bytes and the
        // log still says 1500.
        QCOMPARE(line.value("received").toInt(), int(req->length));

        // A file is kept exactly when the register said OK, where the log says.
        const bool ok = isSuccessVerdict(std::uint8_t(verdict));
        // The "?" stands in for a name that code page 949 cannot decode. Such names are refused,
        // so the path is then not compared with anything.
        const QString where = store->filePath(
            "127.0.0.1/"
            + (app ? QString("app/qaldren")
                   : "pictures/" + QString::fromStdString(fromRegisterCodePage(req->name).value_or("?"))));
        // Comparing the whole list also catches a leftover temporary file or a second copy under
        // another name.
        QCOMPARE(filesIn(store->path()), ok ? QStringList{where} : QStringList());
        QCOMPARE(line.value("stored").toString(), ok ? where : QString());
        if (ok) {
            QFile f(where);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // left() drops what was sent beyond the announced length, which must not end up in the
            // file.
            QCOMPARE(f.readAll(), data.left(int(req->length)));
        }
    }

    // Asked for the file a second time, the client must send the same bytes.
    void aSecondCopyThatDiffers_data()
    {
        // ask-twice makes the register ask for the same file again after the first copy. Strict
        // turns the difference into a FAIL; lenient names the same fault and still gives OK.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("verdict");
        QTest::newRow("strict") << QStringList() << 0x16;
        QTest::newRow("lenient") << QStringList{"--lenient"} << 0x15;
    }
    void aSecondCopyThatDiffers()
    {
        QFETCH(QStringList, args);
        QFETCH(int, verdict);
        QVERIFY(startSimulator(QStringList{"--fault", "ask-twice"} + args));
        const QByteArray first = pattern(1500);
        QByteArray second = first;
        // Inverting all bits of one byte is sure to change it, whatever pattern() put there.
        // Length and position of the rest stay equal, so the register can notice the difference
        // only by comparing contents.
        second[700] = char(~second[700]);
        {
            Client c(sim->port());
            c.sendRequest(UpdateRequest::forApp(quint32(first.size())));
            // The whole exchange repeats, not just the data: a second 0x11, a second 0x22 and a
            // second pause. The verdict comes once, after both copies.
            for (const QByteArray& copy : {first, second}) {
                QCOMPARE(c.reply(), 0x11);
                c.send(QByteArray(1, char(DATA_START)));
                Client::protocolPause();
                c.send(copy);
            }
            QCOMPARE(c.reply(), verdict);
        }
        const QJsonObject line = sim->nextLine();
        QCOMPARE(faultsOf(line), QStringList{"second-copy-differs"});
        QCOMPARE(line.value("verdict").toString(), hex(verdict));
        const bool ok = isSuccessVerdict(std::uint8_t(verdict));
        QCOMPARE(filesIn(store->path()), ok ? QStringList{store->filePath("127.0.0.1/app/qaldren")} : QStringList());
    }

    // A file it cannot keep is refused, strict or lenient.
    void aFileItCannotKeepFails_data()
    {
        // Both modes expect the same outcome: --lenient forgives a client's mistakes, and a store
        // that cannot be written is not one.
        QTest::addColumn<QStringList>("args");
        QTest::newRow("strict") << QStringList();
        QTest::newRow("lenient") << QStringList{"--lenient"};
    }
    void aFileItCannotKeepFails()
    {
        QFETCH(QStringList, args);
        QVERIFY(startSimulator(args));
        // A plain file where the register's folder would be.
        const QString inTheWay = writeFile(store->filePath("127.0.0.1"), "in the way");
        {
            // The upload itself is correct, so the 0x16 can come only from the storing. A folder
            // cannot be created where a file of that name exists, whatever rights the test runs
            // with.
            Client c(sim->port());
            QCOMPARE(correctUpload(c, pattern(1500)), 0x16);
        }
        const QJsonObject line = sim->nextLine();
        QCOMPARE(faultsOf(line), QStringList{"cannot-store"});
        QCOMPARE(line.value("verdict").toString(), QString("0x16"));
        QVERIFY(!line.contains("stored"));
        // The obstacle is still there and is the only file: the register neither replaced it nor
        // left a temporary file beside it.
        QCOMPARE(filesIn(store->path()), QStringList{inTheWay});
    }

    // A request cut short or not understood, or data cut short: the
    // connection ends without a verdict, strict or lenient.
    void endsWithoutAVerdict_data()
    {
        // The first three entries fail at the request, so their data is empty and the client sends
        // nothing further. The last one has a correct request for 1500 bytes and stops after 1000.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("data");   // after the ask, the 0x22 and the pause; empty: none
        QTest::addColumn<QStringList>("faults");
        const struct {
            const char* tag;
            QByteArray request;
            QByteArray data;
            const char* fault;
        } rows[] = {
            {"a request cut short", application(1500).left(10), {}, "short-request"},
            {"a request of unknown kind", patched(application(1500), 0, "\x41"), {}, "bad-request"},
            {"a picture name without its NUL", patched(picture("A.BMP", 10), 8, QByteArray(20, 'A')), {},
             "bad-request"},
            {"data cut short", application(1500), pattern(1000), "short-data"},
        };
        // The mode changes nothing about the expected fault: without a complete request or
        // complete data there is nothing to give a verdict on.
        for (const auto& r : rows) {
            QTest::addRow("%s", r.tag) << QStringList() << r.request << r.data << QStringList{r.fault};
            QTest::addRow("%s, lenient", r.tag) << QStringList{"--lenient"} << r.request << r.data
                                                << QStringList{r.fault};
        }
    }
    void endsWithoutAVerdict()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, data);
        QFETCH(QStringList, faults);
        QVERIFY(startSimulator(args));
        {
            Client c(sim->port());
            // For the rows without data the client sends this and leaves. With 10 of 28 bytes
            // sent, it is the end of the connection that tells the register no more will come.
            c.send(request);
            if (!data.isEmpty()) {
                QCOMPARE(c.reply(), 0x11);
                c.send(QByteArray(1, char(DATA_START)));
                Client::protocolPause();
                c.send(data);
            }
        }
        const QJsonObject line = sim->nextLine();
        QCOMPARE(line.value("event").toString(), QString("upload"));
        QCOMPARE(faultsOf(line), faults);
        // The key must be absent, not merely empty: no verdict was given, which differs from a
        // failed one.
        QVERIFY(!line.contains("verdict"));
        QCOMPARE(filesIn(store->path()), QStringList());
    }

    // The raw name travels beside the readable one; different names never
    // meet in the store.
    void namesAsLogged_data()
    {
        // The three rows in Korean belong together: the first name holds both characters, the
        // other two hold one each. If undecoded bytes were dropped or replaced on the way to the
        // store, such names could fall onto the same file. The last row shows why the log needs
        // the hex as well: each bad byte reads as U+FFFD, so different raw names can look alike.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stored");   // below pictures/; empty: refused
        QTest::newRow("ASCII") << QByteArray("LOGO.BMP") << "LOGO.BMP" << "LOGO.BMP";
        QTest::newRow("사진.bmp") << QByteArray("\xbb\xe7\xc1\xf8.bmp") << "사진.bmp" << "사진.bmp";
        QTest::newRow("사.bmp") << QByteArray("\xbb\xe7.bmp") << "사.bmp" << "사.bmp";
        QTest::newRow("진.bmp") << QByteArray("\xc1\xf8.bmp") << "진.bmp" << "진.bmp";
        QTest::newRow("ESC") << QByteArray("a\x1b" "b") << "a\x1b" "b" << QString();
        QTest::newRow("not code page 949") << QByteArray("\xff\x80.bmp") << "\uFFFD\uFFFD.bmp" << QString();
    }
    void namesAsLogged()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QFETCH(QString, stored);
        QVERIFY(startSimulator());
        // The name is part of the contents, so the file read back at the end is known to be this
        // row's upload.
        const QByteArray data = "picture " + bytes;
        Client c(sim->port());
        c.send(picture(bytes, data.size()));
        QCOMPARE(c.reply(), 0x12);
        c.send(QByteArray(1, char(DATA_START)));
        Client::protocolPause();
        c.send(data);
        QCOMPARE(c.reply(), stored.isEmpty() ? 0x18 : 0x17);
        c.close();
        const QJsonObject line = sim->nextLine();
        // Lower-case hex of the bytes as sent, before any decoding: LOGO.BMP gives
        // 4c4f474f2e424d50. It is expected for refused names too.
        QCOMPARE(line.value("name_hex").toString(), QString::fromLatin1(bytes.toHex()));
        QCOMPARE(line.value("name").toString(), name);
        // A refused name is still logged, but with no "stored" key and nothing on disk; the rest
        // of the test is about files that were kept.
        if (stored.isEmpty()) {
            QVERIFY(!line.contains("stored"));
            QCOMPARE(filesIn(store->path()), QStringList());
            return;
        }
        const QString where = store->filePath("127.0.0.1/pictures/" + stored);
        QCOMPARE(line.value("stored").toString(), where);
        QCOMPARE(filesIn(store->path()), QStringList{where});
        QFile f(where);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), data);
    }

    // The picture is deliberately named like the file the application is stored as. In one common
    // folder the second upload would replace the first; the sizes, 3000 and 700 bytes, would then
    // give it away.
    void thePicturesAndTheApplicationLiveApart()
    {
        QVERIFY(startSimulator());
        const QByteArray program = pattern(3000);
        const QByteArray image = program.left(700);
        {
            Client c(sim->port());
            QCOMPARE(correctUpload(c, program), 0x15);
        }
        {
            Client c(sim->port());
            c.send(picture("qaldren", image.size()));
            QCOMPARE(c.reply(), 0x12);
            c.send(QByteArray(1, char(DATA_START)));
            Client::protocolPause();
            c.send(image);
            QCOMPARE(c.reply(), 0x17);
        }
        // The log lines come in the order of the uploads, which ran one after the other, so the
        // application's is first.
        QCOMPARE(sim->nextLine().value("stored").toString(), store->filePath("127.0.0.1/app/qaldren"));
        QCOMPARE(sim->nextLine().value("stored").toString(), store->filePath("127.0.0.1/pictures/qaldren"));
        QFile a(store->filePath("127.0.0.1/app/qaldren")), p(store->filePath("127.0.0.1/pictures/qaldren"));
        QVERIFY(a.open(QIODevice::ReadOnly) && p.open(QIODevice::ReadOnly));
        QCOMPARE(a.readAll(), program);
        QCOMPARE(p.readAll(), image);
    }

    // A client that stalls, wherever it stalls, never holds up another one
    // at the same address; no idle bound is needed for that.
    void aStalledClientHoldsUpNobody_data()
    {
        // Stages build on one another: 2 and 3 both go through the steps of 1, and differ in how
        // much of the 4000 bytes they send.
        QTest::addColumn<int>("stage");   // 0 before the request, 1 after the ask, 2 mid-stream, 3 after the verdict
        QTest::newRow("before the request") << 0;
        QTest::newRow("after the ask") << 1;
        QTest::newRow("mid-stream") << 2;
        QTest::newRow("after the verdict") << 3;
    }
    void aStalledClientHoldsUpNobody()
    {
        QFETCH(int, stage);
        // An idle time-out of 0 switches the bound off, so the second client cannot owe its
        // service to the first one being dropped. --announce adds the midway and data-complete
        // events used to wait for each stage.
        QVERIFY(startSimulator({"--idle-timeout", "0", "--announce"}));
        const QByteArray data = pattern(4000);
        Client stalled(sim->port());
        if (stage >= 1) {
            stalled.sendRequest(UpdateRequest::forApp(quint32(data.size())));
            QCOMPARE(stalled.reply(), 0x11);
        }
        if (stage >= 2) {
            stalled.send(QByteArray(1, char(DATA_START)));
            Client::protocolPause();
            // 2000 of 4000 bytes is exactly the half at which midway is announced, so stage 2
            // stalls right after that event. Stage 3 sends all of it and gets data-complete and
            // the verdict as well.
            stalled.send(data.left(stage == 2 ? 2000 : 4000));
            // Taking the stalled client's events off the log here matters for the end of the test,
            // which expects the next lines to be about the other client.
            QCOMPARE(sim->nextLine().value("event").toString(), QString("midway"));
        }
        if (stage == 3) {
            QCOMPARE(sim->nextLine().value("event").toString(), QString("data-complete"));
            QCOMPARE(stalled.reply(), 0x15);
        }
        QVERIFY(!stalled.anythingArrived());
        {
            Client other(sim->port());
            QCOMPARE(correctUpload(other, data), 0x15);
        }
        // All three lines are the second client's. The stalled one adds no upload line, not even
        // after its verdict, because its connection is still open.
        QCOMPARE(sim->nextLine().value("event").toString(), QString("midway"));
        QCOMPARE(sim->nextLine().value("event").toString(), QString("data-complete"));
        const QJsonObject line = sim->nextLine();
        QCOMPARE(line.value("event").toString(), QString("upload"));
        QCOMPARE(line.value("verdict").toString(), QString("0x15"));
        QVERIFY(!stalled.anythingArrived());   // still served, still waited for
    }

    // With an idle bound, the register gives up a stalled client, and says so.
    void theIdleBoundEndsAStalledClient_data()
    {
        // The time-out is named first, then what it left unfinished. After the verdict nothing is
        // left unfinished, so it stands alone. The stage numbers are those of the test above.
        QTest::addColumn<int>("stage");
        QTest::addColumn<QStringList>("faults");
        QTest::newRow("before the request") << 0 << QStringList{"idle-timeout", "short-request"};
        QTest::newRow("mid-stream") << 2 << QStringList{"idle-timeout", "short-data"};
        QTest::newRow("after the verdict") << 3 << QStringList{"idle-timeout"};
    }
    void theIdleBoundEndsAStalledClient()
    {
        QFETCH(int, stage);
        QFETCH(QStringList, faults);
        // No --announce here, so the first line on the log is already the upload's.
        QVERIFY(startSimulator({"--idle-timeout", "2"}));
        const QByteArray data = pattern(4000);
        Client c(sim->port());
        if (stage >= 2) {
            c.sendRequest(UpdateRequest::forApp(quint32(data.size())));
            QCOMPARE(c.reply(), 0x11);
            c.send(QByteArray(1, char(DATA_START)));
            Client::protocolPause();
            c.send(data.left(stage == 2 ? 2000 : 4000));
        }
        if (stage == 3)
            QCOMPARE(c.reply(), 0x15);
        // The client stays open and silent; it is the register that ends the connection, and this
        // call waits until it has.
        const QJsonObject line = sim->nextLine();
        QCOMPARE(faultsOf(line), faults);
        QVERIFY(c.atEnd());
        // Being dropped after the verdict does not take back the stored file; being dropped
        // earlier leaves none behind.
        QVERIFY(filesIn(store->path()).size() == (stage == 3 ? 1 : 0));
    }

    // A register that never answers waits for the client however long: the
    // bound is for clients that owe the register something.
    void silentModesOutwaitTheIdleBound_data()
    {
        // In both modes the client has done its part and the register withholds the next step: the
        // ask under silent, the verdict under no-verdict.
        QTest::addColumn<QString>("fault");
        QTest::newRow("silent") << "silent";
        QTest::newRow("no-verdict") << "no-verdict";
    }
    void silentModesOutwaitTheIdleBound()
    {
        QFETCH(QString, fault);
        QVERIFY(startSimulator({"--idle-timeout", "2", "--announce", "--fault", fault}));
        const QByteArray data = pattern(100);
        Client waiting(sim->port());
        waiting.sendRequest(UpdateRequest::forApp(quint32(data.size())));
        if (fault == "no-verdict") {
            QCOMPARE(waiting.reply(), 0x11);
            waiting.send(QByteArray(1, char(DATA_START)));
            Client::protocolPause();
            waiting.send(data);
            // Both events are taken off the log, so that the next line can only be about the idle
            // client.
            QCOMPARE(sim->nextLine().value("event").toString(), QString("midway"));
            QCOMPARE(sim->nextLine().value("event").toString(), QString("data-complete"));
        }
        // A client that connects later and owes its request meets the bound
        // first; the waiting one is still open.
        Client idle(sim->port());
        // This client connected last and its bound has run out, so the one before it has been
        // waiting for longer than the bound as well. That makes the check on `waiting` below
        // meaningful without a sleep of its own.
        QCOMPARE(faultsOf(sim->nextLine()), (QStringList{"idle-timeout", "short-request"}));
        QVERIFY(idle.atEnd());
        QVERIFY(!waiting.anythingArrived());
        // The client gives up here, and its line must carry no fault: it owed the register
        // nothing.
        waiting.close();
        const QJsonObject line = sim->nextLine();
        QCOMPARE(faultsOf(line), QStringList());
        QVERIFY(!line.contains("verdict"));
    }

    // The register's side of a connection probes a dead link.
    void connectionsKeepAlive()
    {
        // Keep-alive is a socket option that no byte on the connection reveals, so the kernel is
        // asked through ss, which must be installed. The filter on the source port picks the
        // register's end; the client's end has that port as its destination.
        QVERIFY(startSimulator());
        Client c(sim->port());
        c.sendRequest(UpdateRequest::forApp(10));
        // The answer proves that the register has accepted the connection. Before that, the kernel
        // could list it while the register had not yet touched it.
        QCOMPARE(c.reply(), 0x11);   // it is being served
        QProcess ss;
        ss.start("ss", {"-tnoH", "state", "established", "sport", "=", QString(":%1").arg(sim->port())});
        QVERIFY(ss.waitForFinished(30000));
        const QString out = QString::fromLocal8Bit(ss.readAllStandardOutput());
        QVERIFY2(out.contains("timer:(keepalive"), qPrintable(out));
    }

    // Stopped mid-upload, it leaves no partial file behind.
    void aStopBySignalLeavesNoPartialFile_data()
    {
        // The three usual requests to stop, all of which a process can catch in order to tidy up.
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void aStopBySignalLeavesNoPartialFile()
    {
        QFETCH(int, sig);
        QVERIFY(startSimulator({"--announce"}));
        const QByteArray data = pattern(100000);
        Client c(sim->port());
        c.send(picture("HALF.BMP", data.size()));
        QCOMPARE(c.reply(), 0x12);
        c.send(QByteArray(1, char(DATA_START)));
        Client::protocolPause();
        c.send(data.left(60000));
        // Midway comes at 50000 of the 100000 bytes, so once it is logged the 60000 sent are
        // enough to have a file begun and not enough to finish it. Without this wait the signal
        // could arrive before there was anything to clean up.
        QCOMPARE(sim->nextLine().value("event").toString(), QString("midway"));
        QCOMPARE(filesIn(store->path()).size(), 1);   // the half-written file
        QVERIFY(::kill(pid_t(sim->process().processId()), sig) == 0);
        QVERIFY(sim->process().waitForFinished(30000));
        // QProcess reports a death by signal as CrashExit. The register must therefore clean up
        // and then still die of the signal; an ordinary exit, even with an error code, would not
        // pass.
        QCOMPARE(sim->process().exitStatus(), QProcess::CrashExit);   // by the signal, as asked
        QCOMPARE(filesIn(store->path()), QStringList());
    }

    // Out of descriptors, it waits for one and serves on.
    void runningOutOfDescriptorsPasses()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizers' runtime checks objects through a pipe() of its own, which fails without a "
              "free descriptor: the simulator cannot be run out of them under it");
#endif
        // Started without the Simulator class, because prlimit has to set the limit and then run
        // the register in its place. `sim` stays null in this test.
        QProcess p;
        // A failed QVERIFY returns from the test at once; the guard stops the process on that way
        // out too. It is declared after `p`, so it runs while `p` still exists.
        auto stop = qScopeGuard([&] {
            p.kill();
            p.waitForFinished();
        });
        // Of the 12 descriptors three are the standard streams and at least one is the listening
        // socket, so at most eight can be clients.
        p.start("prlimit", {"--nofile=12", QStringLiteral(QALDREN_REGISTER), "--port", "0"});
        QVERIFY(p.waitForReadyRead(30000));
        const QJsonObject listening = QJsonDocument::fromJson(p.readLine()).object();
        QCOMPARE(listening.value("event").toString(), QString("listening"));
        const quint16 port = quint16(listening.value("port").toInt());
        // More clients than descriptors: the last ones wait in the backlog.
        std::vector<std::unique_ptr<Client>> crowd;
        // All 16 connect, since the kernel completes a connection in the backlog before the
        // register accepts it. connected() therefore says nothing about being served.
        for (int i = 0; i < 16; ++i) {
            crowd.push_back(std::make_unique<Client>(port));
            QVERIFY(crowd.back()->connected());
        }
        p.setReadChannel(QProcess::StandardError);
        QByteArray said;
        // Output that is already buffered is looked at before waiting, as waitForReadyRead() waits
        // for new output. The loop ends with the message or after 30 seconds of silence, and the
        // check after it tells which.
        while (!said.contains("trying again") && (p.bytesAvailable() || p.waitForReadyRead(30000)))
            said += p.readAll();
        QVERIFY2(said.contains("trying again"), said.constData());
        // Dropping the crowd is what gives the register descriptors back. A complete upload
        // afterwards shows that it took up accepting again and did not merely survive.
        crowd.clear();
        p.setReadChannel(QProcess::StandardOutput);
        Client c(port);
        QCOMPARE(correctUpload(c, pattern(2000)), 0x15);
        QCOMPARE(p.state(), QProcess::Running);
    }
};

// No GUI application is created, so the tests run without a display; the core application it does
// create is what QProcess needs.
QTEST_GUILESS_MAIN(TestSimulatorJudge)
#include "tst_simulator_judge.moc"
