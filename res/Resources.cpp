// The program's resources: dialog templates (dialog units), strings, images
// and the version record.
#include "resource.h"

#include "platform/Application.h"
#include "platform/Resources.h"

#include <QtGlobal>

using namespace platform;

namespace {

constexpr unsigned kPushButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
constexpr unsigned kMultiline = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_MULTILINE;
constexpr unsigned kProgress = WS_CHILD | WS_VISIBLE | WS_BORDER;
constexpr unsigned kModalDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;

constexpr ControlTemplate kMainControls[] = {
    {IDOK, ControlKind::Button, "EXIT", 97, 138, 50, 14, kPushButton | BS_DEFPUSHBUTTON},
    {BTN_APP_UPGRADE, ControlKind::Button, "Application Upgrade", 7, 33, 47, 24, kMultiline, WS_EX_CLIENTEDGE},
    {IDC_STATIC, ControlKind::Static, "", 7, 82, 140, 55, WS_CHILD | WS_VISIBLE | WS_BORDER | SS_BITMAP, 0, BMP_LOGO},
    {PRG_APP, ControlKind::Progress, "Progress1", 56, 38, 90, 14, kProgress},
    {BTN_PICTURE_UPLOAD, ControlKind::Button, "Picture Upload", 7, 58, 47, 24, kMultiline, WS_EX_CLIENTEDGE},
    {PRG_PICTURE, ControlKind::Progress, "Progress1", 56, 61, 91, 14, kProgress},
    {BTN_TARGET_REGISTER, ControlKind::Button, "TARGET REGISTER #1", 7, 7, 140, 24, kMultiline},
};

constexpr ControlTemplate kAboutControls[] = {
    {IDC_STATIC, ControlKind::Static, "", 11, 17, 20, 20, WS_CHILD | WS_VISIBLE | SS_ICON, 0, ICO_MAIN},
    {IDC_STATIC, ControlKind::Static, "QALDREN Update Program v1.0", 40, 10, 119, 8,
     WS_CHILD | WS_VISIBLE | WS_GROUP | SS_NOPREFIX},
    {IDC_STATIC, ControlKind::Static, "Version " QALDREN_VERSION ", register updates", 40, 25, 119, 8,
     WS_CHILD | WS_VISIBLE | WS_GROUP},
    {IDOK, ControlKind::Button, "확인", 178, 7, 50, 14, kPushButton | WS_GROUP | BS_DEFPUSHBUTTON},
};

constexpr ControlTemplate kRegisterControls[] = {
    {EDT_REGISTER, ControlKind::Edit, "", 67, 7, 40, 14, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL},
    {IDOK, ControlKind::Button, "OK", 7, 27, 50, 14, kPushButton | BS_DEFPUSHBUTTON},
    {IDCANCEL, ControlKind::Button, "Cancel", 57, 27, 50, 14, kPushButton},
    {IDC_STATIC, ControlKind::Static, "REGISTER #", 7, 11, 46, 10, WS_CHILD | WS_VISIBLE | WS_GROUP},
};

constexpr DialogTemplate kDialogs[] = {
    {DLG_MAIN, "QALDREN UPDATE PROGRAM", "굴림", 9, 154, 159, kModalDialog | WS_VISIBLE, WS_EX_APPWINDOW,
     kMainControls},
    {DLG_ABOUT, "QaldrenUpdate 정보", "굴림", 9, 235, 55, kModalDialog, 0, kAboutControls},
    {DLG_REGISTER, "Input Register #", "System", 10, 114, 48, kModalDialog, 0, kRegisterControls},
};

constexpr StringResource kStrings[] = {
    {STR_ABOUT_MENU, "QaldrenUpdate 정보(&A)..."},
    {STR_SOCKETS_INIT_FAILED, "Windows 소켓 초기화에 실패하였습니다."},
    // The one entry of the main window in the operator's language: it opens the
    // several-registers window, which speaks it too.
    {STR_SEVERAL_MENU, QT_TRANSLATE_NOOP("SeveralRegistersDlg", "Update Several Registers(&U)...")},
    {STR_HELP_FAILED, "도움말 시작 실패."},
    {STR_NOT_AN_INTEGER, "정수를 입력하십시오."},
    {STR_INTEGER_RANGE, "%1와(과) %2 사이의 정수를 입력하십시오."},
};

constexpr ImageResource kIcons[] = {{ICO_MAIN, ":/res/QaldrenUpdate.ico"}};
constexpr ImageResource kBitmaps[] = {{BMP_LOGO, ":/res/logo.bmp"}};

} // namespace

const VersionRecord kVersion = {
    QALDREN_VERSION, QALDREN_VERSION, "", "QaldrenUpdate MFC 응용 프로그램", "QaldrenUpdate", "", "QaldrenUpdate.EXE",
    "QaldrenUpdate 응용 프로그램",
};

void InstallResources()
{
    Q_INIT_RESOURCE(resources);
    SetResources({kDialogs, kStrings, kIcons, kBitmaps});
}
