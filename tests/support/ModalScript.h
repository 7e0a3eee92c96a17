// Drives modal windows from inside their own loops: each step waits until its
// window is the top modal one, then acts. Armed before the modal run; what it
// saw is asserted after the run returns. A step that waits too long closes
// every modal window it finds, so a test fails instead of hanging.
#pragma once

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include "platform/Dialog.h"
#include "platform/Socket.h"

#include <deque>
#include <functional>

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
};

// Ends a dialog in one of the ways a person can: "button" clicks `button`,
// "enter" and "esc" press those keys, and "close" does what the window
// manager does for the close box and Alt+F4.
inline void endDialog(QWidget* w, const QString& how, QWidget* button)
{
    if (how == "button")
        QTest::mouseClick(button, Qt::LeftButton);
    else if (how == "enter")
        QTest::keyClick(w, Qt::Key_Return);
    else if (how == "esc")
        QTest::keyClick(w, Qt::Key_Escape);
    else
        w->close();
}

class ModalScript : public QObject {
public:
    using Ready = std::function<QWidget*()>;        // the window to act on, or null while not there
    using Act = std::function<void(QWidget*)>;

    explicit ModalScript(int stepTimeoutMs = 60000) : m_timeoutMs(stepTimeoutMs) {}

    // The generic step.
    ModalScript& step(QString what, Ready ready, Act act)
    {
        m_steps.push_back({std::move(what), std::move(ready), std::move(act)});
        return *this;
    }

    // Acts on the window once it is the top modal one.
    ModalScript& on(std::function<QWidget*()> window, QString what, Act act)
    {
        return step(std::move(what), [window] { QWidget* w = window(); return topIs(w) ? w : nullptr; },
                    std::move(act));
    }

    // Acts on a dialog of the program (its window exists only while it runs).
    ModalScript& onDialog(platform::Dialog& dialog, QString what, Act act)
    {
        return on([&dialog]() -> QWidget* { return dialog.window(); }, std::move(what), std::move(act));
    }

    // Clicks the dialog's control `id` once the dialog is on top.
    ModalScript& click(platform::Dialog& dialog, int id, QString what = "main window")
    {
        return onDialog(dialog, std::move(what),
                        [&dialog, id](QWidget*) { QTest::mouseClick(dialog.GetDlgItem(id)->widget(), Qt::LeftButton); });
    }

    // Waits for a message box, records it and presses its OK.
    ModalScript& box(std::function<void(QMessageBox*)> beforeOk = {})
    {
        return step("message box", [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); },
                    [this, beforeOk](QWidget* w) {
                        auto* mb = static_cast<QMessageBox*>(w);
                        boxes.push_back({mb->windowTitle(), mb->text(), mb->icon()});
                        if (beforeOk)
                            beforeOk(mb);
                        mb->button(QMessageBox::Ok)->click();
                    });
    }

    // Waits for the open-file dialog, types the path and presses Open (or Cancel).
    ModalScript& chooseFile(const QString& path, bool cancel = false)
    {
        return step("file dialog", [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); },
                    [path, cancel](QWidget* w) {
                        auto* fd = static_cast<QFileDialog*>(w);
                        auto* buttons = fd->findChild<QDialogButtonBox*>();
                        if (cancel) {
                            buttons->button(QDialogButtonBox::Cancel)->click();
                            return;
                        }
                        fd->findChild<QLineEdit*>("fileNameEdit")->setText(path);
                        buttons->button(QDialogButtonBox::Open)->click();
                    });
    }

    void start()
    {
        m_clock.start();
        QTimer::singleShot(0, this, [this] { poll(); });
    }
    bool finished() const { return m_steps.empty() && failures.isEmpty(); }
    QString pending() const { return m_steps.empty() ? QString() : m_steps.front().what; }

    QList<SeenBox> boxes;
    QStringList failures;

    static bool topIs(QWidget* w) { return w && w->isVisible() && QApplication::activeModalWidget() == w; }

private:
    struct Step {
        QString what;
        Ready ready;
        Act act;
    };

    void poll()
    {
        // The next poll is armed before acting: acting may open a nested loop,
        // and the rest of the script runs inside it.
        if (!m_steps.empty())
            QTimer::singleShot(5, this, [this] { poll(); });
        // While a blocking socket call waits, the program takes no input:
        // neither does the script, which stands in for the operator.
        if (m_steps.empty() || platform::blockingCallUnderWay())
            return;
        if (QWidget* w = m_steps.front().ready()) {
            Step s = std::move(m_steps.front());
            m_steps.pop_front();
            m_clock.restart();
            s.act(w);   // the step is already off the list: nested polls go on
            return;
        }
        if (m_clock.hasExpired(m_timeoutMs)) {
            failures << QStringLiteral("timed out waiting for: ") + m_steps.front().what;
            m_steps.clear();
            closeAllModals();
        }
    }

    static void closeAllModals()
    {
        for (int guard = 0; guard < 10 && QApplication::activeModalWidget(); ++guard) {
            QWidget* w = QApplication::activeModalWidget();
            if (auto* d = qobject_cast<QDialog*>(w))
                d->reject();
            else
                w->close();
            QApplication::processEvents();
        }
    }

    std::deque<Step> m_steps;
    QElapsedTimer m_clock;
    int m_timeoutMs;
};
