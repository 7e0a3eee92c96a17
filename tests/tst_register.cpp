// Choosing the target register: the number the operator types, the two
// messages for what cannot be taken, and what the main window makes of it.
#include "EventLoop.h"
#include "IPSetting.h"
#include "ModalScript.h"
#include "QaldrenUpdate.h"
#include "QaldrenUpdateDlg.h"
#include "resource.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

using namespace platform;

namespace {
// Spelled out here rather than taken from the program, so a change of wording there fails the
// test. The first asks for an integer, the second for an integer between 1 and 32.
const QString kNotAnInteger = "정수를 입력하십시오.";
const QString kOutOfRange = "1와(과) 32 사이의 정수를 입력하십시오.";

// Takes the first line edit found below the dialog, which is enough as long as the dialog holds
// one. The result is null if there is none.
QLineEdit* editOf(QWidget* dialog)
{
    return dialog->findChild<QLineEdit*>();
}
// The label has to match exactly, and text() would include a mnemonic ampersand. Callers pass the
// result straight to a click, so a renamed button has to be renamed here too.
QPushButton* buttonOf(QWidget* dialog, const QString& text)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}
// The register dialog once it is the top modal window.
QWidget* registerDialog()
{
    // The title check matters because a message box raised over the dialog becomes the active
    // modal widget itself. While such a box is up this returns null, so a step that looks for the
    // dialog cannot act on the box.
    QWidget* w = QApplication::activeModalWidget();
    return w && w->windowTitle() == "Input Register #" ? w : nullptr;
}
} // namespace

// Drives the register dialog and the main window through scripted steps. Each test queues its
// steps on a ModalScript before it calls DoModal, since DoModal blocks until the window closes.
// The results are compared only after it returns. The app member is shared by the test functions.
class TestRegister : public QObject {
    Q_OBJECT

    QaldrenUpdateApp app;

private slots:
    void typedNumbers_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("accepted");   // 0: refused
        QTest::addColumn<QString>("message");
        QTest::newRow("12 between blanks and tabs") << " \t 12\t  " << 12 << QString();
        QTest::newRow("007") << "007" << 7 << QString();
        QTest::newRow("+5") << "+5" << 5 << QString();
        QTest::newRow("1") << "1" << 1 << QString();
        QTest::newRow("32") << "32" << 32 << QString();
        // The letter is the 32nd character here (1 digit + 30 blanks = 31 before it) and the entry
        // still counts as 5. With one blank fewer, in the last row, the letter is the 31st
        // character and the entry is refused.
        QTest::newRow("5, 30 blanks, a letter") << "5" + QString(30, ' ') + "x" << 5 << QString();
        QTest::newRow("0") << "0" << 0 << kOutOfRange;
        QTest::newRow("00") << "00" << 0 << kOutOfRange;
        QTest::newRow("33") << "33" << 0 << kOutOfRange;
        QTest::newRow("-1") << "-1" << 0 << kOutOfRange;
        // Numbers too large or too small for a 32-bit int still get the range message, not the one
        // for text that is no integer.
        QTest::newRow("beyond 32 bits") << "99999999999" << 0 << kOutOfRange;
        QTest::newRow("below 32 bits") << "-99999999999" << 0 << kOutOfRange;
        // A signed zero is expected to be reported as no integer, while "0" and "00" above are
        // integers out of range.
        QTest::newRow("-0") << "-0" << 0 << kNotAnInteger;
        QTest::newRow("+0") << "+0" << 0 << kNotAnInteger;
        QTest::newRow("empty") << "" << 0 << kNotAnInteger;
        // Leading digits are not enough: 12abc must not pass as 12, nor 1.5 as 1.
        QTest::newRow("12abc") << "12abc" << 0 << kNotAnInteger;
        QTest::newRow("1.5") << "1.5" << 0 << kNotAnInteger;
        QTest::newRow("0x10") << "0x10" << 0 << kNotAnInteger;
        QTest::newRow("a lone sign") << "-" << 0 << kNotAnInteger;
        QTest::newRow("5, 29 blanks, a letter") << "5" + QString(29, ' ') + "x" << 0 << kNotAnInteger;
    }
    void typedNumbers()
    {
        QFETCH(QString, typed);
        QFETCH(int, accepted);
        QFETCH(QString, message);
        IPSetting dlg;
        // No accepted row yields 3, so a match with the expected number later on cannot come from
        // this preset.
        dlg.SetRegister(3);
        bool stillOpen = false;
        QString typedAfterwards;
        ModalScript script(10000);
        script.step("register dialog", registerDialog, [&](QWidget* w) {
            QLineEdit* edit = editOf(w);
            // Selecting first makes insert() replace the preset text instead of adding to it.
            edit->selectAll();
            edit->insert(typed);
            QTest::mouseClick(buttonOf(w, "OK"), Qt::LeftButton);
        });
        if (accepted == 0) {
            // Once the box has gone and the dialog is on top with the entry
            // focused, what the operator types next must replace the whole
            // entry, however late the event loop delivers what is queued.
            script.box().step("register dialog with the entry focused", [] {
                QWidget* w = registerDialog();
                return w && w->focusWidget() == editOf(w) ? w : nullptr;
            }, [&](QWidget* w) {
                QVERIFY(deliverUntilIdle());
                // If the whole entry is selected, this key leaves just "5". If it were not, a
                // refused "33" would become something like "335".
                QTest::keyClick(editOf(w), Qt::Key_5);
                typedAfterwards = editOf(w)->text();
                stillOpen = w->isVisible();
                // Ends DoModal for a refused entry. The IDCANCEL checked below therefore comes
                // from this click, and OK alone has not closed the dialog.
                QTest::mouseClick(buttonOf(w, "Cancel"), Qt::LeftButton);
            });
        }
        script.start();
        const int result = dlg.DoModal();
        // Checked first, because the values below mean little if the script stopped halfway.
        QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
        if (accepted) {
            QCOMPARE(result, IDOK);
            QCOMPARE(dlg.m_nRegister, accepted);
            QVERIFY(script.boxes.isEmpty());
            return;
        }
        QCOMPARE(result, IDCANCEL);
        // The size is compared before boxes[0] is read; a failing QCOMPARE returns from the test.
        QCOMPARE(script.boxes.size(), 1);
        QCOMPARE(script.boxes[0].text, message);
        QCOMPARE(script.boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(script.boxes[0].title, QString("tst_register"));
        QVERIFY(stillOpen);
        QCOMPARE(typedAfterwards, QString("5"));
    }

    void theMainWindowFollowsTheChoice()
    {
        QaldrenUpdateDlg main;
        app.setMainWindow(&main);
        struct After {
            std::string address;
            QString caption;
            QString shown;   // what the dialog showed when it opened
            bool focusInEdit = false;
            bool centred = false;
        };
        QList<After> after;
        // Queues one round: open the dialog from the main window, enter a number and finish in the
        // given way, then read the main window. The steps run after choose() has returned, so
        // number and finish are captured by value, while main and after outlive the script.
        auto choose = [&](ModalScript& s, const QString& number, const QString& finish) {
            s.onDialog(main, "main window", [&](QWidget*) {
                 QTest::mouseClick(main.GetDlgItem(BTN_TARGET_REGISTER)->widget(), Qt::LeftButton);
             }).step("register dialog", registerDialog, [&, number, finish](QWidget* w) {
                After a;
                a.shown = editOf(w)->text();
                a.focusInEdit = w->focusWidget() == editOf(w);
                const QPoint d = w->geometry().center() - main.window()->geometry().center();
                // Allows two pixels each way, as halving odd sizes rounds the centres.
                a.centred = std::abs(d.x()) <= 2 && std::abs(d.y()) <= 2;
                after << a;
                editOf(w)->selectAll();
                editOf(w)->insert(number);
                if (finish == "ok")
                    QTest::mouseClick(buttonOf(w, "OK"), Qt::LeftButton);
                else if (finish == "enter")
                    QTest::keyClick(editOf(w), Qt::Key_Return);
                else if (finish == "cancel")
                    QTest::mouseClick(buttonOf(w, "Cancel"), Qt::LeftButton);
                else if (finish == "esc")
                    QTest::keyClick(editOf(w), Qt::Key_Escape);
                else
                    w->close();
            }).onDialog(main, "main window again", [&](QWidget*) {
                // Completes the entry the dialog step of the same round appended, so the two steps
                // must stay in this order.
                after.back().address = main.m_strAddress;
                after.back().caption = main.m_btnTarget.GetWindowText().c_str();
            });
        };
        ModalScript script(10000);
        choose(script, "32", "ok");
        choose(script, "1", "enter");
        choose(script, "7", "ok");
        // The last three numbers are within 1 to 32, so an unchanged register shows that the
        // dialog was dismissed, not that the number was refused.
        choose(script, "20", "cancel");
        choose(script, "21", "esc");
        choose(script, "22", "close box");
        script.onDialog(main, "end", [&](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
        script.start();
        main.DoModal();
        QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
        QVERIFY(script.boxes.isEmpty());
        QCOMPARE(after.size(), 6);
        // The last part of the address is 10 plus the register: 32 gives 42, 1 gives 11 and 7
        // gives 17. The dismissed rounds keep 17.
        const QStringList addresses = {"192.168.0.42", "192.168.0.11", "192.168.0.17", "192.168.0.17",
                                       "192.168.0.17", "192.168.0.17"};
        const QStringList captions = {"TARGET REGISTER #32", "TARGET REGISTER #1", "TARGET REGISTER #7",
                                      "TARGET REGISTER #7", "TARGET REGISTER #7", "TARGET REGISTER #7"};
        // Each opening shows the number accepted last: 1 at the start, then 32, 1 and 7, which
        // stays through the dismissed rounds.
        const QStringList shown = {"1", "32", "1", "7", "7", "7"};
        for (int i = 0; i < after.size(); ++i) {
            QCOMPARE(QString::fromStdString(after[i].address), addresses[i]);
            QCOMPARE(after[i].caption, captions[i]);
            QCOMPARE(after[i].shown, shown[i]);
            QVERIFY(after[i].focusInEdit);
            QVERIFY(after[i].centred);
        }
        QCOMPARE(main.m_nRegister, 7);
    }

    // Every window of the program fits the screen's available area, also on
    // a small screen at a high scale (tst_register_2x runs this at
    // QT_SCALE_FACTOR=2 on the 800x600 offscreen screen).
    void dialogsStayOnTheScreen()
    {
        QaldrenUpdateDlg main;
        app.setMainWindow(&main);
        // Misfits are collected instead of failing at once, so the script visits every window and
        // one run reports them all.
        QStringList outside;
        auto check = [&outside](QWidget* w, const QString& what) {
            const QRect area = w->screen()->availableGeometry();
            // The frame counts as part of the window here. The reported width and height leave it
            // out, so a window listed as outside may seem to fit by its numbers.
            if (!area.contains(w->frameGeometry()))
                outside << QStringLiteral("%1 at %2,%3 %4x%5 on %6x%7").arg(what).arg(w->x()).arg(w->y())
                               .arg(w->width()).arg(w->height()).arg(area.width()).arg(area.height());
        };
        ModalScript script(10000);
        script.onDialog(main, "main window", [&](QWidget* w) {
                  check(w, "main window");
                  QTest::mouseClick(main.GetDlgItem(BTN_APP_UPGRADE)->widget(), Qt::LeftButton);
              })
            .step("file dialog", [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); },
                  [&](QWidget* w) {
                      check(w, "file dialog");
                      auto* fd = static_cast<QFileDialog*>(w);
                      // A path that does not exist brings up the message box the next step waits
                      // for.
                      fd->findChild<QLineEdit*>("fileNameEdit")->setText("/nonexistent/NOT-QALDREN");
                      fd->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->click();
                  })
            .step("message box", [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); },
                  [&](QWidget* w) {
                      check(w, "message box");
                      static_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click();
                  })
            .onDialog(main, "main window again", [&](QWidget*) {
                QTest::mouseClick(main.GetDlgItem(BTN_TARGET_REGISTER)->widget(), Qt::LeftButton);
            })
            .step("register dialog", registerDialog, [&](QWidget* w) {
                check(w, "register dialog");
                QTest::mouseClick(buttonOf(w, "Cancel"), Qt::LeftButton);
            })
            .onDialog(main, "end", [&](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
        script.start();
        main.DoModal();
        // Done before the checks, which can return early, because main is a local object.
        app.setMainWindow(nullptr);
        QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
        QVERIFY2(outside.isEmpty(), qPrintable(outside.join('\n')));
    }
};

// QTEST_MAIN creates the QApplication before the test object, so it already exists when the app
// member is constructed. The moc include below is needed because the Q_OBJECT class is defined in
// a source file.
QTEST_MAIN(TestRegister)
#include "tst_register.moc"
