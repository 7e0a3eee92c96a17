// The main window's upload session: the file chosen and checked, the
// register reserved, the request, the stream and the verdict.
#include "QaldrenUpdateDlg.h"

#include "UpdateProtocol.h"
#include "UploadFile.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <span>
#include <thread>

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

// The file read 64 blocks at a time and handed over a block at a time: the
// check taken over 1 KiB pieces cost about 40 ms of a 0.27 s stream of
// 256 MiB on loopback, over 64 KiB it is lost in the noise. Never past the
// announced length: whatever the file gains beyond it after the request is
// not part of this upload. What is read goes into the stream's check.
class BlockReader {
public:
    enum class Next { Block, End, Short, Unreadable };

    BlockReader(File& file, std::uint64_t length, StreamDigest& digest)
        : m_file(file), m_length(length), m_digest(digest), m_ahead(new char[kReadAhead])
    {
    }
    // The next block after `sent` bytes.
    Next next(std::uint64_t sent, std::span<const char>* block)
    {
        if (m_at == m_have) {
            const std::uint64_t left = m_length - sent;
            if (left == 0)
                return Next::End;
            const int got = m_file.Read(m_ahead.get(), int(std::min<std::uint64_t>(kReadAhead, left)));
            if (got < 0)
                return Next::Unreadable;
            if (got == 0)
                return Next::Short;
            m_digest.add(m_ahead.get(), std::size_t(got));
            m_have = std::size_t(got);
            m_at = 0;
        }
        const std::size_t n = std::min<std::size_t>(BLOCK_SIZE, m_have - m_at);
        *block = std::span<const char>(m_ahead.get() + m_at, n);
        m_at += n;
        return Next::Block;
    }

private:
    static constexpr std::size_t kReadAhead = 64 * BLOCK_SIZE;
    File& m_file;
    const std::uint64_t m_length;
    StreamDigest& m_digest;
    const std::unique_ptr<char[]> m_ahead;
    std::size_t m_have = 0, m_at = 0;
};

} // namespace

void QaldrenUpdateDlg::OnAppUpgrade()
{
    BeginSession(MODE_APP);
}

void QaldrenUpdateDlg::OnPictureUpload()
{
    BeginSession(MODE_PICTURE);
}

// Each step says why it stops, in a box, and leaves nothing open behind it.
void QaldrenUpdateDlg::BeginSession(SessionMode mode)
{
    // One connection and one file per kind: a second command must not touch
    // the session under way.
    if (m_nMode != MODE_IDLE) {
        MessageBox("Upload in progress. Please wait");
        return;
    }
    const std::optional<QString> strPath = ChooseFile();
    if (!strPath || !OpenChecked(mode, *strPath) || !ReserveRegister(mode))
        return;
    if (!m_socket.Create()) {
        m_lockRegister.release();
        MessageBox("Socket init fail. Program exit.");
        OnOK();
        return;
    }
    if (!RecordStart(mode, *strPath)) {
        FileOf(mode).Close();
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
    m_hashSent.begin(-1);   // a session the register ends before any stream sent nothing
    SendRequest(mode);
}

std::optional<QString> QaldrenUpdateDlg::ChooseFile()
{
    // Gone before the request: closing, the dialog saves its history (with a
    // disk sync), which would otherwise hold up the register's first reply.
    QFileDialog dlgFile(window());
    dlgFile.setAcceptMode(QFileDialog::AcceptOpen);
    dlgFile.setFileMode(QFileDialog::AnyFile);   // a typed name need not exist
    dlgFile.setOption(QFileDialog::DontUseNativeDialog);
    dlgFile.setDirectory(fileDialogFolder());
    keepOnScreen(&dlgFile);
    if (dlgFile.exec() != QDialog::Accepted || dlgFile.selectedFiles().isEmpty())
        return std::nullopt;
    const QString strPath = dlgFile.selectedFiles().first();
    rememberFileDialogFolder(strPath);
    return strPath;
}

// The upload rules, then the file opened: its kind's File is open only when
// they all hold.
bool QaldrenUpdateDlg::OpenChecked(SessionMode mode, const QString& strPath)
{
    const UploadKind kind = mode == MODE_APP ? UploadKind::App : UploadKind::Picture;
    // The register reads a picture's name in its own code page, whatever
    // ours is, and measures it in those bytes. A name Qt could not decode
    // from disk holds U+FFFD, which code page 949 lacks, so it stops here too.
    if (const char* box = fileProblemBox(checkUploadName(kind, QFileInfo(strPath).fileName()).problem)) {
        MessageBox(box);
        return false;
    }
    File& file = FileOf(mode);
    if (!file.Open(QFile::encodeName(strPath).toStdString())) {
        MessageBox("File Open Error");
        OnOK();
        return false;
    }
    if (const char* box = fileProblemBox(checkUploadSize(kind, file.GetLength()))) {
        file.Close();
        MessageBox(box);
        return false;
    }
    return true;
}

// Another window, or qaldren-push of any account, may be sending to the same
// register; the register would keep whichever finished last. A lock that
// cannot be taken at all refuses too: that other upload is unseen.
bool QaldrenUpdateDlg::ReserveRegister(SessionMode mode)
{
    switch (m_lockRegister.tryAcquire(m_nRegister)) {
    case RegisterLock::Outcome::Held: return true;
    case RegisterLock::Outcome::Busy: {
        FileOf(mode).Close();
        const HolderFacts w = holderFacts(m_lockRegister.holder(), QStringLiteral("pid %1"), QStringLiteral("account %1"));
        const QStringList facts = w.program.isEmpty() ? w.facts : QStringList{w.program} + w.facts;
        const QString who = facts.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(facts.join(", "));
        MessageBox("Register " + std::to_string(m_nRegister) + " is being updated by another program"
                   + who.toStdString() + ". Try again when it has finished.");
        return false;
    }
    case RegisterLock::Outcome::Unavailable:
        FileOf(mode).Close();
        MessageBox("Register " + std::to_string(m_nRegister) + " cannot be reserved for this upload ("
                   + QFile::encodeName(RegisterLock::path(m_nRegister)).toStdString() + ": "
                   + std::strerror(m_lockRegister.error()) + "). Nothing was sent.");
        return false;
    }
    return false;
}

File& QaldrenUpdateDlg::FileOf(SessionMode mode)
{
    return mode == MODE_APP ? m_fileApp : m_filePicture;
}

void QaldrenUpdateDlg::SendRequest(SessionMode mode)
{
    m_nLength = std::uint32_t(FileOf(mode).GetLength());
    const UpdateRequest request = mode == MODE_APP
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
    const std::uint64_t scale = SetBarRange(bar, length);

    const std::uint8_t start = DATA_START;
    m_bStreamBegun = true;
    if (m_socket.Send(&start, 1) < 0)
        return OnSendFailed();
    std::this_thread::sleep_for(std::chrono::milliseconds(START_PAUSE_MS));
    file.SeekToBegin();

    // Before the register gets its last piece, the file must still be what
    // was sent: one that changed in place is stopped short, so the register
    // never has the whole length of a mix of two versions. Its stamp tells
    // whether it was written to at all; only then is it read again and
    // compared with what was taken from it, whose check is kept as it goes.
    const std::optional<FileStamp> stamp = file.stamp();
    m_hashSent.begin(file.handle());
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

    BlockReader reader(file, length, m_hashSent);
    std::uint64_t blocks = 0;
    for (;;) {
        std::span<const char> block;
        const std::uint64_t sent = m_hashSent.sent();
        switch (reader.next(sent, &block)) {
        case BlockReader::Next::Unreadable: return AbandonUpload(Abandoned::FileUnreadable);
        case BlockReader::Next::Short: return AbandonUpload(Abandoned::FileChanged);
        case BlockReader::Next::End: break;
        case BlockReader::Next::Block:
            if (sent + block.size() == length && !FileStillHolds(file, stamp))
                return AbandonUpload(Abandoned::FileChanged);
            if (m_socket.Send(block.data(), int(block.size())) < 0)
                return OnSendFailed();
            m_hashSent.setSent(sent + block.size());
            bar.SetPos(int(++blocks / scale));
            continue;
        }
        break;
    }
    bar.SetPos(int(++blocks / scale));
    m_bWholeSent = true;
    EndSessionIfRegisterGone();
}

// The bar's bounds are 16-bit: from 64 MiB on, one step stands for several
// blocks so that the bar still runs from empty to full. Returns the blocks
// a step stands for.
std::uint64_t QaldrenUpdateDlg::SetBarRange(ProgressBar& bar, std::uint64_t length)
{
    const std::uint64_t blocks = length / BLOCK_SIZE;
    const std::uint64_t scale = blocks > 0xFFFF ? (blocks + 0xFFFF) / 0xFFFF : 1;
    bar.SetRange(0, int(blocks / scale));
    return scale;
}

// A send fails only when the connection is broken. The register may have
// given its verdict before it went, so whatever it said is still read and
// shown; with nothing to read, the session ends here.
void QaldrenUpdateDlg::OnSendFailed()
{
    if (!m_socket.dataWaiting())
        EndSession();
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
