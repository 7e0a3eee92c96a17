// Loaded with LD_PRELOAD into an installed, unchanged QaldrenUpdate by
// package-test.sh. Once a top-level window is on screen it prints one line
// about it on standard output and closes it through its close box, so the
// program ends the way it does for the operator and the test waits for that
// end, not for a time. A program cannot be dlopen()ed, hence the preload;
// Qt calls the start-up function below from the QApplication constructor.
#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <QWindow>

#include <cstdio>

namespace {

class WindowProbe : public QObject {
protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() != QEvent::Expose)
            return false;
        auto* window = qobject_cast<QWindow*>(o);
        if (!window || !window->isExposed() || m_seen.contains(window))
            return false;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->windowHandle() == window && w->isVisible()) {
                m_seen.insert(window);
                report(w);
                QMetaObject::invokeMethod(w, &QWidget::close, Qt::QueuedConnection);
            }
        }
        return false;
    }

private:
    static void report(QWidget* w)
    {
        QStringList buttons;
        for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
            if (b->isVisible())
                buttons << b->text().simplified();
        const bool korean = QFontDatabase::writingSystems(w->font().family()).contains(QFontDatabase::Korean);
        std::printf("window \"%s\" buttons \"%s\" korean-font %s\n", qPrintable(w->windowTitle()),
                    qPrintable(buttons.join(QStringLiteral("\", \""))), korean ? "yes" : "no");
        std::fflush(stdout);
    }

    QSet<QWindow*> m_seen;
};

void installProbe()
{
    qApp->installEventFilter(new WindowProbe);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
