// The application object: start-up, the main window, the title every
// message box carries, and the commands no window handles (Help).
#pragma once

#include "MessageMap.h"

#include <QString>

namespace platform {

class Dialog;

constexpr unsigned ID_HELP = 0xE146;
constexpr int STR_HELP_FAILED = 61703;        // the framework's "help could not start"
constexpr int STR_NOT_AN_INTEGER = 61712;
constexpr int STR_INTEGER_RANGE = 61714;

class Application : public CommandTarget {
public:
    Application();
    ~Application() override;

    static Application* current();

    // Creates the GUI, runs InitInstance and ExitInstance, and returns the
    // process exit status. No message loop runs outside InitInstance.
    int Run(int& argc, char** argv);

    virtual bool InitInstance();
    virtual int ExitInstance();

    Dialog* mainWindow() const { return m_mainWindow; }
    void setMainWindow(Dialog* dialog) { m_mainWindow = dialog; }

    // The standard Help handler, for applications that bind ID_HELP to it.
    // No help viewer exists here, so it reports that it could not start.
    void OnHelp();

private:
    Dialog* m_mainWindow = nullptr;
};

// The executable's file name without folder and extension.
QString applicationTitle();

// A modal box with one OK button and the application title as caption,
// owned by the active modal window if there is one. Its loop still delivers
// socket events. Returns when the operator has dismissed it.
enum class BoxIcon { None, Exclamation };
void showMessageBox(const QString& text, BoxIcon icon);
// The framework's own messages: a string resource, with the exclamation icon.
void frameworkMessageBox(int stringId);

} // namespace platform
