// What the record says each register holds, read without contacting any
// register: for each register and kind, the files it last took (the
// application; each picture by its name) and how its last upload of the
// kind ended. Only the order of the lines decides, never their clocks, and
// only what a record moved aside carries over (each register's last line
// of a kind, its last success of each kind and picture name) is used, so
// the answer is the same before and after the move.
#pragma once

#include "RecordLog.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

enum class HeldState {
    Never,           // no line of this kind for the register
    Current,         // its last upload of the kind succeeded
    MayBeFlashing,   // its last upload had the whole file and no verdict (mayBeFlashing())
    Failed,          // its last upload of the kind did not succeed
    Unfinished,      // its last upload was started and has no result line: under way, or cut off
};

// One file as a line of the record tells of it: taken, or tried. Its text
// is shown safe (shownText()).
struct RecordedFile {
    QString sha256;                       // empty: the line has none
    QString name;
    std::optional<std::uint64_t> size;    // bytes
    qint64 timeMs = 0;                    // UTC ms since the epoch, shown only; 0: none
    LockHolder sender;                    // the program, pid and account that appended the line
    std::optional<Result> result;         // empty: started, no result line
    Reason reason = Reason::None;
};

struct KindStatus {
    int registerNumber = 0;
    UploadKind kind = UploadKind::App;
    HeldState state = HeldState::Never;
    // What it holds as far as the record knows: its last success of the
    // kind (the application), or of each picture name, in name order. With
    // a failed or unfinished last upload, what it held before; with one that
    // may be flashing, either this or the file of that upload.
    std::vector<RecordedFile> holds;
    std::optional<RecordedFile> lastAttempt;   // when state is MayBeFlashing, Failed or Unfinished
    LockHolder flashingBy;                     // MayBeFlashing: whose upload left it so
};

// A file a register took: an OK result line.
struct RecordedChange {
    int registerNumber = 0;
    UploadKind kind = UploadKind::App;
    RecordedFile file;
};

// What a reading gives besides each register's state.
struct StatusReadingOptions {
    // Each OK result line whose time is later than this (UTC ms since the
    // epoch) goes to `change` as it is read, in the record's order: a
    // record may be far larger than memory ought to hold.
    std::optional<qint64> changesSinceMs;
    std::function<void(const RecordedChange&)> change;
    int tail = 0;   // the record's last lines to give, read from its end
};

struct RecordStatusReading {
    std::vector<KindStatus> registers;      // each register asked for, the application then pictures
    qsizetype lines = 0;                    // record lines read
    std::vector<RecordProblem> skipped;     // the first RecordReading::kMaxSkippedKept
    qsizetype skippedCount = 0;
    std::vector<QString> tail;              // its last lines as written, shown safe, each cut to kMaxTailLine
    static constexpr qsizetype kMaxTailLine = 4096;
};

// Reads the record once, as a stream. Nothing, with `problem` set, when it
// cannot be read; its lines that are not record lines are skipped and listed.
std::optional<RecordStatusReading> readRecordStatus(const QString& path, const std::vector<int>& registers,
                                                    RecordProblem* problem, const StatusReadingOptions& options = {});

// "never", "current", "may-be-flashing", "failed", "unfinished": for machine output.
QString heldStateCode(HeldState s);
