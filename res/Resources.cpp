// The program's resources: dialog templates (dialog units), strings and images.
#include "resource.h"

#include "platform/Application.h"
#include "platform/Resources.h"

#include <QtGlobal>

using namespace platform;

namespace {

constexpr unsigned kPushButton = WS_TABSTOP;
constexpr unsigned kMultiline = WS_TABSTOP | BS_MULTILINE;
constexpr unsigned kProgress = WS_BORDER;
constexpr unsigned kModalDialog = WS_SYSMENU;

// The caption "TARGET REGISTER #1" agrees with the number the main dialog starts with, 1;
// OnTargetRegister replaces it once the operator confirms a choice.
constexpr ControlTemplate kMainControls[] = {
    {IDOK, ControlKind::Button, "EXIT", 97, 138, 50, 14, kPushButton | BS_DEFPUSHBUTTON},
    {BTN_APP_UPGRADE, ControlKind::Button, "Application Upgrade", 7, 33, 47, 24, kMultiline, WS_EX_CLIENTEDGE},
    {IDC_STATIC, ControlKind::Static, "", 7, 82, 140, 55, WS_BORDER | SS_BITMAP, 0, BMP_LOGO},
    {PRG_APP, ControlKind::Progress, "Progress1", 56, 38, 90, 14, kProgress},
    {BTN_PICTURE_UPLOAD, ControlKind::Button, "Picture Upload", 7, 58, 47, 24, kMultiline, WS_EX_CLIENTEDGE},
    {PRG_PICTURE, ControlKind::Progress, "Progress1", 56, 61, 91, 14, kProgress},
    {BTN_TARGET_REGISTER, ControlKind::Button, "TARGET REGISTER #1", 7, 7, 140, 24, kMultiline},
};

// QALDREN_VERSION is joined to the literals beside it at compile time, so it has to be a macro for
// a string literal.
constexpr ControlTemplate kAboutControls[] = {
    {IDC_STATIC, ControlKind::Static, "", 11, 17, 20, 20, SS_ICON, 0, ICO_MAIN},
    {IDC_STATIC, ControlKind::Static, "QALDREN Update Program v1.0", 40, 10, 119, 8, 0},
    {IDC_STATIC, ControlKind::Static, "Version " QALDREN_VERSION ", register updates", 40, 25, 119, 8, 0},
    {IDOK, ControlKind::Button, "확인", 178, 7, 50, 14, kPushButton | BS_DEFPUSHBUTTON},
};

constexpr ControlTemplate kRegisterControls[] = {
    {EDT_REGISTER, ControlKind::Edit, "", 67, 7, 40, 14, WS_BORDER | WS_TABSTOP},
    {IDOK, ControlKind::Button, "OK", 7, 27, 50, 14, kPushButton | BS_DEFPUSHBUTTON},
    {IDCANCEL, ControlKind::Button, "Cancel", 57, 27, 50, 14, kPushButton},
    {IDC_STATIC, ControlKind::Static, "REGISTER #", 7, 11, 46, 10, 0},
};

// Each width leaves 7 units right of the outermost control: 97 + 50 = 147 of 154, 178 + 50 = 228
// of 235, 57 + 50 = 107 of 114. Widen a dialog along with its controls.
constexpr DialogTemplate kDialogs[] = {
    {DLG_MAIN, "QALDREN UPDATE PROGRAM", "굴림", 9, 154, 159, kModalDialog, 0,
     kMainControls},
    {DLG_ABOUT, "QaldrenUpdate 정보", "굴림", 9, 235, 55, kModalDialog, 0, kAboutControls},
    {DLG_REGISTER, "Input Register #", "System", 10, 114, 48, kModalDialog, 0, kRegisterControls},
};

// If either menu text loads empty, the main dialog leaves out that entry and its separator. In
// STR_INTEGER_RANGE, %1 and %2 stand for the lower and upper bounds and must survive rewording.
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

// Paths beginning with :/ name files in Qt's built-in resource collection, not on disk.
constexpr ImageResource kIcons[] = {{ICO_MAIN, ":/res/QaldrenUpdate.ico"}};
constexpr ImageResource kBitmaps[] = {{BMP_LOGO, ":/res/logo.bmp"}};

} // namespace

void InstallResources()
{
    // The macro cannot be used inside a namespace, so this function must stay global.
    Q_INIT_RESOURCE(resources);
    // Icons and bitmaps are tables of one type: swapped here, they would still compile.
    setResources({kDialogs, kStrings, kIcons, kBitmaps});
}
