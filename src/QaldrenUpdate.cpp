/*
 * Starts the program: the constructor installs the resource tables, then InitInstance starts the
 * sockets and runs either the several-registers window alone or the main dialog, which blocks
 * until it ends.
 */
#include "QaldrenUpdate.h"

#include "QaldrenUpdateDlg.h"
#include "Language.h"
#include "SeveralRegistersDlg.h"
#include "platform/Socket.h"
#include "resource.h"

#include <QCoreApplication>
#include <QEventLoop>

QaldrenUpdateApp::QaldrenUpdateApp()
{
    // Has to precede InitInstance, whose socket failure message is already looked up by
    // identifier.
    InstallResources();
}

QaldrenUpdateApp::~QaldrenUpdateApp() = default;

const platform::MessageMap* QaldrenUpdateApp::GetMessageMap() const
{
    static constexpr platform::MessageMapEntry entries[] = {
        platform::OnCommand<platform::ID_HELP, &QaldrenUpdateApp::OnHelp>(),
    };
    static const platform::MessageMap map{Application::GetMessageMap(), entries};
    return &map;
}

bool QaldrenUpdateApp::InitInstance()
{
    if (!platform::socketStartup()) {
        platform::frameworkMessageBox(STR_SOCKETS_INIT_FAILED);
        return false;
    }
    // Control containers and the three-dimensional look need nothing here.
    installOperatorLanguage();
    if (QCoreApplication::arguments().contains(QStringLiteral("--several"))) {
        // The desktop's "update all registers" entry: that window alone, until it closes.
        QEventLoop loop;
        // The loop ends on the window's destruction, not on its being hidden, so the window must
        // be deleted when it closes.
        QObject::connect(SeveralRegistersDlg::open(nullptr), &QObject::destroyed, &loop, &QEventLoop::quit);
        loop.exec();
        return false;
    }
    QaldrenUpdateDlg dlg;
    setMainWindow(&dlg);
    dlg.DoModal();
    return false;
}
