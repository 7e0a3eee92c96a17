#include "QaldrenUpdateDlg.h"

#include "IPSetting.h"
#include "SeveralRegistersDlg.h"
#include "UpdateProtocol.h"
#include "platform/Application.h"
#include "resource.h"

#include <QCoreApplication>
#include <QPainter>

using namespace platform;

// ---- About box --------------------------------------------------------------

AboutDlg::AboutDlg() : Dialog(DLG_ABOUT) {}

AboutDlg::~AboutDlg() = default;

const MessageMap* AboutDlg::GetMessageMap() const
{
    static const MessageMap map{Dialog::GetMessageMap(), {}};
    return &map;
}

void AboutDlg::DoDataExchange(DataExchange* pDX)
{
    Dialog::DoDataExchange(pDX);
}

// ---- main window ------------------------------------------------------------

QaldrenUpdateDlg::QaldrenUpdateDlg(Dialog* pParent) : Dialog(DLG_MAIN, pParent)
{
    m_hIcon = LoadIcon(ICO_MAIN);
    m_strAddress = registerAddress(1);
    m_nRegister = 1;
    m_nMode = MODE_IDLE;
}

QaldrenUpdateDlg::~QaldrenUpdateDlg()
{
    // The program ends with a session open; its connection goes with the window.
    m_bEnding = true;
    RecordResult(Result::Interrupted, !m_bWholeSent ? Reason::StoppedBeforeFile : Reason::StoppedAfterFile);
}

const MessageMap* QaldrenUpdateDlg::GetMessageMap() const
{
    static constexpr MessageMapEntry entries[] = {
        OnMessage<WM_SYSCOMMAND, &QaldrenUpdateDlg::OnSysCommand>(),
        OnMessage<WM_PAINT, &QaldrenUpdateDlg::OnPaint>(),
        OnMessage<WM_QUERYDRAGICON, &QaldrenUpdateDlg::OnQueryDragIcon>(),
        OnCommand<BTN_APP_UPGRADE, &QaldrenUpdateDlg::OnAppUpgrade>(),
        OnCommand<BTN_PICTURE_UPLOAD, &QaldrenUpdateDlg::OnPictureUpload>(),
        OnCommand<BTN_TARGET_REGISTER, &QaldrenUpdateDlg::OnTargetRegister>(),
        OnMessage<WM_CLIENT_RECEIVE, &QaldrenUpdateDlg::OnClientReceive>(),
        OnMessage<WM_CLIENT_CLOSE, &QaldrenUpdateDlg::EndSession>(),
    };
    static const MessageMap map{Dialog::GetMessageMap(), entries};
    return &map;
}

void QaldrenUpdateDlg::DoDataExchange(DataExchange* pDX)
{
    Dialog::DoDataExchange(pDX);
    bindControl(pDX, BTN_TARGET_REGISTER, m_btnTarget);
    bindControl(pDX, PRG_PICTURE, m_prgPicture);
    bindControl(pDX, PRG_APP, m_prgApp);
}

bool QaldrenUpdateDlg::OnInitDialog()
{
    Dialog::OnInitDialog();

    if (Menu* pSysMenu = GetSystemMenu(false)) {
        // The several-registers entry goes first, so that the menu still ends with About.
        const std::string strSeveralMenu =
            QCoreApplication::translate("SeveralRegistersDlg", LoadString(STR_SEVERAL_MENU).toUtf8().constData()).toStdString();
        if (!strSeveralMenu.empty()) {
            pSysMenu->AppendMenu(MF_SEPARATOR);
            pSysMenu->AppendMenu(MF_STRING, CMD_SEVERAL, strSeveralMenu);
        }
        const std::string strAboutMenu = LoadString(STR_ABOUT_MENU).toStdString();
        if (!strAboutMenu.empty()) {
            pSysMenu->AppendMenu(MF_SEPARATOR);
            pSysMenu->AppendMenu(MF_STRING, CMD_ABOUT, strAboutMenu);
        }
    }
    SetIcon(m_hIcon, true);
    SetIcon(m_hIcon, false);
    m_socket.SetOwner(this);
    return true;
}

// Every way of ending the program comes here (EXIT, Enter, Esc, the close box,
// Alt+F4, the window system, and the failures that end it). Uploads of the
// several-registers window would end with it: the user is asked first.
void QaldrenUpdateDlg::OnOK()
{
    if (!SeveralRegistersDlg::programMayEnd(window())) {
        // The program goes on for those uploads: a file or socket that a
        // failed command left open is let go, so the next upload starts clean.
        if (m_nMode == MODE_IDLE) {
            m_fileApp.Close();
            m_filePicture.Close();
            m_socket.Close();
        }
        return;
    }
    Dialog::OnOK();
}

void QaldrenUpdateDlg::OnCancel()
{
    if (!SeveralRegistersDlg::programMayEnd(window()))
        return;
    Dialog::OnCancel();
}

void QaldrenUpdateDlg::OnSysCommand(unsigned nID, LParam lParam)
{
    if ((nID & 0xFFF0) == CMD_ABOUT) {
        AboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else if ((nID & 0xFFF0) == CMD_SEVERAL) {
        SeveralRegistersDlg::open(window());
    } else {
        Dialog::OnSysCommand(nID, lParam);
    }
}

QPoint QaldrenUpdateDlg::IconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight)
{
    return {(clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2};
}

void QaldrenUpdateDlg::OnPaint()
{
    if (IsIconic() && paintDC()) {
        constexpr int cxIcon = 32, cyIcon = 32;
        const QRect rect = window()->rect();
        paintDC()->drawPixmap(IconOrigin(rect.width(), rect.height(), cxIcon, cyIcon), m_hIcon.pixmap(cxIcon, cyIcon));
    } else {
        Dialog::OnPaint();
    }
}

LResult QaldrenUpdateDlg::OnQueryDragIcon(WParam, LParam)
{
    return LResult(&m_hIcon);
}

void QaldrenUpdateDlg::OnTargetRegister()
{
    // The verdict of a session belongs to the register it was sent to.
    if (m_nMode != MODE_IDLE) {
        MessageBox("Upload in progress. Please wait");
        return;
    }
    IPSetting dlg;
    dlg.SetRegister(m_nRegister);
    if (dlg.DoModal() == IDOK) {
        m_nRegister = dlg.m_nRegister;
        m_strAddress = registerAddress(m_nRegister);
        GetDlgItem(BTN_TARGET_REGISTER)->SetWindowText("TARGET REGISTER #" + std::to_string(m_nRegister));
    }
}
