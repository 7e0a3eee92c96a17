// The record: JSON lines appended to a file that outlives the run and is
// shared by every front end. A run writes a "run" line before anything is
// sent, a "start" line for each register as it starts and a "result" line
// once its result is known, so a run cut off mid-way still names every
// register it started.
#pragma once

#include <QJsonObject>
#include <QString>

#include <map>
#include <optional>

// What the record says of one register's last upload of a kind.
struct RecordEntry {
    QString result;       // "OK", ...; empty: started, no result line (a run cut off)
    QString sha256;
    QString name;         // the file's name as sent
};

class RecordLog {
public:
    // $XDG_STATE_HOME/qaldren-update/record.jsonl (~/.local/state/... when
    // unset), shared by every front end.
    static QString defaultPath();
    // Each register's last entry of `kind` ("app" or "picture"). Reads to the
    // end of pipes and other sequential files; a torn last line (a run cut
    // off mid-write) is skipped with `warning` set; any other bad line fails.
    static std::optional<std::map<int, RecordEntry>> lastEntries(const QString& path, const QString& kind,
                                                                 QString* error, QString* warning);

    // Creates the folder of the default record where missing. False with errno.
    bool open(const QString& path, int* error);
    bool isOpen() const { return m_fd >= 0; }
    // `entry` gets the time, user and host added. False (errno in *error) when writing failed.
    bool append(QJsonObject entry, int* error);

    RecordLog() = default;
    ~RecordLog();
    RecordLog(const RecordLog&) = delete;
    RecordLog& operator=(const RecordLog&) = delete;

private:
    int m_fd = -1;
    QString m_user;
    QString m_host;
};
