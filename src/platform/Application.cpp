/*
 * Runs the program's life cycle around Qt and shows its message boxes. Run() creates the
 * QApplication, then calls InitInstance() and ExitInstance() in that order; it starts no event
 * loop itself and ignores what both return.
 */
#include "Application.h"

#include "Dialog.h"
#include "Resources.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace platform {

namespace {
Application* g_current = nullptr;
}

Application::Application()
{
    g_current = this;
}

Application::~Application()
{
    // Only the current object clears the pointer, so destroying an earlier one leaves a later one
    // registered.
    if (g_current == this)
        g_current = nullptr;
}

Application* Application::current()
{
    return g_current;
}

int Application::Run(int& argc, char** argv)
{
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    InitInstance();
    ExitInstance();
    return 0;
}

bool Application::InitInstance()
{
    return false;
}

int Application::ExitInstance()
{
    return 0;
}

void Application::OnHelp()
{
    frameworkMessageBox(STR_HELP_FAILED);
}

QString applicationTitle()
{
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // Cuts at the last dot only: "a.b.c" becomes "a.b", and a name without a dot stays whole.
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

void showMessageBox(const QString& text, BoxIcon icon)
{
    QMessageBox box(icon == BoxIcon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon, applicationTitle(),
                    text, QMessageBox::Ok, QApplication::activeModalWidget());
    // Otherwise Qt could take text that looks like markup for rich text.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    // The button is the window system's, in the operator's language as Qt
    // has it ("확인" under a Korean locale); the text is the program's own.
    keepCaptionWhole(&box);
    keepOnScreen(&box);
    box.exec();
}

void frameworkMessageBox(int stringId)
{
    showMessageBox(LoadString(stringId), BoxIcon::Exclamation);
}

} // namespace platform
