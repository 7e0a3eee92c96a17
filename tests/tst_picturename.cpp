// Picture names as the register reads them: in its code page, 949, counted in
// those bytes, whatever the PC's locale. Driven through the real main window
// in the private shop network (tools/shop-net).
#include "TestFiles.h"
#include "MainWindowUpload.h"
#include "ModalScript.h"
#include "QaldrenUpdate.h"
#include "QaldrenUpdateDlg.h"
#include "ShopNetwork.h"
#include "Simulator.h"
#include "UpdateProtocol.h"
#include "resource.h"

#include <QCryptographicHash>
#include <QFileSystemModel>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>

using namespace platform;

namespace {

const QString kOutsideText = QStringLiteral("Image file name has characters outside code page 949");
const QString kLengthText = QStringLiteral("Image file name length < 20");

// Register 1's port, listened on by the test itself, to see the request
// exactly as it travels. It never answers.
class RawRegister {
public:
    RawRegister()
    {
        m_listen = bindAsRegisterOne(UPDATE_PORT);
        m_ok = m_listen >= 0 && ::listen(m_listen, 4) == 0;
    }
    ~RawRegister()
    {
        if (m_conn >= 0)
            ::close(m_conn);
        ::close(m_listen);
    }
    bool ok() const { return m_ok; }
    // A connection waits in the backlog: the tool's connect completes there.
    bool connectionWaiting() const
    {
        pollfd p{m_listen, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }
    // The request of the waiting connection (the tool sent it before its
    // command returned); fewer bytes if it did not come.
    QByteArray takeRequest()
    {
        m_conn = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (m_conn < 0)
            return {};
        const timeval bound{30, 0};
        ::setsockopt(m_conn, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        QByteArray b(int(UpdateRequest::kSize), '\0');
        const ssize_t n = ::recv(m_conn, b.data(), size_t(b.size()), MSG_WAITALL);
        b.resize(n < 0 ? 0 : qsizetype(n));
        return b;
    }

private:
    int m_listen = -1;
    int m_conn = -1;
    bool m_ok = false;
};


bool heldBySomeone(const QByteArray& nativePath)
{
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

QString syllables(int n)
{
    return QStringLiteral("가나다라마바사아자차카타").left(n);
}

} // namespace

class TestPictureName : public MainWindowUploadTest {
    Q_OBJECT

    QString makeFile(const QString& name, const QByteArray& content)
    {
        return writeFile(files->filePath(name), content);
    }

private slots:
    void cleanup()
    {
        // QTemporaryDir cannot see names that are not UTF-8, so it could not
        // remove them.
        for (QTemporaryDir* d : {files, store}) {
            std::error_code ignored;
            std::filesystem::remove_all(QFile::encodeName(d->path()).toStdString(), ignored);
            delete d;
        }
    }

    // What the register receives at offset 8, or the box that refuses the name.
    void nameOnTheWire_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("wireName");   // hex of the name field up to its NUL; empty: refused
        QTest::addColumn<QString>("refusal");
        QTest::newRow("사진.bmp") << "사진.bmp" << QByteArray("bbe7c1f82e626d70") << QString();
        QTest::newRow("ASCII unchanged") << "LOGO.BMP" << QByteArray("4c4f474f2e424d50") << QString();
        QTest::newRow("7 syllables + .bmp, 18 bytes") << syllables(7) + ".bmp"
            << QByteArray("b0a1b3aab4d9b6f3b8b6b9d9bbe72e626d70") << QString();
        QTest::newRow("9 syllables, 18 bytes") << syllables(9)
            << QByteArray("b0a1b3aab4d9b6f3b8b6b9d9bbe7bec6c0da") << QString();
        QTest::newRow("9 syllables + 1 letter, 19 bytes") << syllables(9) + "A"
            << QByteArray("b0a1b3aab4d9b6f3b8b6b9d9bbe7bec6c0da41") << QString();
        QTest::newRow("10 syllables, 20 bytes") << syllables(10) << QByteArray() << kLengthText;
        QTest::newRow("8 syllables + .bmp, 20 bytes") << syllables(8) + ".bmp" << QByteArray() << kLengthText;
        QTest::newRow("9 syllables + .bmp, 22 bytes") << syllables(9) + ".bmp" << QByteArray() << kLengthText;
        QTest::newRow("10 syllables + .bmp, 24 bytes") << syllables(10) + ".bmp" << QByteArray() << kLengthText;
        // Decomposed Hangul (NFD) reads as the same name: composed, it goes
        // out in code page 949 and is counted in those bytes.
        QTest::newRow("사진.bmp decomposed") << QStringLiteral("사진.bmp").normalized(QString::NormalizationForm_D)
                                         << QByteArray("bbe7c1f82e626d70") << QString();
        QTest::newRow("9 syllables + 1 letter decomposed, 19 bytes")
            << (syllables(9) + "A").normalized(QString::NormalizationForm_D)
            << QByteArray("b0a1b3aab4d9b6f3b8b6b9d9bbe7bec6c0da41") << QString();
        QTest::newRow("10 syllables decomposed, 20 bytes") << syllables(10).normalized(QString::NormalizationForm_D)
                                                       << QByteArray() << kLengthText;
        QTest::newRow("emoji") << QStringLiteral("\U0001F600.bmp") << QByteArray() << kOutsideText;
        QTest::newRow("Latin letter code page 949 lacks") << "café.bmp" << QByteArray() << kOutsideText;
        QTest::newRow("long and outside: the code page speaks first") << "café" + syllables(10) << QByteArray()
                                                                      << kOutsideText;
    }
    void nameOnTheWire()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, wireName);
        QFETCH(QString, refusal);
        RawRegister reg;
        QVERIFY(reg.ok());
        const QByteArray content(3000, 'p');
        const QString path = makeFile(name, content);
        QaldrenUpdateDlg dlg;
        ModalScript script;
        QByteArray request;
        bool connected = false, held = false;
        script.click(dlg, BTN_PICTURE_UPLOAD).chooseFile(path);
        const QStringList texts = runToExit(dlg, script, refusal.isEmpty() ? 0 : 1, [&] {
            connected = reg.connectionWaiting();
            held = heldBySomeone(QFile::encodeName(path));
            if (connected)
                request = reg.takeRequest();
        });
        if (!refusal.isEmpty()) {
            QCOMPARE(texts, QStringList{refusal});
            QVERIFY2(!connected, "nothing may be sent for a refused name");
            QVERIFY2(!held, "a refused name must not open the file");
            return;
        }
        QCOMPARE(texts, QStringList{});
        QVERIFY(connected && held);
        QCOMPARE(request.size(), qsizetype(UpdateRequest::kSize));
        QCOMPARE(request.left(8).toHex(), QByteArray("31cccccc") + QByteArray("b80b0000"));
        const QByteArray field = request.mid(8);
        const qsizetype n = wireName.size() / 2;
        QCOMPARE(field.left(n).toHex(), wireName);
        QCOMPARE(int(field.at(n)), 0);
        QCOMPARE(field.mid(n + 1), QByteArray(19 - n, char(0xCC)));
    }

    // A Korean name makes the whole round to the register.
    void aKoreanPictureIsUploaded_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("nameHex");   // as the register received it, in code page 949
        QTest::newRow("사진.bmp") << "사진.bmp" << "bbe7c1f82e626d70";
        QTest::newRow("7 syllables + .bmp") << syllables(7) + ".bmp"
                                            << "b0a1b3aab4d9b6f3b8b6b9d9bbe72e626d70";
    }
    void aKoreanPictureIsUploaded()
    {
        QFETCH(QString, name);
        QFETCH(QString, nameHex);
        Simulator sim;
        QVERIFY(sim.start({"--listen", "192.168.0.11", "--store", store->path()}));
        QByteArray content(5000, Qt::Uninitialized);
        for (int i = 0; i < content.size(); ++i)
            content[i] = char(i * 7);
        QaldrenUpdateDlg dlg;
        ModalScript script;
        script.click(dlg, BTN_PICTURE_UPLOAD).chooseFile(makeFile(name, content));
        QCOMPARE(runToExit(dlg, script, 1, {}), QStringList{"Image File upload OK"});
        const QJsonObject line = sim.nextLine();
        QCOMPARE(line.value("kind").toString(), QString("picture"));
        QCOMPARE(line.value("verdict").toString(), QString("0x17"));
        QCOMPARE(line.value("faults").toArray().size(), 0);
        QCOMPARE(line.value("sha256").toString(), sha(content));
        QCOMPARE(line.value("name_hex").toString(), nameHex);
        QCOMPARE(line.value("name").toString(), name);
        // The register stores it under the name it read, as the operator knows it.
        QFile stored(store->filePath("192.168.0.11/pictures/" + name));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), content);
    }

    // Qt lists no entry whose name is not UTF-8, so the dialog never offers
    // one; what the operator can type for it (the name as Qt would show it,
    // with U+FFFD) is refused before anything is opened or sent.
    void aNameNotInUtf8OnDisk()
    {
        const QByteArray raw = QFile::encodeName(files->path()) + "/\xBB\xE7\xC1\xF8.bmp";   // 사진.bmp in 949
        const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0 && ::write(fd, "picture", 7) == 7);
        ::close(fd);
        makeFile("LOGO.BMP", "x");
        const QString shown = QFile::decodeName(raw);
        QVERIFY(shown.contains(QChar::ReplacementCharacter));

        RawRegister reg;
        QVERIFY(reg.ok());
        QaldrenUpdateDlg dlg;
        ModalScript script;
        bool loaded = false;
        QStringList listed;
        bool connected = true, held = true;
        script.click(dlg, BTN_PICTURE_UPLOAD)
            .step("file dialog", [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); },
                  [&](QWidget* w) {
                      auto* model = w->findChild<QFileSystemModel*>();
                      connect(model, &QFileSystemModel::directoryLoaded, this,
                              [&](const QString& dir) { loaded = loaded || dir == files->path(); });
                      static_cast<QFileDialog*>(w)->setDirectory(files->path());
                  })
            .step("the folder listed", [&]() -> QWidget* { return loaded ? QApplication::activeModalWidget() : nullptr; },
                  [&](QWidget* w) {
                      auto* fd = static_cast<QFileDialog*>(w);
                      auto* model = fd->findChild<QFileSystemModel*>();
                      const QModelIndex dir = model->index(files->path());
                      for (int r = 0; r < model->rowCount(dir); ++r)
                          listed << model->fileName(model->index(r, 0, dir));
                      fd->findChild<QLineEdit*>("fileNameEdit")->setText(shown);
                      fd->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->click();
                  });
        const QStringList texts = runToExit(dlg, script, 1, [&] {
            connected = reg.connectionWaiting();
            held = heldBySomeone(raw);
        });
        QCOMPARE(listed, QStringList{"LOGO.BMP"});
        QCOMPARE(texts, QStringList{kOutsideText});
        QVERIFY(!connected);
        QVERIFY(!held);
    }
};

QTEST_MAIN(TestPictureName)
#include "tst_picturename.moc"
