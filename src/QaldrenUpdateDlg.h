// The main window, the About box, and the upload session (the window in
// QaldrenUpdateDlg.cpp, the session and its record in files of their own).
#pragma once

#include "ClientSocket.h"
#include "RecordLog.h"
#include "RegisterLock.h"
#include "StreamDigest.h"
#include "platform/Dialog.h"
#include "platform/File.h"

#include <QElapsedTimer>
#include <QIcon>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

enum SessionMode : int {
    MODE_IDLE = 0,
    MODE_APP = 1,
    MODE_PICTURE = 2,
};

class AboutDlg : public platform::Dialog {
public:
    AboutDlg();
    ~AboutDlg() override;
    const platform::MessageMap* GetMessageMap() const override;

protected:
    void DoDataExchange(platform::DataExchange* pDX) override;
};

class QaldrenUpdateDlg : public platform::Dialog {
public:
    explicit QaldrenUpdateDlg(platform::Dialog* pParent = nullptr);
    ~QaldrenUpdateDlg() override;

    const platform::MessageMap* GetMessageMap() const override;

    // Where the icon of the minimised window is drawn: centred, rounding as
    // signed integer division does (toward zero).
    static QPoint IconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight);

    platform::Button m_btnTarget;
    platform::ProgressBar m_prgPicture;
    platform::ProgressBar m_prgApp;
    QIcon m_hIcon;
    ClientSocket m_socket;
    platform::File m_fileApp;
    platform::File m_filePicture;
    std::string m_strAddress;
    int m_nRegister;
    int m_nMode;
    std::uint32_t m_nLength = 0;   // the length the request announced
    RegisterLock m_lockRegister;   // held from before the connection until EndSession
    // What the last stream of the session put on the connection: exactly
    // the bytes sent, whether or not the stream completed. Their SHA-256 is
    // taken once the stream is over, on a thread of its own; asking for it
    // waits for it. Empty when the file no longer held those bytes by then.
    StreamDigest m_hashSent;
    QByteArray SentSha256Hex() const { return m_hashSent.sha256Hex(); }

protected:
    void DoDataExchange(platform::DataExchange* pDX) override;
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    void OnSysCommand(unsigned nID, platform::LParam lParam);
    void OnPaint();
    platform::LResult OnQueryDragIcon(platform::WParam, platform::LParam);
    void OnAppUpgrade();
    void OnPictureUpload();
    void OnTargetRegister();
    platform::LResult OnClientReceive(platform::WParam wParam, platform::LParam lParam);
    platform::LResult EndSession(platform::WParam wParam = 0, platform::LParam lParam = 0);

    void SendRequest(SessionMode mode);
    void SendAppFile();
    void SendPictureFile();

private:
    void BeginSession(SessionMode mode);
    std::optional<QString> ChooseFile();
    bool OpenChecked(SessionMode mode, const QString& strPath);
    bool ReserveRegister(SessionMode mode);
    platform::File& FileOf(SessionMode mode);
    void StreamFile(platform::File& file, platform::ProgressBar& bar);
    static std::uint64_t SetBarRange(platform::ProgressBar& bar, std::uint64_t length);
    void OnSendFailed();
    bool FileStillHolds(platform::File& file, const std::optional<platform::FileStamp>& before);
    enum class Abandoned { FileChanged, FileUnreadable };
    void AbandonUpload(Abandoned why);
    void EndSessionIfRegisterGone();
    bool RecordStart(SessionMode mode, const QString& strPath);
    std::string RecordProblemBox(const RecordProblem& problem, bool beforeSending) const;
    void RecordResult(Result result, Reason reason, int nVerdict = -1);

    // This session's lines in the record every front end shares: a start
    // line before the connection, a result line before the result is shown.
    std::unique_ptr<RecordLog> m_pRecord;
    RecordUpload m_recordUpload;
    QElapsedTimer m_recordClock;
    bool m_bStreamBegun = false;   // DATA_START went out
    bool m_bWholeSent = false;     // the whole announced length went
    bool m_bEnding = false;        // the window is being destroyed: no more boxes
};

constexpr unsigned WM_QUERYDRAGICON = 0x0037;
