// The several-registers window: one upload (or a check) to many registers at
// once, through the batch engine. A table of the registers, the controls, and
// a summary line. It shows what the engine reports and sends nothing itself.
#pragma once

#include "Batch.h"
#include "RecordStatus.h"
#include "Shop.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QThread;
class QTableView;
class PathLabel;
class RegisterTable;
struct RunReport;

class SeveralRegistersDlg : public QWidget {
    Q_OBJECT
public:
    explicit SeveralRegistersDlg(QWidget* parent = nullptr);
    ~SeveralRegistersDlg() override;

    // The one window of the program, opened over `owner` or raised if open.
    static SeveralRegistersDlg* open(QWidget* owner);

    // Also while the file is being read for a run that has not begun.
    bool running() const { return m_reader || (m_batch && m_batch->running()); }
    const QString& file() const { return m_file; }
    RegisterTable* table() const { return m_table; }
    QTableView* view() const { return m_view; }
    QString summaryText() const;
    // What every run starts from: limits and time-outs (the kind, file,
    // registers, record and switches come from the window).
    BatchSettings& baseSettings() { return m_base; }

    // The program is asked to end: while uploads are under way, asks first
    // (over `askOver`) and on Yes cancels them. False: the user said No and
    // everything goes on.
    static bool programMayEnd(QWidget* askOver);

    // Takes `path` as the file to send if the engine's rules allow it;
    // otherwise says why in a box and keeps the file it had.
    bool chooseFile(const QString& path);
    // Writes the last run's report as a PDF at `path`; on failure says why in a box.
    bool saveReport(const QString& path);
    // Whether Retry Failed would send now: only the failed run's own file and kind.
    bool retryArmed() const;

    static constexpr int kCheckTimeoutMs = 1000;

    // The least width at which the window goes beside its owner rather than
    // over it: every column and a reason column that holds most reasons.
    int besideWidth() const;

signals:
    void runFinished();

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // The constructor's parts, in the order it calls them.
    QHBoxLayout* makeFileRow();
    void makeTable(const std::optional<Shop>& shop);
    void fitColumns();
    void makeDetail();
    void makeButtons();
    void layOut(QHBoxLayout* fileRow);
    void connectControls();

    void onChooseFile();
    void onCheck();
    void onStart(bool retry = false);
    void onCancel();
    void onRetryFailed();
    void onSaveReport();
    void onKindChanged();
    bool run(BatchSettings settings, bool retry = false);
    QString heldBackText() const;
    void begin(std::unique_ptr<Batch> batch, bool prepared, const FileCheck& check, const RecordProblem& record);
    bool mayEnd(QWidget* askOver);
    QString recordProblemText(const RecordProblem& problem) const;
    void allFinished();
    void poll();
    void updateControls();
    UploadKind kind() const;
    void showBox(const QString& text);
    QString fileProblemText(const FileCheck& check, const QString& path) const;
    QString shopProblemText(const ShopProblem& problem) const;
    void place();
    void updateDetail();
    // Reads what the record says each register holds, for the kind and file chosen.
    void refreshHeld();

    QRadioButton* m_app;
    QRadioButton* m_picture;
    QPushButton* m_choose;
    PathLabel* m_fileLabel;
    QTableView* m_view;
    QPlainTextEdit* m_detail;
    RegisterTable* m_table;
    QPushButton* m_check;
    QPushButton* m_selectAll;
    QPushButton* m_selectNone;
    QPushButton* m_selectFailed;
    QCheckBox* m_oneFirst;
    QCheckBox* m_force;
    QPushButton* m_start;
    QPushButton* m_cancel;
    QPushButton* m_retry;
    QPushButton* m_saveReport;
    QLabel* m_summary;

    QString m_file;
    // The last upload run that left registers failed: what Retry Failed sends.
    UploadKind m_failedKind = UploadKind::Scan;
    QString m_failedFile;
    ShopProblem m_shopProblem;
    bool m_shopProblemShown = false;
    // Placed before the window manager had framed the window: placed again
    // once the frame is known, so that the title bar counts too.
    bool m_frameUnknown = false;
    QMargins m_placedFrame;
    BatchSettings m_base;
    std::unique_ptr<Batch> m_batch;
    std::unique_ptr<Batch> m_pending;   // being prepared by m_reader
    QThread* m_reader = nullptr;
    std::shared_ptr<ReadProgress> m_reading;   // of m_reader
    QTimer m_poll;
    QElapsedTimer m_clock;
    double m_lastSeconds = 0;
    bool m_cancelled = false;
    QString m_shopFile;
    QDateTime m_startedAt;
    std::unique_ptr<RunReport> m_report;   // the last run's, once it has ended
    QString m_recordNote;   // lines of the record skip-current skipped
    // Retry Failed: the registers it leaves out, as they may be flashing.
    std::vector<int> m_heldBack;
    bool m_retrying = false;
    // A register's result went into the record since the Holds column was read.
    bool m_heldStale = false;
    // The record's last reading for the Holds column, and which file it was.
    std::vector<KindStatus> m_held;
    QString m_heldProblem;
    QString m_heldPath;
    QString m_heldStamp;   // inode, size and time of change when read; empty: none
    QElapsedTimer m_heldRead;   // since the last reading ended
    qint64 m_heldCostMs = 0;    // what it took
};
