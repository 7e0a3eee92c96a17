// The rows of the several-registers window: one per register, each showing
// what the engine's job for it is doing or came to. The view is refreshed by
// polling the jobs (refresh()), so that a fast transfer costs a bounded
// number of repaints however often its bytes move.
#pragma once

#include "Job.h"
#include "RecordStatus.h"
#include "Result.h"
#include "Shop.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QStyledItemDelegate>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

class Batch;

class RegisterTable : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColRegister, ColAddress, ColState, ColProgress, ColBytes, ColSpeed, ColTime, ColHeld, ColReason, ColumnCount };
    // Percent 0 to 100 for the progress column, -1 for no bar.
    static constexpr int ProgressRole = Qt::UserRole + 1;

    // The shop's registers with their labels; none: registers 1 to 32.
    explicit RegisterTable(const std::vector<ShopRegister>& shop, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    int registerAt(int row) const { return m_rows[std::size_t(row)].number; }
    int rowOf(int registerNumber) const;
    std::vector<int> checkedRegisters() const;
    // The checked registers the operator ticked by hand (a click or Space on
    // the row's box, since the last run took them): a deliberate choice, so
    // one that may be flashing is sent all the same.
    std::set<int> handTickedRegisters() const;
    // Ticks from the window's own logic (and the buttons): never by hand.
    void setChecked(int registerNumber, bool on);
    void checkAll(bool on);
    // Checks exactly the registers whose last upload did not end in success,
    // except those that had the whole file and gave no verdict.
    void checkFailed();
    bool anyFailed() const;
    // The rows of `registers` show no result again: a new run for them starts.
    void clearResults(const std::vector<int>& registers);
    // Forgets which registers the last upload failed on.
    void clearFailed();

    // The batch's jobs take over their rows; the rows of registers outside
    // it keep what they showed. refresh() polls the jobs; detach() takes a
    // last look and lets go of them before the batch goes.
    void attach(const Batch& batch);
    void refresh();
    void detach();

    // "29 OK, 1 FAIL, 2 no connection" for the rows of the last run, the
    // registers Retry Failed held back among them.
    QString summary() const;
    // A result's words in the summary ("2 verdict unknown").
    static QString summaryText(Result result, UploadKind kind);
    // The counts of `results`, in the engine's order, as the summary gives them.
    static QString countsText(const std::vector<Result>& results, UploadKind kind);

    // Registers whose last upload of `file` as `kind` did not succeed and
    // that are not to be sent it again on their own: they may be writing
    // their flash. Retry Failed leaves them out.
    std::vector<int> heldBackRegisters(UploadKind kind, const QString& file) const;
    // After attach(): `registers` were left out of this run because they may
    // be flashing; their rows say so and count in the summary.
    void holdBack(const std::vector<int>& registers);

    // What the record says each register holds (readRecordStatus()), of
    // `kind` and, for a picture, of the name `pictureName` (empty: what it
    // holds of pictures). With `problem`, the record could not be read and
    // that is what each row says.
    void setHeld(const std::vector<KindStatus>& statuses, UploadKind kind, const QString& pictureName,
                 const QString& problem = {});
    // The Holds column: the file's name and date, or words where the record
    // knows of none; its tooltip adds each file's SHA-256, size and sender.
    QString heldText(int row) const;
    QString heldTip(int row) const;
    // "2026-03-02 14:05" in this computer's time; empty for no time.
    static QString recordTimeText(qint64 ms, bool seconds = false);

    // What a row shows, for the report: its last result, of which run.
    struct Facts {
        int number = 0;
        QString label;             // shown as the window shows it; empty: none
        bool shown = false;        // a result or a run under way is shown
        bool inLastRun = false;    // part of the last run (sent, or held back)
        bool heldBack = false;     // left out of the last run: it may be flashing
        UploadKind kind = UploadKind::Scan;
        QString file;              // the upload's file the result is of
        Result result = Result::Pending;
        Reason reason = Reason::None;
        int error = 0;
        int verdict = -1;
        int tries = 0;
        LockHolder holder;
        std::uint64_t bytes = 0;
        int tenthsOfSecond = 0;
    };
    Facts factsAt(int row) const;
    // The selected row's whole story in one line: the register, its state and
    // the whole reason, for the line under the table.
    QString detailText(int row) const;

    // The words and the colour a row's state shows; texts through tr().
    static QString stateText(Result result, Job::Phase phase, int percent, UploadKind kind, int tries);
    // errno in the operator's language.
    static QString systemErrorText(int error);
    static QString reasonText(Result result, Reason reason, int error, int verdict, std::uint64_t bytes, int tries,
                              int registerNumber = 0, const LockHolder& holder = {});
    static QString bytesText(std::uint64_t bytes);
    // "8.3 s" under a minute; "5 min 8 s" from a minute on.
    static QString durationText(double seconds);
    // Each result its own colour (the table's cells, the report's chart).
    static QColor resultColour(Result result);
    static QColor queuedColour();
    QString labelOf(int registerNumber) const;   // empty: none

private:
    struct View {
        bool active = false;       // part of a run (under way, or its result shown)
        UploadKind kind = UploadKind::Scan;
        Result result = Result::Pending;
        Job::Phase phase = Job::Phase::Queued;
        Reason reason = Reason::None;
        int error = 0;
        LockHolder holder;         // BUSY: who holds the register; NOT STARTED (may-be-flashing): whose upload left it so
        int verdict = -1;
        int tries = 0;
        std::uint64_t bytes = 0;
        std::uint32_t length = 0;
        int tenthsOfSecond = 0;    // time shown, to a tenth
        int speedKiBps = 0;        // speed shown
        int waitBoundS = -1;       // the wait under way: its bound and what is left, in seconds
        int waitLeftS = -1;
        bool operator==(const View&) const = default;
    };
    struct Row {
        int number = 0;
        QString label;
        bool checked = true;
        bool byHand = false;       // checked by the operator's own tick
        bool failed = false;       // the last upload to it did not end in success
        bool inLastRun = false;
        bool heldBack = false;     // left out of the last run: it may be flashing
        QString file;              // the file of the run whose result the row shows
        const Job* job = nullptr;
        View view;
        std::optional<KindStatus> held;   // none: the record was not read
    };
    // The file a row's Holds column is about and its words.
    struct HeldShown {
        const RecordedFile* file = nullptr;
        QString text;
        bool lastIsThis = false;   // the last upload of the kind was of this file (or name)
    };
    HeldShown heldShown(const KindStatus& s) const;
    QString heldPhrase(int row) const;
    static View viewOf(const Job& job, UploadKind kind);
    int percent(const View& v) const;

    std::vector<Row> m_rows;
    UploadKind m_heldKind = UploadKind::App;
    QString m_heldName;
    QString m_heldProblem;
};

// Draws the progress column as a progress bar with its percent.
class ProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
