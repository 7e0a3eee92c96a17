#include "RecordLog.h"

#include "Account.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

RecordProblem problemOf(RecordProblem::Operation op, const QString& path, int error, qsizetype line = 0)
{
    RecordProblem p;
    p.operation = op;
    p.path = path;
    p.error = error;
    p.line = line;
    return p;
}

// The whole file, read to its end (a pipe or /dev/stdin too); false with errno.
bool readAll(const QString& path, QByteArray* out, int* error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = errno;
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        out->append(buffer, n);
    }
    ::close(fd);
    return true;
}

} // namespace

QString RecordLog::defaultPath()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/qaldren-update/record.jsonl");
}

std::optional<RecordReading> RecordLog::lastEntries(const QString& path, UploadKind kind, RecordProblem* problem)
{
    QByteArray all;
    int error = 0;
    if (!readAll(path, &all, &error)) {
        *problem = problemOf(RecordProblem::Operation::Read, path, error);
        return std::nullopt;
    }
    const QString kindName = uploadKindName(kind);
    const QList<QByteArray> lines = all.split('\n');
    RecordReading reading;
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
            // A power cut mid-append leaves a torn line, after which other
            // runs went on appending: what follows it still counts.
            if (reading.skipped.size() < RecordReading::kMaxSkippedKept)
                reading.skipped.push_back(problemOf(RecordProblem::Operation::Read, path, 0, i + 1));
            ++reading.skippedCount;
            continue;
        }
        ++reading.lines;
        if (type == "run" || o.value("kind").toString() != kindName)
            continue;
        RecordEntry e;
        e.result = type == "start" ? QString() : o.value("result").toString();
        e.reason = reasonFromCode(o.value("reason").toString()).value_or(Reason::None);
        e.sha256 = o.value("sha256").toString();
        e.name = o.value("name").toString();
        if (e.name.isEmpty())
            e.name = QFileInfo(o.value("file").toString()).fileName();
        const QDateTime time = QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs);
        e.timeMs = time.isValid() ? time.toMSecsSinceEpoch() : 0;
        const QJsonObject holder = o.value("holder").toObject();
        e.holder = LockHolder{holder.value("program").toString(), qint64(holder.value("pid").toDouble()),
                              holder.value("account").toString()};
        reading.last[reg] = e;
    }
    return reading;
}

QJsonObject RecordLog::runLine(const RecordUpload& upload, const std::vector<int>& registers)
{
    QJsonArray numbers;
    for (int r : registers)
        numbers.append(r);
    QJsonObject line{{"type", "run"},           {"kind", uploadKindName(upload.kind)},
                     {"file", upload.file},     {"name", upload.name},
                     {"size", double(upload.size)}, {"registers", numbers}};
    if (!upload.sha256.isEmpty())
        line["sha256"] = upload.sha256;
    return line;
}

QJsonObject RecordLog::registerLine(bool start, int registerNumber, const QString& address, const RecordUpload& upload)
{
    QJsonObject line{{"type", start ? "start" : "result"},
                     {"register", registerNumber},
                     {"address", address},
                     {"kind", uploadKindName(upload.kind)},
                     {"file", upload.file},
                     {"name", upload.name},
                     {"size", double(upload.size)}};
    if (!upload.sha256.isEmpty())
        line["sha256"] = upload.sha256;
    return line;
}

RecordLog::~RecordLog()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RecordLog::open(const QString& path, RecordProblem* problem)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (path == defaultPath())
        QDir().mkpath(folder);
    // O_APPEND: runs that share a record add whole lines at its end, never
    // over each other. Read access only to look at its last byte; a record
    // we may only write is still written.
    const QByteArray name = QFile::encodeName(path);
    int fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EACCES)
        fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *problem = problemOf(RecordProblem::Operation::Write, path, errno);
        return false;
    }
    m_fd = fd;
    m_path = path;
    m_user = accountName(::getuid());
    m_host = QSysInfo::machineHostName();
    return true;
}

bool RecordLog::append(QJsonObject entry, bool sync, RecordProblem* problem)
{
    if (!entry.contains("time"))
        entry["time"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    entry["user"] = m_user;
    entry["host"] = m_host;
    QByteArray line = QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n';
    // A record whose last line never got its newline (a power cut
    // mid-append): this line starts on a line of its own, never glued to
    // the torn one. A pipe or a device has no last byte to look at.
    struct stat st {};
    char last = '\n';
    if (::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0
        && ::pread(m_fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
        line.prepend('\n');
    // One write per line, so that runs appending to the same record never
    // interleave inside a line; a short write is an error like any other.
    for (;;) {
        const ssize_t n = ::write(m_fd, line.constData(), std::size_t(line.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n == line.size())
            break;
        *problem = problemOf(RecordProblem::Operation::Write, m_path, n < 0 ? errno : ENOSPC);
        return false;
    }
    // A pipe or a character device cannot be synced (EINVAL): nothing to keep.
    if (sync && ::fdatasync(m_fd) != 0 && errno != EINVAL && errno != EROFS) {
        *problem = problemOf(RecordProblem::Operation::Write, m_path, errno);
        return false;
    }
    return true;
}
