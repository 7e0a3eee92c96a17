// The record: JSON lines appended to a file that outlives the run and is
// shared by every front end. A run writes a "run" line before anything is
// sent, a "start" line for each register before anything goes to it and a
// "result" line once its result is known, so a run cut off mid-way still
// names every register it started.
//
// On a shop PC where the packages are installed there is one record for the
// whole PC, kept by root and the members of its group; elsewhere (a build
// that is not installed) each account keeps its own. The order of its lines
// is the order they were appended in, never their clocks. Once it passes
// kRotateBytes, the next writer moves it aside whole (record-NNNNNN.jsonl
// beside it) and starts the record afresh with each register's last words
// carried over, so reading it costs the same whatever its age.
#pragma once

#include "RegisterLock.h"
#include "Result.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <sys/types.h>

// The upload that may have left a register writing its flash (it had the
// whole file and gave no verdict), as each run that held the register back
// since carries it forward in a line of its own.
struct FlashingUpload {
    QString result;       // as that upload's line has it: "VERDICT UNKNOWN", ...
    Reason reason = Reason::None;
    QString sha256;
    QString name;
    std::optional<std::uint64_t> size;
    qint64 timeMs = 0;    // shown only
};

// What the record says of one register's last upload of a kind.
struct RecordEntry {
    QString result;       // "OK", ...; empty: started, no result line (a run cut off)
    Reason reason = Reason::None;
    QString sha256;
    QString name;         // the file's name as sent
    qint64 timeMs = 0;    // the line's time, UTC ms since the epoch; 0: none (shown only, never ordered by)
    LockHolder holder;    // BUSY: who held it; NOT STARTED (may-be-flashing): whose upload left it so
    LockHolder writer;    // the program, pid and account that appended the line
    std::optional<std::uint64_t> size;
    std::optional<FlashingUpload> flashing;   // NOT STARTED (may-be-flashing): the upload that left it so
};

// What could not be done with the record, where, and why. The front ends
// word it; a line of the record that is not one of ours has error 0.
struct RecordProblem {
    enum class Operation {
        None,
        Read,
        Write,
        NotMember,   // the account may not update registers here: not root, not in `group`
    };
    Operation operation = Operation::None;
    QString path;
    int error = 0;        // errno; 0 with a line: the line is not a record line
    qsizetype line = 0;   // from 1; 0: the record as a whole
    QString group;        // NotMember: the group whose members may
    QString account;      // NotMember: who was refused
    explicit operator bool() const { return operation != Operation::None; }
};

// Each register's last entry of one kind, and the lines that were skipped.
struct RecordReading {
    static constexpr std::size_t kMaxSkippedKept = 10;
    std::map<int, RecordEntry> last;
    qsizetype lines = 0;                  // record lines read, of any kind
    std::vector<RecordProblem> skipped;   // the first kMaxSkippedKept of them
    qsizetype skippedCount = 0;
};

// One line of the record that is one of ours, as read.
struct RecordLine {
    QString type;              // "run", "continued", "start", "result", ...
    int registerNumber = 0;    // 0: not one register's line
    QString kind;              // "app", "picture"
    QJsonObject fields;
    QByteArray text;           // the line as written, without its newline
};

// Everything a start or result line says of the upload itself.
struct RecordUpload {
    UploadKind kind = UploadKind::App;
    QString file;         // absolute path
    QString name;
    std::uint64_t size = 0;
    QString sha256;       // empty: not known (the main window knows it once the file has gone)
};

// What a result line tells of how an upload ended.
struct RecordOutcome {
    Result result = Result::Pending;
    Reason reason = Reason::None;
    int verdict = -1;                      // the register's verdict byte; -1: none
    int error = 0;                         // errno; 0: none
    std::optional<std::uint64_t> bytes;    // delivered to the register, where known
    int tries = 1;
    double seconds = 0;
    LockHolder holder;                     // BUSY's holder, or whose upload left it flashing
    std::optional<FlashingUpload> flashing;   // NOT STARTED (may-be-flashing): the upload that left it so
};

// Which record this process uses.
struct RecordPlace {
    QString path;
    bool machine = false;   // the shop PC's one record; false: this account's own
};

// What a register's last entry of a kind says before a run that skips
// registers already holding the file.
struct Standing {
    bool current = false;         // ALREADY CURRENT
    bool mayBeFlashing = false;   // NOT STARTED (may-be-flashing) unless included
    LockHolder by;                // another account whose upload left it flashing, if one did
    std::optional<FlashingUpload> upload;   // mayBeFlashing: that upload, where the record still names it
};

class RecordLog {
public:
    static constexpr qint64 kRotateBytes = 1 << 20;
    static constexpr const char* kMachineFolder = "/var/lib/qaldren-update";
    static constexpr const char* kGroup = "qaldren";

    // The shop PC's record where the packages made it (its folder holds
    // record.jsonl; QALDREN_STATE_DIR names another folder, for tests), else
    // $XDG_STATE_HOME/qaldren-update/record.jsonl (~/.local/state/...).
    static RecordPlace place();
    static QString defaultPath() { return place().path; }
    // The machine's record may be appended to by root and the members of the
    // group owning its folder only; anyone may use a record of their own.
    static bool mayUpdate(const RecordPlace& place, RecordProblem* problem);

    // Each register's last entry of `kind`, read as a stream (never the
    // whole file in memory). Reads to the end of pipes and other sequential
    // files. A line that is not a record line (a torn line a power cut
    // left, anywhere) is skipped and listed; the lines after it still
    // count. Nothing, with `problem` set, when the record cannot be read.
    static std::optional<RecordReading> lastEntries(const QString& path, UploadKind kind, RecordProblem* problem);
    // Every line of ours to `visit`, in order, read as lastEntries reads;
    // the reading counts the lines and lists those skipped (`last` empty).
    static std::optional<RecordReading> eachLine(const QString& path, const std::function<void(const RecordLine&)>& visit,
                                                 RecordProblem* problem);
    // The same through a descriptor opened by the caller (`path` names it in problems).
    static std::optional<RecordReading> eachLine(int fd, const QString& path,
                                                 const std::function<void(const RecordLine&)>& visit, RecordProblem* problem);
    // The last `count` lines of a record that is a regular file, as written
    // (torn lines and lines not ours included, blank ones left out), read
    // back from its end: never the whole file. A line whose start lies more
    // than a record line's bound before the next is not given. Nothing, with
    // `problem` set, when it cannot be read or has no end to read from (a pipe).
    static std::optional<std::vector<QByteArray>> lastLines(int fd, const QString& path, int count, RecordProblem* problem);
    // What a start or result line says of its register's upload.
    static RecordEntry entryOf(const RecordLine& line);
    // The upload an entry tells of, as a held-back line would carry it.
    static FlashingUpload uploadOf(const RecordEntry& e);

    // The rule before a run: the register's last entry decides. Current
    // only when it is a success with this SHA-256 (and, for a picture,
    // `name`); may be flashing when it says so.
    static Standing standing(const RecordEntry* last, UploadKind kind, const QString& sha256, const QString& name);

    static QJsonObject runLine(const RecordUpload& upload, const std::vector<int>& registers);
    static QJsonObject registerLine(bool start, int registerNumber, const QString& address, const RecordUpload& upload);
    static QJsonObject resultLine(int registerNumber, const QString& address, const RecordUpload& upload,
                                  const RecordOutcome& outcome);

    // Creates the folder of a per-account record where missing. Moves a
    // record over kRotateBytes aside first.
    bool open(const QString& path, RecordProblem* problem);
    bool isOpen() const { return m_fd >= 0; }
    // open() made the file: it did not exist before.
    bool created() const { return m_created; }
    // `entry` gets the time, account, program, pid and host added, the
    // account taken from the process. Appends are taken in turn under the
    // record's lock. A line always starts a line of its own, also after a
    // torn last line. With `sync` it is on the disk when this returns.
    // `history`: a line of an older version's, brought over once; it keeps
    // the account, program and pid it names, and gets ours as importer.
    bool append(QJsonObject entry, bool sync, RecordProblem* problem, bool history = false);

    RecordLog() = default;
    ~RecordLog();
    RecordLog(const RecordLog&) = delete;
    RecordLog& operator=(const RecordLog&) = delete;

private:
    bool reopen(RecordProblem* problem);
    bool lockCurrent(RecordProblem* problem);
    bool rotate(RecordProblem* problem);

    int m_fd = -1;
    bool m_created = false;
    mode_t m_mode = 0644;
    QString m_path;
    QString m_user;
    QString m_program;
    QString m_host;
};
