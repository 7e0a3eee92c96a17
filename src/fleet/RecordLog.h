// The record: JSON lines appended to a file that outlives the run and is
// shared by every front end. A run writes a "run" line before anything is
// sent, a "start" line for each register as it starts and a "result" line
// once its result is known, so a run cut off mid-way still names every
// register it started.
#pragma once

#include "RegisterLock.h"
#include "Result.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// What the record says of one register's last upload of a kind.
struct RecordEntry {
    QString result;       // "OK", ...; empty: started, no result line (a run cut off)
    Reason reason = Reason::None;
    QString sha256;
    QString name;         // the file's name as sent
    qint64 timeMs = 0;    // the line's time, UTC ms since the epoch; 0: none
    LockHolder holder;    // BUSY: who held it; NOT STARTED (may-be-flashing): whose upload left it so
};

// What could not be done with the record, where, and why. The front ends
// word it; a line of the record that is not one of ours has error 0.
struct RecordProblem {
    enum class Operation { None, Read, Write };
    Operation operation = Operation::None;
    QString path;
    int error = 0;        // errno; 0 with a line: the line is not a record line
    qsizetype line = 0;   // from 1; 0: the record as a whole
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

// Everything a start or result line says of the upload itself.
struct RecordUpload {
    UploadKind kind = UploadKind::App;
    QString file;         // absolute path
    QString name;
    std::uint64_t size = 0;
    QString sha256;       // empty: not known (the main window knows it once the file has gone)
};

class RecordLog {
public:
    // $XDG_STATE_HOME/qaldren-update/record.jsonl (~/.local/state/... when
    // unset), shared by every front end.
    static QString defaultPath();
    // Each register's last entry of `kind`. Reads to the end of pipes and
    // other sequential files. A line that is not a record line (a torn line
    // a power cut left, anywhere) is skipped and listed; the lines after it
    // still count. Nothing, with `problem` set, when the record cannot be read.
    static std::optional<RecordReading> lastEntries(const QString& path, UploadKind kind, RecordProblem* problem);

    static QJsonObject runLine(const RecordUpload& upload, const std::vector<int>& registers);
    static QJsonObject registerLine(bool start, int registerNumber, const QString& address, const RecordUpload& upload);

    // Creates the folder of the default record where missing.
    bool open(const QString& path, RecordProblem* problem);
    bool isOpen() const { return m_fd >= 0; }
    // `entry` gets the time, user and host added. A line always starts a
    // line of its own, also after a torn last line. With `sync` it is on
    // the disk when this returns.
    bool append(QJsonObject entry, bool sync, RecordProblem* problem);

    RecordLog() = default;
    ~RecordLog();
    RecordLog(const RecordLog&) = delete;
    RecordLog& operator=(const RecordLog&) = delete;

private:
    int m_fd = -1;
    QString m_path;
    QString m_user;
    QString m_host;
};
