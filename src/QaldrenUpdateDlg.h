// The main window, the About box, and the upload session.
#pragma once

#include "ClientSocket.h"
#include "RecordLog.h"
#include "RegisterLock.h"
#include "platform/Dialog.h"
#include "platform/File.h"

#include <QElapsedTimer>
#include <QIcon>

#include <cstdint>
#include <memory>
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

    void SendRequest(std::uint8_t kind);
    void SendAppFile();
    void SendPictureFile();

private:
    void BeginSession(SessionMode mode);
    void StreamFile(platform::File& file, platform::ProgressBar& bar);
    bool FileStillHolds(platform::File& file, std::uint64_t length, const QByteArray& sha256);
    void AbandonUpload(const std::string& why);
    void EndSessionIfRegisterGone();
    void RecordStart(SessionMode mode, const QString& strPath);
    void RecordResult(Result result, Reason reason, int nVerdict = -1);

    // This session's lines in the record every front end shares: a start
    // line before the connection, a result line before the result is shown.
    std::unique_ptr<RecordLog> m_pRecord;
    RecordUpload m_recordUpload;
    QElapsedTimer m_recordClock;
    bool m_bStreamBegun = false;   // DATA_START went out
    QString m_strSentSha256;       // SHA-256 of the bytes sent, once the whole length went
};

constexpr unsigned WM_QUERYDRAGICON = 0x0037;
