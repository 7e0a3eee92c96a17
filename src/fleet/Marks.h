// The marks: what each account's last upload of a kind did to each register,
// one small file per (register, kind, account) in a folder every account of
// the machine shares. The record is per account; the marks let one account
// see another's uploads. A mark is trusted only where a forged one does no
// harm: it can make a register not current (one more upload) or hold it back
// as possibly flashing, never make it current.
#pragma once

#include "RecordLog.h"
#include "Result.h"

#include <QJsonObject>
#include <QString>

#include <map>
#include <set>
#include <optional>
#include <vector>

#include <sys/types.h>

// One account's mark of one register and kind.
struct Mark {
    qint64 timeMs = 0;    // UTC, ms since the epoch
    uid_t uid = 0;        // the mark file's owner: the account whose upload it was
    QString account;
    QString program;
    qint64 pid = 0;
    QString result;       // empty: started, no result yet (a run cut off, or one under way)
    Reason reason = Reason::None;
    QString sha256;
    QString name;
};

// Every other account's marks of one kind, by register, and those skipped.
struct MarkReading {
    static constexpr std::size_t kMaxSkippedKept = 10;
    std::map<int, std::vector<Mark>> others;
    std::vector<RecordProblem> skipped;   // error 0: not a mark; ELOOP/EPERM/...: not to be trusted
    qsizetype skippedCount = 0;
    std::set<int> unreadable;             // registers with a mark that was skipped
};

// What a register's newest entry says before a run with skip-current.
struct Standing {
    bool current = false;         // ALREADY CURRENT
    bool mayBeFlashing = false;   // NOT STARTED (may-be-flashing) unless included
    std::optional<Mark> by;       // another account's mark that decided it, if one did
};

class Marks {
public:
    // /var/lib/qaldren-update/marks, made by the packages (a process cannot
    // make it); QALDREN_MARKS_DIR names another, for tests.
    static QString directory();
    static QString fileName(int registerNumber, UploadKind kind, uid_t uid);

    // This account's mark from a start or result line of its record (the
    // record's own fields), written atomically over its previous one.
    // ENOENT: the folder is missing, nothing written.
    static bool write(const QJsonObject& recordLine, RecordProblem* problem);

    // Every other account's marks of `kind`; nothing, with `problem` set,
    // when the folder cannot be opened (ENOENT: it is missing).
    static std::optional<MarkReading> readOthers(UploadKind kind, RecordProblem* problem);

    // The rule: the newest of the account's own record entry and the other
    // accounts' marks decides. Current only when that is the own entry and
    // it is a success with this SHA-256 (and, for a picture, `name`); may
    // be flashing when the newest (any of them, on a tie) says so. With a
    // mark of another account that could not be read (`unreadable`), what
    // it says is unknown: never current.
    static Standing standing(const RecordEntry* own, const std::vector<Mark>& others, bool unreadable,
                             UploadKind kind, const QString& sha256, const QString& name);
};
