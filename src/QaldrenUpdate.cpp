#include "QaldrenUpdate.h"

#include "QaldrenUpdateDlg.h"
#include "platform/Socket.h"
#include "resource.h"

QaldrenUpdateApp::QaldrenUpdateApp()
{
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
    if (!platform::SocketStartup()) {
        platform::FrameworkMessageBox(STR_SOCKETS_INIT_FAILED);
        return false;
    }
    // Control containers and the three-dimensional look need nothing here.
    QaldrenUpdateDlg dlg;
    SetMainWindow(&dlg);
    dlg.DoModal();
    return false;
}
