#include "QaldrenUpdateDlg.h"

#include "Batch.h"
#include "IPSetting.h"
#include "SeveralRegistersDlg.h"
#include "UpdateProtocol.h"
#include "resource.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

using namespace platform;

namespace {

const char* const kFileChanged = "The file changed while it was being sent. The register did not get it.";
const char* const kFileUnreadable = "The file could not be read while it was being sent. The register did not get it.";

} // namespace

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
    m_strAddress = "192.168.0.11";
    m_nRegister = 1;
    m_nMode = MODE_IDLE;
}

QaldrenUpdateDlg::~QaldrenUpdateDlg() = default;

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
    BindControl(pDX, BTN_TARGET_REGISTER, m_btnTarget);
    BindControl(pDX, PRG_PICTURE, m_prgPicture);
    BindControl(pDX, PRG_APP, m_prgApp);
}

bool QaldrenUpdateDlg::OnInitDialog()
{
    Dialog::OnInitDialog();

    if (Menu* pSysMenu = GetSystemMenu(false)) {
        // The several-registers entry goes first, so that the menu still ends with About.
        const std::string strSeveralMenu = LoadString(STR_SEVERAL_MENU).toStdString();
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
        m_strAddress = "192.168.0." + std::to_string(m_nRegister + 10);
        GetDlgItem(BTN_TARGET_REGISTER)->SetWindowText("TARGET REGISTER #" + std::to_string(m_nRegister));
    }
}

// ---- the upload session -----------------------------------------------------

void QaldrenUpdateDlg::OnAppUpgrade()
{
    BeginSession(MODE_APP);
}

void QaldrenUpdateDlg::OnPictureUpload()
{
    BeginSession(MODE_PICTURE);
}

void QaldrenUpdateDlg::BeginSession(SessionMode mode)
{
    const bool app = mode == MODE_APP;
    // One connection and one file per kind: a second command must not touch
    // the session under way.
    if (m_nMode != MODE_IDLE) {
        MessageBox("Upload in progress. Please wait");
        return;
    }

    QString strPath;
    {
        // Gone before the request: closing, the dialog saves its history
        // (with a disk sync), which would otherwise hold up the register's
        // first reply.
        QFileDialog dlgFile(window());
        dlgFile.setAcceptMode(QFileDialog::AcceptOpen);
        dlgFile.setFileMode(QFileDialog::AnyFile);   // a typed name need not exist
        dlgFile.setOption(QFileDialog::DontUseNativeDialog);
        KeepOnScreen(&dlgFile);
        if (dlgFile.exec() != QDialog::Accepted || dlgFile.selectedFiles().isEmpty())
            return;
        strPath = dlgFile.selectedFiles().first();
    }
    const QString strName = QFileInfo(strPath).fileName();

    if (app && strName != QLatin1String("qaldren") && strName != QLatin1String("QALDREN")) {
        MessageBox("Please select QALDREN program");
        return;
    }
    if (!app) {
        // The register reads the name in its own code page, whatever ours is,
        // and measures it in those bytes. A name Qt could not decode from disk
        // holds U+FFFD, which code page 949 lacks, so it stops here too.
        const auto wireName = registerFileName(strName);
        if (!wireName) {
            MessageBox("Image file name has characters outside code page 949");
            return;
        }
        if (wireName->size() > UpdateRequest::kMaxName) {
            MessageBox("Image file name length < 20");
            return;
        }
    }

    File& file = app ? m_fileApp : m_filePicture;
    if (!file.Open(QFile::encodeName(strPath).toStdString())) {
        MessageBox("File Open Error");
        OnOK();
        return;
    }
    // The request carries the length in 32 bits.
    if (file.GetLength() > UINT32_MAX) {
        file.Close();
        MessageBox("File size must be < 4GB");
        return;
    }
    // A register given an empty program is left with none.
    if (app && file.GetLength() == 0) {
        file.Close();
        MessageBox("The application file is empty.");
        return;
    }
    // Another window, or qaldren-push, may be sending to the same register;
    // the register would keep whichever finished last. Where no lock can be
    // had at all, the upload goes on unlocked.
    if (m_lockRegister.tryAcquire(m_nRegister) == RegisterLock::Outcome::Busy) {
        file.Close();
        MessageBox("Register " + std::to_string(m_nRegister)
                   + " is being updated by another program. Try again when it has finished.");
        return;
    }
    if (!m_socket.Create()) {
        m_lockRegister.release();
        MessageBox("Socket init fail. Program exit.");
        OnOK();
        return;
    }
    if (!m_socket.Connect(m_strAddress, UPDATE_PORT)) {
        m_lockRegister.release();
        MessageBox("QALDREN CONNECT FAIL! Program exit.");
        OnOK();
        return;
    }
    m_nMode = mode;
    m_nSent = 0;   // a session the register ends before any stream sent nothing
    m_hashSent.begin(-1);
    SendRequest(app ? 1 : 2);
}

void QaldrenUpdateDlg::SendRequest(std::uint8_t kind)
{
    m_nLength = std::uint32_t(kind == 1 ? m_fileApp.GetLength() : m_filePicture.GetLength());
    const UpdateRequest request = kind == 1
        ? UpdateRequest::forApp(m_nLength)
        // BeginSession let only names that convert through.
        : UpdateRequest::forPicture(m_nLength,
              registerFileName(QFile::decodeName(QByteArray::fromStdString(m_filePicture.GetFileName()))).value_or(std::string()));
    const auto bytes = request.encode();
    m_socket.Send(bytes.data(), int(bytes.size()));
}

LResult QaldrenUpdateDlg::OnClientReceive(WParam, LParam)
{
    std::uint8_t reply[UpdateReply::kSize] = {};
    if (m_socket.Receive(reply, int(sizeof reply)) < 1)
        return 0;
    const std::uint8_t code = reply[0];
    switch (actionOf(code)) {
    case ReplyAction::SendApp:
        SendAppFile();
        break;
    case ReplyAction::SendPicture:
        SendPictureFile();
        break;
    case ReplyAction::Verdict:
        MessageBox(verdictText(code));
        EndSession();
        break;
    case ReplyAction::None:
        EndSessionIfRegisterGone();
        break;
    }
    return 0;
}

void QaldrenUpdateDlg::SendAppFile()
{
    StreamFile(m_fileApp, m_prgApp);
}

void QaldrenUpdateDlg::SendPictureFile()
{
    StreamFile(m_filePicture, m_prgPicture);
}

// Runs inside the receive notification: no reply can be handled until it
// returns, and the operator's input waits too.
void QaldrenUpdateDlg::StreamFile(File& file, ProgressBar& bar)
{
    // A register may ask for the kind whose file is not open: nothing to send.
    if (!file.IsOpen())
        return;
    // The register counts bytes: it takes exactly the announced length as the
    // file. A file that has changed size since the request is not sent at all.
    const std::uint64_t length = m_nLength;
    if (file.GetLength() != length)
        return AbandonUpload(kFileChanged);
    // The bar's bounds are 16-bit: from 64 MiB on, one step stands for
    // several blocks so that the bar still runs from empty to full.
    const std::uint64_t blocks = length / BLOCK_SIZE;
    const std::uint64_t scale = blocks > 0xFFFF ? (blocks + 0xFFFF) / 0xFFFF : 1;
    bar.SetRange(0, int(blocks / scale));

    // A send fails only when the connection is broken. The register may have
    // given its verdict before it went, so whatever it said is still read and
    // shown; with nothing to read, the session ends here.
    auto linkBroken = [this] {
        if (!m_socket.DataWaiting())
            EndSession();
    };
    const std::uint8_t start = DATA_START;
    if (m_socket.Send(&start, 1) < 0)
        return linkBroken();
    std::this_thread::sleep_for(std::chrono::milliseconds(START_PAUSE_MS));
    file.SeekToBegin();

    // Before the register gets its last piece, the file must still be what
    // was sent: one that changed in place is stopped short, so the register
    // never has the whole length of a mix of two versions. Its stamp tells
    // whether it was written to at all; only then is it read again and
    // compared with what went out, whose check is kept as it goes.
    const std::optional<FileStamp> stamp = file.GetStamp();
    m_hashSent.begin(file.Handle());
    m_nSent = 0;
    // However the stream ends, the SHA-256 of what it sent is taken then.
    struct Finish {
        StreamDigest& digest;
        ~Finish() { digest.finish(); }
    } finish{m_hashSent};
    alignas(64) char block[BLOCK_SIZE];
    std::uint64_t reads = 0;
    int n = 0;
    do {
        // Never past the announced length: whatever the file gains beyond
        // it after the request is not part of this upload.
        const std::uint64_t left = length - m_nSent;
        n = left > 0 ? file.Read(block, int(std::min<std::uint64_t>(sizeof block, left))) : 0;
        if (n < 0)
            return AbandonUpload(kFileUnreadable);
        if (n == 0 && m_nSent < length)
            return AbandonUpload(kFileChanged);
        if (n > 0) {
            if (m_nSent + std::uint64_t(n) == length && !FileStillHolds(file, stamp, block, n))
                return AbandonUpload(kFileChanged);
            if (m_socket.Send(block, n) < 0)
                return linkBroken();
            m_hashSent.add(block, std::size_t(n));
        }
        m_nSent += std::uint64_t(n);
        ++reads;
        bar.SetPos(int(reads / scale));
    } while (n > 0);
    EndSessionIfRegisterGone();
}

// The file still holds what went out (m_hashSent) followed by the `n` bytes
// of `last`: its stamp is as it was when the stream began, or the file, read
// again, is the same.
bool QaldrenUpdateDlg::FileStillHolds(File& file, const std::optional<FileStamp>& before, const char* last, int n)
{
    if (before && before->settled && file.GetStamp() == before)
        return true;
    char block[BLOCK_SIZE];
    return n <= int(sizeof block) && m_hashSent.fileHolds(file.Handle()) && file.ReadAt(block, n, m_nSent) == n
        && std::memcmp(block, last, std::size_t(n)) == 0;
}

// The tool gives up an upload of its own accord: the connection is reset at
// once, so that the register takes no short stream for a whole file and no
// reply of it is shown, then the operator is told why.
void QaldrenUpdateDlg::AbandonUpload(const std::string& why)
{
    m_socket.Abort();
    MessageBox(why);
    EndSession();
}

// A close that comes while a blocking call waits is consumed by the wait and
// never reported. Once nothing it sent is left to read, the register is gone.
void QaldrenUpdateDlg::EndSessionIfRegisterGone()
{
    if (m_nMode != MODE_IDLE && m_socket.PeerClosed() && !m_socket.DataWaiting())
        EndSession();
}

LResult QaldrenUpdateDlg::EndSession(WParam, LParam)
{
    if (m_nMode == MODE_APP) {
        m_prgApp.SetPos(0);
        m_fileApp.Close();
    }
    if (m_nMode == MODE_PICTURE) {
        m_prgPicture.SetPos(0);
        m_filePicture.Close();
    }
    m_nMode = MODE_IDLE;
    m_socket.Close();
    m_lockRegister.release();
    return 0;
}
