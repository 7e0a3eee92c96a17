// The system menu's About entry and the About box.
#include "ModalScript.h"
#include "QaldrenUpdate.h"
#include "QaldrenUpdateDlg.h"
#include "resource.h"

#include <QLabel>
#include <QMenu>
#include <QtTest>

using namespace platform;

namespace {
// Looks only at the modal widget on top and matches its exact title, so it gives null while the
// main window or a message box is there. ModalScript calls it again on each poll until it gives a
// window.
QWidget* aboutBox()
{
    QWidget* w = QApplication::activeModalWidget();
    return w && w->windowTitle() == QString("QaldrenUpdate 정보") ? w : nullptr;
}
// An open menu is a popup and not a modal widget, so the script's top-modal test would not find
// it; hence a generic step with this lookup.
QWidget* systemMenu()
{
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}
QPushButton* okButton(QWidget* box)
{
    return box->findChild<QPushButton*>();
}

// Plain values copied while the box is open, so they can be checked after its widgets are gone.
struct AboutSeen {
    QStringList texts;
    int buttons = 0;
    bool focusOnOk = false;
    bool centred = false;
    bool mainEnabledForInput = true;
};
} // namespace

// Each test queues its steps, calls start(), then blocks in DoModal(), whose event loop runs the
// steps; what they recorded is compared after it returns. The last step has to end the main
// window: with no steps left the script stops polling, and its time-out no longer applies.
class TestAbout : public QObject {
    Q_OBJECT

    QaldrenUpdateApp app;

    // Records the box, then closes it the given way.
    static ModalScript::Act recordAndClose(QList<AboutSeen>& seen, QaldrenUpdateDlg& main, const QString& how)
    {
        // The act runs later, inside DoModal(), so the list and the dialog held by reference must
        // outlive the run; `how` is copied.
        return [&seen, &main, how](QWidget* w) {
            AboutSeen s;
            for (QLabel* l : w->findChildren<QLabel*>())
                if (!l->text().isEmpty())
                    s.texts << l->text();
            s.buttons = w->findChildren<QPushButton*>().size();
            s.focusOnOk = w->focusWidget() == okButton(w);
            const QPoint d = w->geometry().center() - main.window()->geometry().center();
            s.centred = std::abs(d.x()) <= 2 && std::abs(d.y()) <= 2;
            // Input to the main window counts as blocked when another modal widget is on top of
            // it; no click is tried.
            s.mainEnabledForInput = !QApplication::activeModalWidget() || QApplication::activeModalWidget() == main.window();
            // Stored before the box is ended, because the widgets may not survive that.
            seen << s;
            endDialog(w, how, okButton(w));
        };
    }

private slots:
    void theSystemMenuEndsWithTheAboutEntry()
    {
        QaldrenUpdateDlg main;
        app.setMainWindow(&main);
        QStringList entries;
        // The limit of 10 seconds is for one step, since the clock restarts whenever a step is
        // taken.
        ModalScript script(10000);
        script.onDialog(main, "main window", [&](QWidget* w) {
            // An entry becomes its text plus its id in hex, so id 16 gives "... 0x10"; a separator
            // becomes "-".
            for (const Menu::Item& i : main.GetSystemMenu(false)->items())
                entries << ((i.flags & MF_SEPARATOR) ? QString("-") : i.text + QString::asprintf(" %#x", i.id));
            QTest::keyClick(w, Qt::Key_Escape);
        });
        script.start();
        main.DoModal();
        QCOMPARE(entries, (QStringList{"Close\tAlt+F4 0xf060", "-", "Update Several Registers(&U)... 0x30", "-",
                                       "QaldrenUpdate 정보(&A)... 0x10"}));
    }

    // Each way of opening the menu, then its About entry, then each way of closing the box.
    void aboutFromTheSystemMenu_data()
    {
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("close");
        QTest::addColumn<int>("code");
        QTest::newRow("Menu key, 확인") << "menu key" << "button" << IDOK;
        QTest::newRow("Shift+F10, Enter") << "shift+f10" << "enter" << IDOK;
        QTest::newRow("right-click, Escape") << "right-click" << "esc" << IDCANCEL;
        QTest::newRow("Menu key, close box") << "menu key" << "close" << IDCANCEL;
    }
    void aboutFromTheSystemMenu()
    {
        QFETCH(QString, open);
        QFETCH(QString, close);
        QaldrenUpdateDlg main;
        app.setMainWindow(&main);
        QList<AboutSeen> seen;
        QString targetBefore, targetAfter;
        ModalScript script(10000);
        // Runs in both rounds, so targetBefore ends up with the text read before the second
        // opening.
        auto openMenu = [&](QWidget* w) {
            targetBefore = main.m_btnTarget.GetWindowText().c_str();
            if (open == "menu key")
                QTest::keyClick(w, Qt::Key_Menu);
            else if (open == "shift+f10")
                QTest::keyClick(w, Qt::Key_F10, Qt::ShiftModifier);
            else {
                QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 150), w->mapToGlobal(QPoint(5, 150)));
                QApplication::sendEvent(w, &e);
            }
        };
        auto chooseAbout = [](QWidget* w) {
            auto* menu = static_cast<QMenu*>(w);
            // Relies on About being the last entry, which theSystemMenuEndsWithTheAboutEntry
            // checks.
            QAction* about = menu->actions().last();
            menu->setActiveAction(about);
            QTest::keyClick(menu, Qt::Key_Return);
        };
        // Twice: the second opening shows the box afresh.
        for (int round = 0; round < 2; ++round) {
            // Return in the menu may open the box's own loop before the act returns; the next step
            // then runs inside that loop.
            script.onDialog(main, "main window", openMenu)
                .step("system menu", systemMenu, chooseAbout)
                .step("About box", aboutBox, recordAndClose(seen, main, close));
        }
        script.onDialog(main, "main window at the end", [&](QWidget* w) {
            targetAfter = main.m_btnTarget.GetWindowText().c_str();
            QTest::keyClick(w, Qt::Key_Escape);
        });
        script.start();
        main.DoModal();
        QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
        QCOMPARE(seen.size(), 2);
        for (const AboutSeen& s : seen) {
            QCOMPARE(s.texts.first(), QString("QALDREN Update Program v1.0"));
            QCOMPARE(s.texts.size(), 2);
            QCOMPARE(s.buttons, 1);
            QVERIFY(s.focusOnOk);
            QVERIFY(s.centred);
            QVERIFY(!s.mainEnabledForInput);
        }
        QCOMPARE(targetAfter, targetBefore);
        QVERIFY(script.boxes.isEmpty());
    }

    // The low four bits of a system command id do not count: 0x0013 and 0x001F both mask with
    // 0xFFF0 to 0x0010, while 0x0020 stays 0x0020.
    void systemCommandIds_data()
    {
        QTest::addColumn<unsigned>("id");
        QTest::addColumn<bool>("opensAbout");
        QTest::newRow("0x0010") << 0x0010u << true;
        QTest::newRow("0x0013") << 0x0013u << true;
        QTest::newRow("0x001F") << 0x001Fu << true;
        QTest::newRow("0x0020") << 0x0020u << false;
    }
    void systemCommandIds()
    {
        QFETCH(unsigned, id);
        QFETCH(bool, opensAbout);
        QaldrenUpdateDlg main;
        app.setMainWindow(&main);
        QList<AboutSeen> seen;
        bool stillRunning = false;
        ModalScript script(10000);
        script.onDialog(main, "main window", [&](QWidget*) { main.SendMessage(WM_SYSCOMMAND, id, 0); });
        if (opensAbout)
            script.step("About box", aboutBox, recordAndClose(seen, main, "button"));
        // For 0x0020 no box step is queued, so a box that opened anyway would keep the main window
        // from the top, and this step would time out.
        script.onDialog(main, "main window again", [&](QWidget* w) {
            stillRunning = main.isRunning();
            QTest::keyClick(w, Qt::Key_Escape);
        });
        script.start();
        main.DoModal();
        QVERIFY2(script.finished(), qPrintable(script.failures.join('\n')));
        QCOMPARE(seen.size(), opensAbout ? 1 : 0);
        QVERIFY(stillRunning);
    }

    // No step follows the command, so the window ends by SC_CLOSE alone and not by an Escape from
    // the script.
    void theDefaultHandlingOfCloseEndsTheWindow()
    {
        QaldrenUpdateDlg main;
        ModalScript script(10000);
        script.onDialog(main, "main window",
                  [&](QWidget*) { main.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0); });
        script.start();
        QCOMPARE(main.DoModal(), IDCANCEL);
        QVERIFY(script.finished());
    }
};

// QTEST_MAIN makes the QApplication before the test object, so it already exists when the `app`
// member is constructed.
QTEST_MAIN(TestAbout)
#include "tst_about.moc"
