// The record: one JSON line per register and upload, appended to a file that
// outlives the run, and read back to retry the registers that did not end OK.
#pragma once

#include <QFile>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <map>
#include <set>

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

    // The registers whose last entry of `kind` ("app" or "picture") in the
    // record at `path` did not end OK. Fails on an unreadable file or a line
    // that is no record entry.
    static std::optional<std::set<int>> notOk(const QString& path, const QString& kind, QString* error);

    bool open(const QString& path, QString* error);
    bool isOpen() const { return m_file.isOpen(); }
    // `entry` gets the run's time, user and host added. False when writing failed.
    bool append(QJsonObject entry);

private:
    QFile m_file;
    QString m_user;
    QString m_host;
};
