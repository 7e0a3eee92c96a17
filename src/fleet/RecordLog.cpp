#include "RecordLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSysInfo>

#include <cerrno>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

QString RecordLog::defaultPath()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/qaldren-update/record.jsonl");
}

std::optional<std::map<int, RecordEntry>> RecordLog::lastEntries(const QString& path, const QString& kind,
                                                                QString* error, QString* warning)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the record %1: %2").arg(path, f.errorString());
        return std::nullopt;
    }
    // readAll() reads a pipe or /dev/stdin to its end, where atEnd() would
    // stop at the first empty buffer.
    const QByteArray all = f.readAll();
    const QList<QByteArray> lines = all.split('\n');
    std::map<int, RecordEntry> last;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        QJsonParseError parseError{};
        const QJsonObject o = QJsonDocument::fromJson(line, &parseError).object();
        const QString type = o.value("type").toString();
        const int reg = o.value("register").toInt(0);
        const bool known = parseError.error == QJsonParseError::NoError
            && (type == "run" || ((type.isEmpty() || type == "start" || type == "result") && reg >= 1 && reg <= 32
                                  && o.value("kind").isString() && (type == "start" || o.value("result").isString())));
        if (!known) {
            // Only the very last line may be torn, and only if it never got its newline.
            if (i == lines.size() - 1) {
                *warning = QStringLiteral("%1, line %2: a torn last line, skipped").arg(path).arg(i + 1);
                break;
            }
            *error = QStringLiteral("%1, line %2: not a record line of qaldren-update").arg(path).arg(i + 1);
            return std::nullopt;
        }
        if (type == "run" || o.value("kind").toString() != kind)
            continue;
        RecordEntry e;
        e.result = type == "start" ? QString() : o.value("result").toString();
        e.sha256 = o.value("sha256").toString();
        e.name = o.value("name").toString();
        if (e.name.isEmpty())
            e.name = QFileInfo(o.value("file").toString()).fileName();
        last[reg] = e;
    }
    return last;
}

RecordLog::~RecordLog()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RecordLog::open(const QString& path, int* error)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (path == defaultPath())
        QDir().mkpath(folder);
    // O_APPEND: runs that share a record add whole lines at its end, never
    // over each other.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    m_fd = fd;
    const passwd* pw = ::getpwuid(::getuid());
    m_user = pw ? QString::fromLocal8Bit(pw->pw_name) : qEnvironmentVariable("USER");
    m_host = QSysInfo::machineHostName();
    return true;
}

bool RecordLog::append(QJsonObject entry, int* error)
{
    if (!entry.contains("time"))
        entry["time"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    entry["user"] = m_user;
    entry["host"] = m_host;
    // One write per line, so that runs appending to the same record never
    // interleave inside a line; a short write is an error like any other.
    const QByteArray line = QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n';
    for (;;) {
        const ssize_t n = ::write(m_fd, line.constData(), std::size_t(line.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n == line.size())
            return true;
        *error = n < 0 ? errno : ENOSPC;
        return false;
    }
}
