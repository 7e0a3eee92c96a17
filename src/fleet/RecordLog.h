// The record: one JSON line per register and upload, appended to a file that
// outlives the run, and read back to retry the registers that did not end OK.
#pragma once

#include <QFile>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <set>

class RecordLog {
public:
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
