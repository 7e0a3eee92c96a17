// The main window as the operator meets it: start, layout and keyboard, the
// ways it ends, the Help command, and what its stream sent.
#include "ModalScript.h"
#include "QaldrenUpdate.h"
#include "QaldrenUpdateDlg.h"
#include "StreamDigest.h"
#include "TestFiles.h"
#include "resource.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

using namespace platform;

// Qt Test runs the private slots as test cases, and a slot with the _data suffix supplies the rows
// that its namesake fetches. The window tests share one pattern: ModalScript is told which dialog
// to expect and what to do there, and it must be started before DoModal(), which doesn't return
// until the callback has ended the dialog. Values seen in a callback are mostly copied to locals
// and compared after that return, when the window is gone. The last test opens no window; it
// drives StreamDigest directly against a temporary file.
class TestMainWindow : public QObject {
    Q_OBJECT

    QaldrenUpdateApp app;

    // The result of GetDlgItem() is used without a null check, so id must name a control of dlg.
    // The callers here use it inside script callbacks, while the window is up.
    static QWidget* item(QaldrenUpdateDlg& dlg, int id) { return dlg.GetDlgItem(id)->widget(); }

private slots:
    // Qt Test runs this slot once, ahead of the others, and runs none of them if it fails.
    void initTestCase() { QVERIFY(socketStartup()); }

    void aFreshStart()
    {
        QaldrenUpdateDlg dlg;
        QCOMPARE(dlg.m_strAddress, std::string("192.168.0.11"));
        QCOMPARE(dlg.m_nRegister, 1);
        QCOMPARE(dlg.m_nMode, int(MODE_IDLE));
        QVERIFY(!dlg.m_socket.IsOpen());
        QVERIFY(!dlg.m_fileApp.IsOpen() && !dlg.m_filePicture.IsOpen());

        QString caption, target;
        bool focusOnExit = false;
        // Starting values such as -1 can't equal the expected ones, so a callback that never ran
        // shows up as a failed comparison.
        int appPos = -1, picturePos = -1;
        QSize size;
        ModalScript script;
        script.onDialog(dlg, "main window", [&](QWidget* w) {
            caption = w->windowTitle();
            target = dlg.m_btnTarget.GetWindowText().c_str();
            // focusWidget() on the window names the child that holds focus within it, even when
            // the desktop hasn't made the window active.
            focusOnExit = w->focusWidget() == item(dlg, IDOK);
            appPos = dlg.m_prgApp.GetPos();
            picturePos = dlg.m_prgPicture.GetPos();
            size = w->size();
            QVERIFY(w->minimumSize() == w->maximumSize());   // fixed size
            QTest::keyClick(w, Qt::Key_Return);
        });
        script.start();
        QCOMPARE(dlg.DoModal(), IDOK);
        QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
        QCOMPARE(caption, QString("QALDREN UPDATE PROGRAM"));
        QCOMPARE(target, QString("TARGET REGISTER #1"));
        QVERIFY(focusOnExit);
        QCOMPARE(appPos, 0);
        QCOMPARE(picturePos, 0);
        QVERIFY(!size.isEmpty());
        QVERIFY(!dlg.window());   // destroyed when the run ended
        QCOMPARE(app.mainWindow(), nullptr);
    }

    void theTabOrderIsTheTemplateOrder()
    {
        QaldrenUpdateDlg dlg;
        QList<int> order;
        ModalScript script;
        script.onDialog(dlg, "main window", [&](QWidget* w) {
            // The id is noted before each Tab, so four rounds record the starting control and the
            // three after it. Focus on a control outside the list adds nothing, which leaves the
            // order too short to match.
            for (int i = 0; i < 4; ++i) {
                for (int id : {IDOK, BTN_APP_UPGRADE, BTN_PICTURE_UPLOAD, BTN_TARGET_REGISTER})
                    if (w->focusWidget() == item(dlg, id))
                        order << id;
                QTest::keyClick(w->focusWidget(), Qt::Key_Tab);
            }
            QTest::keyClick(w, Qt::Key_Escape);
        });
        script.start();
        dlg.DoModal();
        QCOMPARE(order, (QList<int>{IDOK, BTN_APP_UPGRADE, BTN_PICTURE_UPLOAD, BTN_TARGET_REGISTER}));
    }

    void waysToEnd_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("code");
        QTest::newRow("EXIT") << "button" << IDOK;
        QTest::newRow("Enter") << "enter" << IDOK;
        QTest::newRow("Esc") << "esc" << IDCANCEL;
        QTest::newRow("close box / Alt+F4") << "close" << IDCANCEL;
    }
    void waysToEnd()
    {
        QFETCH(QString, how);
        QFETCH(int, code);
        QaldrenUpdateDlg dlg;
        ModalScript script;
        // The button is looked up inside the callback because its widget is needed only once the
        // window is showing, whichever way the row ends it.
        script.onDialog(dlg, "main window", [&](QWidget* w) { endDialog(w, how, item(dlg, IDOK)); });
        script.start();
        QCOMPARE(dlg.DoModal(), code);
        QVERIFY(script.finished());
    }

    void helpShowsTheFrameworksMessage()
    {
        QaldrenUpdateDlg dlg;
        ModalScript script;
        // Three steps in strict order: F1 in the main window, the message box it raises, then the
        // main window once more, where a click on the IDOK button ends the run.
        script.onDialog(dlg, "main window",
                  [&](QWidget* w) { QTest::keyClick(w, Qt::Key_F1); })
            .box()
            .onDialog(dlg, "main window again",
                [&](QWidget*) { QTest::mouseClick(item(dlg, IDOK), Qt::LeftButton); });
        script.start();
        QCOMPARE(dlg.DoModal(), IDOK);
        QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
        QCOMPARE(script.boxes.size(), 1);
        QCOMPARE(script.boxes[0].text, QString("도움말 시작 실패."));
        // The title is this test's own name, not the main window's caption.
        QCOMPARE(script.boxes[0].title, QString("tst_mainwindow"));
        QCOMPARE(script.boxes[0].icon, QMessageBox::Warning);
    }

    // Signed division truncates toward zero: -11 / 2 is -5, not -6.
    void minimisedIconPosition_data()
    {
        QTest::addColumn<int>("clientWidth");
        QTest::addColumn<int>("x");
        // The rows fit (client - icon + 1) / 2 with an icon of 32: 36 gives 5 / 2 = 2, 20 gives
        // -11 / 2 = -5, and 32 gives 1 / 2 = 0.
        QTest::newRow("36 wide") << 36 << 2;
        QTest::newRow("20 wide") << 20 << -5;
        QTest::newRow("32 wide") << 32 << 0;
    }
    void minimisedIconPosition()
    {
        QFETCH(int, clientWidth);
        QFETCH(int, x);
        // The same width serves as height, so a single expected number covers both coordinates.
        QCOMPARE(QaldrenUpdateDlg::IconOrigin(clientWidth, clientWidth, 32, 32), QPoint(x, x));
    }

    void progressBarBoundsAreSixteenBitAndPositionsClamp()
    {
        QaldrenUpdateDlg dlg;
        int fillHigh = -1, fillLow = -1, fillMid = -1, width = 0, upper = -1;
        ModalScript script;
        script.onDialog(dlg, "main window", [&](QWidget* w) {
            auto* bar = static_cast<widgets::ProgressWidget*>(dlg.m_prgApp.widget());
            // A full bar is expected to fill its width less 4 pixels.
            width = bar->width() - 4;
            dlg.m_prgApp.SetRange(0, 0x10000 + 10);   // only the low 16 bits count: 0..10
            upper = dlg.m_prgApp.upper();
            dlg.m_prgApp.SetPos(5);
            // Each fill is read before the next SetPos() replaces it. In the range 0..10, position
            // 5 fills half, 12 counts as 10 and -3 as 0.
            fillMid = bar->filledWidth();
            dlg.m_prgApp.SetPos(12);
            fillHigh = bar->filledWidth();
            dlg.m_prgApp.SetPos(-3);
            fillLow = bar->filledWidth();
            QTest::keyClick(w, Qt::Key_Escape);
        });
        script.start();
        dlg.DoModal();
        QCOMPARE(upper, 10);
        QCOMPARE(fillMid, width / 2);
        QCOMPARE(fillHigh, width);
        QCOMPARE(fillLow, 0);
    }

    // What a stream put on the connection, and the SHA-256 of exactly that.
    // Bytes are taken from the file ahead of the sending: a stream cut short
    // is hashed as far as it went out.
    void whatAStreamSent_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("piece");
        QTest::addColumn<QByteArray>("change");
        // The odd 123 bytes make the last piece a short one: 123 bytes with blocks of 1024, and
        // 145851 with pieces of 300000.
        const QByteArray big = pattern(3 * 1024 * 1024 + 123);
        const struct {
            const char* name;
            QByteArray content;
            int piece;
        } contents[] = {{"empty", {}, 1024}, {"abc", "abc", 1}, {"3 MiB in 1 KiB blocks", big, 1024},
                        {"3 MiB in pieces of 300000", big, 300000}, {"100 KiB in single bytes", big.left(100 * 1024), 1}};
        for (const auto& c : contents)
            for (const char* change : {"none", "a byte sent", "a byte not yet sent", "past the stream", "cut short at half"})
                QTest::addRow("%s, %s", c.name, change) << c.content << c.piece << QByteArray(change);
    }

    void whatAStreamSent()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, piece);
        QFETCH(QByteArray, change);
        const QByteArray expected = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();

        QTemporaryDir dir;
        const QString path = dir.filePath("qaldren");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The four extra bytes lie beyond the stream, giving the "past the stream" rows something
        // to overwrite that must not affect the result.
        QVERIFY(file.write(content + "tail") == content.size() + 4);
        // The digest is handed the raw descriptor, so what QFile still buffers has to be written
        // out first.
        QVERIFY(file.flush());
        const int fd = file.handle();

        StreamDigest digest;
        digest.begin(fd);
        const qsizetype half = content.size() / 2;
        qint64 changedAt = -1;
        for (qsizetype at = 0; at < content.size(); at += piece) {
            // True for exactly one piece, the one containing the middle byte; empty content never
            // enters the loop. A row's piece must not exceed half its content, or at would be 0
            // here and "a byte sent" would change nothing.
            if (at <= half && half < at + piece) {
                QVERIFY(digest.fileHolds(fd));   // midway
                // For "abc" in single bytes this is reached at 1, so the rows change offset 0,
                // offset 2 or offset 3, the last being the first byte of the tail.
                changedAt = change == "a byte sent" ? at - 1
                    : change == "a byte not yet sent" ? content.size() - 1
                    : change == "past the stream" ? content.size() : -1;
                if (changedAt >= 0) {
                    QVERIFY(file.seek(changedAt));
                    QVERIFY(file.write("\xA5", 1) == 1 && file.flush());
                }
            }
            const qsizetype n = std::min<qsizetype>(piece, content.size() - at);
            // The bytes come from memory, not from the file, so a change made on disk ahead of the
            // stream still leaves the file different from what was taken.
            digest.add(content.constData() + at, std::size_t(n));
        }
        QCOMPARE(digest.bytes(), std::uint64_t(content.size()));
        const bool cut = change == "cut short at half";
        // With "abc", asking for 4 must leave 3, while the cut row sets 1 and so expects the hash
        // of "a" alone.
        digest.setSent(cut ? std::uint64_t(half) : digest.bytes() + 1);   // never past what was taken
        QCOMPARE(digest.sent(), cut ? std::uint64_t(half) : digest.bytes());
        // A changed byte among those the stream took: no SHA-256 of what it
        // sent can be had from the file any more.
        const bool holds = changedAt < 0 || changedAt >= content.size() || content.at(changedAt) == '\xA5';
        QCOMPARE(digest.fileHolds(fd), holds);
        digest.finish();
        const QByteArray sent = cut ? QCryptographicHash::hash(content.left(half), QCryptographicHash::Sha256).toHex() : expected;
        QCOMPARE(digest.sha256Hex(), holds ? sent : QByteArray());
        QCOMPARE(digest.sha256Hex(), holds ? sent : QByteArray());   // asking twice changes nothing
    }
};

// The class with Q_OBJECT is declared in a .cpp, so its moc output has to be included here, after
// the declaration.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
