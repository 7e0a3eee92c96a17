#include "QaldrenUpdateDlg.h"

#include "IPSetting.h"
#include "ShownText.h"
#include "SeveralRegistersDlg.h"
#include "UpdateProtocol.h"
#include "platform/Application.h"
#include "UploadFile.h"
#include "resource.h"

#include <QFile>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

using namespace platform;

namespace {


// The main window's own box for each problem of the file it checks before
// sending; nullptr when there is none.
const char* fileProblemBox(FileProblem problem)
{
    switch (problem) {
    case FileProblem::ApplicationName: return "Please select QALDREN program";
    case FileProblem::PictureCodePage: return "Image file name has characters outside code page 949";
    case FileProblem::PictureNameLength: return "Image file name length < 20";
    case FileProblem::TooLarge: return "File size must be < 4GB";
    case FileProblem::EmptyApplication: return "The application file is empty.";
    default: return nullptr;
    }
}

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
        dlgFile.setDirectory(fileDialogFolder());
        keepOnScreen(&dlgFile);
        if (dlgFile.exec() != QDialog::Accepted || dlgFile.selectedFiles().isEmpty())
            return;
        strPath = dlgFile.selectedFiles().first();
        rememberFileDialogFolder(strPath);
    }
    const QString strName = QFileInfo(strPath).fileName();

    const UploadKind kind = app ? UploadKind::App : UploadKind::Picture;
    // The register reads a picture's name in its own code page, whatever
    // ours is, and measures it in those bytes. A name Qt could not decode
    // from disk holds U+FFFD, which code page 949 lacks, so it stops here too.
    if (const char* box = fileProblemBox(checkUploadName(kind, strName).problem)) {
        MessageBox(box);
        return;
    }

    File& file = app ? m_fileApp : m_filePicture;
    if (!file.Open(QFile::encodeName(strPath).toStdString())) {
        MessageBox("File Open Error");
        OnOK();
        return;
    }
    if (const char* box = fileProblemBox(checkUploadSize(kind, file.GetLength()))) {
        file.Close();
        MessageBox(box);
        return;
    }
    // Another window, or qaldren-push of any account, may be sending to the
    // same register; the register would keep whichever finished last. A lock
    // that cannot be taken at all refuses too: that other upload is unseen.
    switch (m_lockRegister.tryAcquire(m_nRegister)) {
    case RegisterLock::Outcome::Held: break;
    case RegisterLock::Outcome::Busy: {
        file.Close();
        const HolderFacts w = holderFacts(m_lockRegister.holder(), QStringLiteral("pid %1"), QStringLiteral("account %1"));
        const QStringList facts = w.program.isEmpty() ? w.facts : QStringList{w.program} + w.facts;
        const QString who = facts.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(facts.join(", "));
        MessageBox("Register " + std::to_string(m_nRegister) + " is being updated by another program"
                   + who.toStdString() + ". Try again when it has finished.");
        return;
    }
    case RegisterLock::Outcome::Unavailable:
        file.Close();
        MessageBox("Register " + std::to_string(m_nRegister) + " cannot be reserved for this upload ("
                   + QFile::encodeName(RegisterLock::path(m_nRegister)).toStdString() + ": "
                   + std::strerror(m_lockRegister.error()) + "). Nothing was sent.");
        return;
    }
    if (!m_socket.Create()) {
        m_lockRegister.release();
        MessageBox("Socket init fail. Program exit.");
        OnOK();
        return;
    }
    if (!RecordStart(mode, strPath)) {
        file.Close();
        m_socket.Close();
        m_lockRegister.release();
        return;
    }
    if (!m_socket.Connect(m_strAddress, UPDATE_PORT)) {
        RecordResult(Result::NoConnection, Reason::ConnectFailed);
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
    case ReplyAction::Verdict: {
        const auto [result, reason] = verdictOutcome(m_recordUpload.kind, code, m_bWholeSent);
        RecordResult(result, reason, code);
        MessageBox(verdictText(code));
        EndSession();
        break;
    }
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
        return AbandonUpload(Abandoned::FileChanged);
    // The bar's bounds are 16-bit: from 64 MiB on, one step stands for
    // several blocks so that the bar still runs from empty to full.
    const std::uint64_t blocks = length / BLOCK_SIZE;
    const std::uint64_t scale = blocks > 0xFFFF ? (blocks + 0xFFFF) / 0xFFFF : 1;
    bar.SetRange(0, int(blocks / scale));

    // A send fails only when the connection is broken. The register may have
    // given its verdict before it went, so whatever it said is still read and
    // shown; with nothing to read, the session ends here.
    auto linkBroken = [this] {
        if (!m_socket.dataWaiting())
            EndSession();
    };
    const std::uint8_t start = DATA_START;
    m_bStreamBegun = true;
    if (m_socket.Send(&start, 1) < 0)
        return linkBroken();
    std::this_thread::sleep_for(std::chrono::milliseconds(START_PAUSE_MS));
    file.SeekToBegin();

    // Before the register gets its last piece, the file must still be what
    // was sent: one that changed in place is stopped short, so the register
    // never has the whole length of a mix of two versions. Its stamp tells
    // whether it was written to at all; only then is it read again and
    // compared with what was taken from it, whose check is kept as it goes.
    const std::optional<FileStamp> stamp = file.stamp();
    m_hashSent.begin(file.handle());
    m_nSent = 0;
    // Once the whole length has gone, the SHA-256 of it is taken then, on a
    // thread of its own; a stream cut short is hashed only if asked for, so
    // the next session never waits for a hash nobody records.
    struct Finish {
        StreamDigest& digest;
        const bool& whole;
        ~Finish()
        {
            if (whole)
                digest.finish();
        }
    } finish{m_hashSent, m_bWholeSent};
    // The file is read 64 blocks at a time and handed over a block at a
    // time: the check taken over 1 KiB pieces cost about 40 ms of a 0.27 s
    // stream of 256 MiB on loopback, over 64 KiB it is lost in the noise.
    constexpr std::size_t kReadAhead = 64 * BLOCK_SIZE;
    const std::unique_ptr<char[]> ahead(new char[kReadAhead]);
    std::size_t have = 0, at = 0;
    std::uint64_t reads = 0;
    int n = 0;
    do {
        if (at == have) {
            // Never past the announced length: whatever the file gains
            // beyond it after the request is not part of this upload.
            const std::uint64_t left = length - m_nSent;
            const int got = left > 0 ? file.Read(ahead.get(), int(std::min<std::uint64_t>(kReadAhead, left))) : 0;
            if (got < 0)
                return AbandonUpload(Abandoned::FileUnreadable);
            if (got == 0 && m_nSent < length)
                return AbandonUpload(Abandoned::FileChanged);
            m_hashSent.add(ahead.get(), std::size_t(got));
            have = std::size_t(got);
            at = 0;
        }
        n = int(std::min(BLOCK_SIZE, have - at));
        if (n > 0) {
            if (m_nSent + std::uint64_t(n) == length && !FileStillHolds(file, stamp))
                return AbandonUpload(Abandoned::FileChanged);
            if (m_socket.Send(ahead.get() + at, n) < 0)
                return linkBroken();
            at += std::size_t(n);
        }
        m_nSent += std::uint64_t(n);
        m_hashSent.setSent(m_nSent);
        ++reads;
        bar.SetPos(int(reads / scale));
    } while (n > 0);
    m_bWholeSent = true;
    EndSessionIfRegisterGone();
}

// The file still holds the bytes taken from it for the stream (m_hashSent):
// its stamp is as it was when the stream began, or the file, read again, is
// the same.
bool QaldrenUpdateDlg::FileStillHolds(File& file, const std::optional<FileStamp>& before)
{
    return (before && before->settled && file.stamp() == before) || m_hashSent.fileHolds(file.handle());
}

// The tool gives up an upload of its own accord: the connection is reset at
// once, so that the register takes no short stream for a whole file and no
// reply of it is shown, then the operator is told why.
void QaldrenUpdateDlg::AbandonUpload(Abandoned why)
{
    m_socket.abort();
    if (why == Abandoned::FileUnreadable) {
        RecordResult(Result::LinkLost, Reason::FileUnreadable);
        MessageBox("The file could not be read while it was being sent. The register did not get it.");
    } else {
        RecordResult(Result::FileChanged, Reason::None);
        MessageBox("The file changed while it was being sent. The register did not get it.");
    }
    EndSession();
}

// A close that comes while a blocking call waits is consumed by the wait and
// never reported. Once nothing it sent is left to read, the register is gone.
void QaldrenUpdateDlg::EndSessionIfRegisterGone()
{
    if (m_nMode != MODE_IDLE && m_socket.peerClosed() && !m_socket.dataWaiting())
        EndSession();
}

LResult QaldrenUpdateDlg::EndSession(WParam, LParam)
{
    // The connection ended before a verdict.
    if (!m_bStreamBegun)
        RecordResult(Result::LinkLost, Reason::ClosedBeforeAsk);
    else if (!m_bWholeSent)
        RecordResult(Result::LinkLost, Reason::ClosedMidStream);
    else
        RecordResult(Result::VerdictUnknown, Reason::ClosedAfterFile);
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

// ---- the shared record ------------------------------------------------------

// Nothing goes to the register before its start is on the disk: the record
// is what later tells whether it may still be writing its flash.
bool QaldrenUpdateDlg::RecordStart(SessionMode mode, const QString& strPath)
{
    const QFileInfo info(strPath);
    File& file = mode == MODE_APP ? m_fileApp : m_filePicture;
    m_recordUpload = RecordUpload{mode == MODE_APP ? UploadKind::App : UploadKind::Picture, info.absoluteFilePath(),
                                  info.fileName(), file.GetLength(), QString()};
    m_bStreamBegun = false;
    m_bWholeSent = false;
    m_recordClock.start();
    // The SHA-256 is known only once the file has gone: the result line
    // carries it, and only an OK line with it says the register has the file.
    const RecordPlace place = RecordLog::place();
    auto record = std::make_unique<RecordLog>();
    RecordProblem problem;
    if (!RecordLog::mayUpdate(place, &problem) || !record->open(place.path, &problem)
        || !record->append(RecordLog::runLine(m_recordUpload, {m_nRegister}), false, &problem)
        || !record->append(RecordLog::registerLine(true, m_nRegister, QString::fromStdString(m_strAddress), m_recordUpload),
                           true, &problem)) {
        MessageBox(RecordProblemBox(problem, true));
        return false;
    }
    if (record->created() && !place.machine)
        std::fprintf(stderr, "%s: started this account's own record %s (the packages are not installed here, so there "
                             "is no record for the whole computer)\n",
                     applicationTitle().toLocal8Bit().constData(), place.path.toLocal8Bit().constData());
    m_pRecord = std::move(record);
    return true;
}

// The record is what every front end decides by: the operator is told in
// a box when it could not be written.
std::string QaldrenUpdateDlg::RecordProblemBox(const RecordProblem& problem, bool beforeSending) const
{
    if (problem.operation == RecordProblem::Operation::NotMember)
        return "Only root and the members of the group " + shownText(problem.group).toStdString()
            + " may update registers on this computer, and account " + shownText(problem.account).toStdString()
            + " is not one. An administrator adds it with \"adduser " + shownText(problem.account).toStdString() + " "
            + shownText(problem.group).toStdString() + "\"; then log in again. Nothing was sent.";
    const std::string what = "The record " + shownText(problem.path).toStdString() + " could not be "
        + (problem.operation == RecordProblem::Operation::Read ? "read" : "written") + " (" + std::strerror(problem.error)
        + ").";
    return beforeSending ? what + " Nothing was sent to register " + std::to_string(m_nRegister) + "."
                         : what + " This upload's result is not in it, and other programs will not know of it.";
}

// Once per session: the first result ends it. On the disk before the
// operator is shown that result.
void QaldrenUpdateDlg::RecordResult(Result result, Reason reason, int nVerdict)
{
    if (!m_pRecord)
        return;
    const std::unique_ptr<RecordLog> record = std::move(m_pRecord);
    const bool whole = m_bWholeSent;
    RecordUpload upload = m_recordUpload;
    // Empty when the file no longer held what was sent: such a line never
    // makes the register current.
    if (whole)
        upload.sha256 = QString::fromLatin1(SentSha256Hex());
    std::optional<std::uint64_t> bytes;
    if (whole)
        bytes = upload.size;
    else if (!m_bStreamBegun)
        bytes = 0;
    const QJsonObject line = RecordLog::resultLine(m_nRegister, QString::fromStdString(m_strAddress), upload,
                                                   RecordOutcome{result, reason, nVerdict, 0, bytes, 1,
                                                                 double(m_recordClock.elapsed()) / 1000.0, {}});
    RecordProblem problem;
    if (record->append(line, true, &problem))
        return;
    // The program is ending: no window is left to tell it in.
    if (m_bEnding) {
        std::fprintf(stderr, "%s: %s\n", applicationTitle().toLocal8Bit().constData(),
                     RecordProblemBox(problem, false).c_str());
        return;
    }
    MessageBox(RecordProblemBox(problem, false) + " It was: " + resultName(result).toStdString() + ".");
}
