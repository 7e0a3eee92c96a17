// One run of uploads (or a scan) over many registers: the file's snapshot,
// one Job per register, the scheduler, the record, skip-current and
// one-first. Both front ends (qaldren-push and the several-registers window)
// drive it from their event loop; it prints nothing and reports codes.
#pragma once

#include "Job.h"
#include "RecordLog.h"
#include "RegisterLock.h"
#include "Result.h"
#include "SourceFile.h"
#include "UploadFile.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct BatchSettings {
    UploadKind kind = UploadKind::Scan;
    QString file;                    // upload: the file to send
    std::vector<int> registers;      // 1 to 32, ascending, no repeats
    int jobs = RunDefaults::kJobs;   // at most this many at once
    int retries = RunDefaults::kRetries;   // failures before a file was started are tried again
    int connectTimeoutMs = RunDefaults::kConnectMs;
    int stallTimeoutMs = RunDefaults::kStallMs;
    int verdictTimeoutMs = RunDefaults::kVerdictMs;
    QString recordPath;              // empty: no record is written or read
    bool skipCurrent = false;        // a register whose last record says it has this file: ALREADY CURRENT,
                                     // one that may be flashing: NOT STARTED (may-be-flashing)
    bool force = false;              // skip-current: send even to registers that are current; those that
                                     // may be flashing are still left out (only includeUnknown sends them)
    bool includeUnknown = false;     // skip-current: send to those that may be flashing after all
    std::set<int> includeUnknownRegisters;   // skip-current: these alone are sent even if they may be flashing
    bool oneFirst = false;           // the first register that needs the file goes alone; the rest only after its OK
    bool dryRun = false;             // send nothing: connect only; ACCEPTS then means "would be written"
    QByteArray expectedSha256;       // lower-case hex; when set, a snapshot with another SHA-256 is refused
    std::optional<qint64> declaredSize;  // dry run only: the file is not read; its name, this size and
                                         // expectedSha256 stand for it (a check made from elsewhere)
};

class Batch {
public:
    explicit Batch(BatchSettings settings);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Checks the file and takes its snapshot (the bytes every register gets,
    // and whose SHA-256 the record holds), opens the record and reads which
    // registers are current. Nothing is sent. False with the file's problem
    // in `file`, or with `record` set when the record cannot be read or written.
    // `progress`, if given, is updated while the file is read and hashed and
    // may call it off from another thread.
    bool prepare(FileCheck* file, RecordProblem* record, ReadProgress* progress = nullptr);

    void onJobStarted(std::function<void(Job&)> f) { m_jobStarted = std::move(f); }
    void onJobFinished(std::function<void(Job&)> f) { m_jobFinished = std::move(f); }
    void onAllFinished(std::function<void()> f) { m_allFinished = std::move(f); }
    void start();

    // Stops at once. Registers not begun: NOT STARTED. Connections under way
    // are reset (never a clean close after a short stream): INTERRUPTED,
    // or, when `cancel` and the whole file had gone, VERDICT UNKNOWN.
    // Each gets its result line, and onJobFinished/onAllFinished run.
    void stop(bool cancel);
    bool running() const { return m_started && !m_finished; }
    bool finished() const { return m_finished; }

    const std::vector<std::unique_ptr<Job>>& jobs() const { return m_jobs; }
    const JobPlan& plan() const { return m_plan; }
    const BatchSettings& settings() const { return m_settings; }
    const SourceFile* source() const { return m_source ? &*m_source : nullptr; }
    const QByteArray& sha256Hex() const { return m_sha256; }
    // prepare() started the record: it did not exist before.
    bool recordCreated() const { return m_record.created(); }
    // The first record line that could not be written, if any.
    const RecordProblem& recordProblem() const { return m_recordProblem; }
    // Lines of the record that skip-current could not read and skipped.
    const std::vector<RecordProblem>& recordSkipped() const { return m_recordSkipped; }
    qsizetype recordSkippedCount() const { return m_recordSkippedCount; }

private:
    void jobFinished(std::size_t index);
    void startMore();
    void startJob(std::size_t index);
    bool writeRecord(std::size_t index, bool start, RecordProblem* problem);
    RecordUpload recordUpload() const;

    BatchSettings m_settings;
    JobPlan m_plan;
    std::optional<SourceFile> m_source;
    QByteArray m_sha256;
    RecordLog m_record;
    std::vector<std::unique_ptr<Job>> m_jobs;
    std::vector<bool> m_current;       // per job: skipped as ALREADY CURRENT
    std::vector<bool> m_flashing;      // per job: left out, it may be flashing
    std::vector<Standing> m_standing;  // per job: what the record said of it (whose upload, and which, left it flashing)
    std::vector<RegisterLock> m_locks; // per job, from start() until its result
    std::size_t m_next = 0;
    int m_running = 0;
    std::size_t m_done = 0;
    bool m_started = false;
    bool m_finished = false;
    bool m_hold = false;               // start nothing now (stopping, or settling many at once)
    int m_gate = -1;                   // one-first: the job the rest wait for
    RecordProblem m_recordProblem;
    std::vector<RecordProblem> m_recordSkipped;
    qsizetype m_recordSkippedCount = 0;
    std::function<void(Job&)> m_jobStarted;
    std::function<void(Job&)> m_jobFinished;
    std::function<void()> m_allFinished;
};
