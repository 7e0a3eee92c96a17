#include "RecordLog.h"

#include "Account.h"
#include "ShownText.h"
#include "UpdateProtocol.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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

// Lines of a file read in pieces through a descriptor: never the whole file
// in memory. A line longer than kMaxLine is no record line; it comes back
// cut short, which no parser takes.
class LineReader {
public:
    static constexpr qsizetype kMaxLine = 64 * 1024;
    explicit LineReader(int fd) : m_fd(fd) {}
    // The next line without its newline; false at the end, or on an error (error() set).
    bool next(QByteArray* line)
    {
        line->clear();
        bool tooLong = false;
        for (;;) {
            if (m_pos < m_end) {
                const char* start = m_buffer + m_pos;
                const char* nl = static_cast<const char*>(std::memchr(start, '\n', std::size_t(m_end - m_pos)));
                const qsizetype n = nl ? nl - start : m_end - m_pos;
                if (!tooLong) {
                    if (line->size() + n > kMaxLine) {
                        tooLong = true;
                        line->append(start, kMaxLine - line->size());
                    } else {
                        line->append(start, n);
                    }
                }
                m_pos += n + (nl ? 1 : 0);
                if (nl)
                    return true;
                continue;
            }
            const ssize_t got = ::read(m_fd, m_buffer, sizeof m_buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                m_error = errno;
                return false;
            }
            if (got == 0)
                return !line->isEmpty() || tooLong;
            m_pos = 0;
            m_end = got;
        }
    }
    int error() const { return m_error; }

private:
    int m_fd;
    char m_buffer[64 * 1024];
    qsizetype m_pos = 0;
    qsizetype m_end = 0;
    int m_error = 0;
};

// One line of the record, if it is one of ours.
struct Line {
    QJsonObject o;
    QString type;    // "run", "continued", "start" or "result"
    int reg = 0;
    QString kind;
};

std::optional<Line> parseLine(const QByteArray& raw)
{
    const QByteArray text = raw.trimmed();
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    Line l;
    l.o = doc.object();
    l.type = l.o.value("type").toString();
    if (l.type == "run" || l.type == "continued" || l.type == "import" || l.type == "imported")
        return l;
    if (l.type.isEmpty())
        l.type = QStringLiteral("result");
    l.reg = l.o.value("register").toInt(0);
    l.kind = l.o.value("kind").toString();
    if ((l.type != "start" && l.type != "result") || !isRegisterNumber(l.reg) || !l.o.value("kind").isString()
        || (l.type == "result" && !l.o.value("result").isString()))
        return std::nullopt;
    return l;
}

// An upload as a line tells of it, or as a held-back line carries it.
FlashingUpload uploadFields(const QJsonObject& o)
{
    FlashingUpload u;
    u.result = shownText(o.value("result").toString());
    u.reason = reasonFromCode(o.value("reason").toString()).value_or(Reason::None);
    u.sha256 = o.value("sha256").toString();
    u.name = o.value("name").toString();
    if (const QJsonValue size = o.value("size"); size.isDouble() && size.toDouble() >= 0)
        u.size = std::uint64_t(size.toDouble());
    const QDateTime time = QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs);
    u.timeMs = time.isValid() ? time.toMSecsSinceEpoch() : 0;
    return u;
}

// A process a line names; `account` is the key of its account's name.
LockHolder holderOf(const QJsonObject& o, QLatin1StringView account)
{
    return LockHolder{shownText(o.value("program").toString()), qint64(o.value("pid").toDouble()),
                      shownText(o.value(account).toString())};
}

bool inGroup(gid_t gid)
{
    if (::getegid() == gid)
        return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    const int got = ::getgroups(n, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// Where a rotated record's older lines go: NAME-000001.SUFFIX beside it.
QString archiveName(const QFileInfo& record, int number)
{
    const QString n = QStringLiteral("%1").arg(number, 6, 10, QLatin1Char('0'));
    return record.suffix().isEmpty() ? record.fileName() + '-' + n
                                     : record.completeBaseName() + '-' + n + '.' + record.suffix();
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

RecordPlace RecordLog::place()
{
    // A folder of the test's own in place of the machine's; where it is
    // missing, the build counts as not installed.
    const QString forTests = qEnvironmentVariable("QALDREN_STATE_DIR");
    if (!forTests.isEmpty() && QFileInfo(forTests).isDir())
        return {forTests + QStringLiteral("/record.jsonl"), true};
    // The packages give the folder to the group; a folder left by an older
    // version (root's group) holds no record.
    struct stat st{};
    if (forTests.isEmpty() && ::stat(kMachineFolder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_gid != 0)
        return {QString::fromLatin1(kMachineFolder) + QStringLiteral("/record.jsonl"), true};
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return {state + QStringLiteral("/qaldren-update/record.jsonl"), false};
}

bool RecordLog::mayUpdate(const RecordPlace& place, RecordProblem* problem)
{
    if (!place.machine || ::geteuid() == 0)
        return true;
    const QString folder = QFileInfo(place.path).absolutePath();
    struct stat st{};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0) {
        *problem = problemOf(RecordProblem::Operation::Write, place.path, errno);
        return false;
    }
    if (inGroup(st.st_gid))
        return true;
    *problem = problemOf(RecordProblem::Operation::NotMember, place.path, EACCES);
    problem->group = groupName(st.st_gid);
    problem->account = accountName(::geteuid());
    return false;
}

std::optional<RecordReading> RecordLog::lastEntries(const QString& path, UploadKind kind, RecordProblem* problem)
{
    const QString kindName = uploadKindName(kind);
    std::map<int, RecordEntry> last;
    std::optional<RecordReading> reading = eachLine(path, [&](const RecordLine& l) {
        if (l.registerNumber != 0 && l.kind == kindName)
            last[l.registerNumber] = entryOf(l);
    }, problem);
    if (reading)
        reading->last = std::move(last);
    return reading;
}

std::optional<RecordReading> RecordLog::eachLine(const QString& path, const std::function<void(const RecordLine&)>& visit,
                                                 RecordProblem* problem)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *problem = problemOf(RecordProblem::Operation::Read, path, errno);
        return std::nullopt;
    }
    std::optional<RecordReading> reading = eachLine(fd, path, visit, problem);
    ::close(fd);
    return reading;
}

std::optional<RecordReading> RecordLog::eachLine(int fd, const QString& path,
                                                 const std::function<void(const RecordLine&)>& visit, RecordProblem* problem)
{
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        *problem = problemOf(RecordProblem::Operation::Read, path, EISDIR);
        return std::nullopt;
    }
    RecordReading reading;
    LineReader reader(fd);
    QByteArray raw;
    qsizetype number = 0;
    while (reader.next(&raw)) {
        ++number;
        if (raw.trimmed().isEmpty())
            continue;
        const std::optional<Line> l = parseLine(raw);
        if (!l) {
            // A power cut mid-append leaves a torn line, after which other
            // runs went on appending: what follows it still counts.
            if (reading.skipped.size() < RecordReading::kMaxSkippedKept)
                reading.skipped.push_back(problemOf(RecordProblem::Operation::Read, path, 0, number));
            ++reading.skippedCount;
            continue;
        }
        ++reading.lines;
        visit(RecordLine{l->type, l->reg, l->kind, l->o, raw.trimmed()});
    }
    if (const int error = reader.error(); error != 0) {
        *problem = problemOf(RecordProblem::Operation::Read, path, error);
        return std::nullopt;
    }
    return reading;
}

std::optional<std::vector<QByteArray>> RecordLog::lastLines(int fd, const QString& path, int count, RecordProblem* problem)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *problem = problemOf(RecordProblem::Operation::Read, path, S_ISDIR(st.st_mode) ? EISDIR : ESPIPE);
        return std::nullopt;
    }
    // Blocks from the end until `count` lines after the first newline are
    // whole; a long garbage line cannot make this read the whole file.
    constexpr qsizetype kBlock = 64 * 1024;
    const qint64 limit = qint64(count + 1) * LineReader::kMaxLine;
    QByteArray tail;
    off_t pos = st.st_size;
    const auto whole = [&] {
        QList<QByteArray> lines = tail.split('\n');
        if (pos > 0)
            lines.removeFirst();   // its start lies further back
        lines.removeIf([](const QByteArray& l) { return l.trimmed().isEmpty(); });
        return lines;
    };
    while (pos > 0 && tail.size() < limit) {
        const qsizetype n = qsizetype(std::min<off_t>(pos, kBlock));
        QByteArray block(n, Qt::Uninitialized);
        qsizetype got = 0;
        while (got < n) {
            const ssize_t r = ::pread(fd, block.data() + got, std::size_t(n - got), pos - n + got);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0) {
                *problem = problemOf(RecordProblem::Operation::Read, path, errno);
                return std::nullopt;
            }
            if (r == 0)
                break;   // cut short meanwhile: what is left is read
            got += r;
        }
        block.truncate(got);
        tail.prepend(block);
        pos -= n;
        if (whole().size() >= count)
            break;
    }
    const QList<QByteArray> lines = whole();
    return std::vector<QByteArray>(lines.end() - std::min<qsizetype>(count, lines.size()), lines.end());
}

RecordEntry RecordLog::entryOf(const RecordLine& line)
{
    const QJsonObject& o = line.fields;
    const FlashingUpload u = uploadFields(o);
    RecordEntry e;
    e.result = line.type == "start" ? QString() : u.result;
    e.reason = u.reason;
    e.sha256 = u.sha256;
    e.name = u.name.isEmpty() ? QFileInfo(o.value("file").toString()).fileName() : u.name;
    e.timeMs = u.timeMs;
    e.size = u.size;
    e.holder = holderOf(o.value("holder").toObject(), QLatin1StringView("account"));
    e.writer = holderOf(o, QLatin1StringView("user"));
    if (const QJsonValue f = o.value("flashing"); f.isObject())
        e.flashing = uploadFields(f.toObject());
    return e;
}

FlashingUpload RecordLog::uploadOf(const RecordEntry& e)
{
    return FlashingUpload{e.result, e.reason, e.sha256, e.name, e.size, e.timeMs};
}

Standing RecordLog::standing(const RecordEntry* last, UploadKind kind, const QString& sha256, const QString& name)
{
    Standing s;
    if (!last)
        return s;
    const std::optional<Result> result = resultFromName(last->result);
    if (!result)
        return s;   // started, no result: not current, not known to be flashing
    if (mayBeFlashing(*result, last->reason)) {
        s.mayBeFlashing = true;
        // A register held back names the upload that left it so, carried forward.
        const bool heldBack = *result == Result::NotStarted;
        s.by = heldBack && last->holder.known() ? last->holder : last->writer;
        if (heldBack)
            s.upload = last->flashing;   // none in lines of older versions
        else
            s.upload = uploadOf(*last);
        return s;
    }
    s.current = isSuccess(*result) && !last->sha256.isEmpty() && last->sha256 == sha256
        && (kind != UploadKind::Picture || last->name == name);
    return s;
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

QJsonObject RecordLog::resultLine(int registerNumber, const QString& address, const RecordUpload& upload,
                                  const RecordOutcome& outcome)
{
    QJsonObject line = registerLine(false, registerNumber, address, upload);
    line["result"] = resultName(outcome.result);
    line["reason"] = reasonCode(outcome.reason);
    if (outcome.verdict >= 0)
        line["verdict"] = QString::asprintf("0x%02X", outcome.verdict);
    if (outcome.error != 0)
        line["error"] = QString::fromLatin1(strerrorname_np(outcome.error));
    if (outcome.bytes)
        line["bytes"] = double(*outcome.bytes);
    line["tries"] = outcome.tries;
    line["duration_s"] = outcome.seconds;
    if (const LockHolder& h = outcome.holder; h.known())
        line["holder"] = QJsonObject{{"program", h.program}, {"pid", double(h.pid)}, {"account", h.account}};
    if (const std::optional<FlashingUpload>& f = outcome.flashing) {
        QJsonObject u{{"result", f->result}, {"reason", reasonCode(f->reason)}, {"name", f->name}};
        if (!f->sha256.isEmpty())
            u["sha256"] = f->sha256;
        if (f->size)
            u["size"] = double(*f->size);
        if (f->timeMs > 0)
            u["time"] = QDateTime::fromMSecsSinceEpoch(f->timeMs, Qt::UTC).toString(Qt::ISODateWithMs);
        line["flashing"] = u;
    }
    return line;
}

RecordLog::~RecordLog()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RecordLog::reopen(RecordProblem* problem)
{
    if (m_fd >= 0)
        ::close(m_fd);
    // O_APPEND: runs that share a record add whole lines at its end, never
    // over each other. Read access to look at its last byte and to carry
    // its last words over when it is moved aside; a record we may only
    // write is still written.
    const QByteArray name = QFile::encodeName(m_path);
    int fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, m_mode);
    if (fd < 0 && errno == EACCES)
        fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, m_mode);
    m_fd = fd;
    if (fd < 0) {
        *problem = problemOf(RecordProblem::Operation::Write, m_path, errno);
        return false;
    }
    return true;
}

// Takes the record's lock on the file its name gives now: another writer
// may have moved the one we had open aside meanwhile.
bool RecordLog::lockCurrent(RecordProblem* problem)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        struct stat held{};
        if (::fstat(m_fd, &held) != 0 || !S_ISREG(held.st_mode))
            return true;   // a pipe or a device: nobody to take turns with
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                *problem = problemOf(RecordProblem::Operation::Write, m_path, errno);
                return false;
            }
        }
        struct stat named{};
        if (::stat(QFile::encodeName(m_path).constData(), &named) == 0 && named.st_dev == held.st_dev
            && named.st_ino == held.st_ino)
            return true;
        if (!reopen(problem))
            return false;
    }
    *problem = problemOf(RecordProblem::Operation::Write, m_path, EAGAIN);
    return false;
}

bool RecordLog::open(const QString& path, RecordProblem* problem)
{
    const QFileInfo info(path);
    if (path == defaultPath() && !place().machine)
        QDir().mkpath(info.absolutePath());
    m_path = path;
    m_mode = place().machine && path == place().path ? 0660 : 0644;
    m_created = !QFileInfo::exists(path);
    if (!reopen(problem))
        return false;
    m_user = accountName(::geteuid());
    m_program = QString::fromLocal8Bit(program_invocation_short_name);
    m_host = QSysInfo::machineHostName();
    struct stat st{};
    if (::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kRotateBytes) {
        m_mode = st.st_mode & 0666;
        if (!lockCurrent(problem))
            return false;
        const bool rotated = rotate(problem);
        ::flock(m_fd, LOCK_UN);
        if (rotated)
            return reopen(problem);
        // A record that cannot be moved aside (its folder is not ours to
        // write) is still appended to; only its reading grows slower.
        *problem = {};
    }
    return true;
}

// Under the lock: the record so far goes aside whole, and a fresh one
// starts with each register's last words, in their order, so that every
// reader's answer stays the same. The steps are ordered so that a crash
// at any point loses no line: the fresh record is on the disk before the
// old one's name is taken from it, and the old one keeps a name throughout.
bool RecordLog::rotate(RecordProblem* problem)
{
    struct stat st{};
    if (::fstat(m_fd, &st) != 0 || st.st_size <= kRotateBytes)
        return false;
    const QFileInfo info(m_path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;

    // Its last words: the last line of each register and kind, and the last
    // success of each (of each picture name, for pictures).
    struct Kept { qsizetype index; QByteArray line; };
    std::map<std::pair<int, QString>, Kept> lastLine;
    std::map<std::tuple<int, QString, QString>, Kept> lastSuccess;
    const int readFd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat reading{};
    if (readFd < 0 || ::fstat(readFd, &reading) != 0 || reading.st_ino != st.st_ino || reading.st_dev != st.st_dev) {
        if (readFd >= 0)
            ::close(readFd);
        ::close(dir);
        return false;
    }
    qsizetype index = 0;
    const bool read = eachLine(readFd, m_path, [&](const RecordLine& l) {
        ++index;
        if (l.registerNumber == 0)
            return;
        lastLine[{l.registerNumber, l.kind}] = Kept{index, l.text};
        const auto result = resultFromName(l.fields.value("result").toString());
        if (l.type == "result" && result && isSuccess(*result)) {
            const QString name = l.kind == QLatin1String("picture") ? l.fields.value("name").toString() : QString();
            lastSuccess[{l.registerNumber, l.kind, name}] = Kept{index, l.text};
        }
    }, problem).has_value();
    ::close(readFd);
    if (!read) {
        ::close(dir);
        return false;
    }
    std::vector<Kept> carried;
    for (auto& [key, kept] : lastLine)
        carried.push_back(kept);
    for (auto& [key, kept] : lastSuccess)
        carried.push_back(kept);
    std::sort(carried.begin(), carried.end(), [](const Kept& a, const Kept& b) { return a.index < b.index; });
    carried.erase(std::unique(carried.begin(), carried.end(), [](const Kept& a, const Kept& b) { return a.index == b.index; }),
                  carried.end());

    // The old record's name for good: the next free number, or the one it
    // already has when an earlier move was cut off after that step.
    int number = 0;
    QString archive;
    if (DIR* d = ::fdopendir(::dup(dir))) {
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(
            QRegularExpression::escape(archiveName(info, 0)).replace(QStringLiteral("000000"), QStringLiteral("([0-9]{6})"))));
        while (const dirent* e = ::readdir(d)) {
            const auto m = pattern.match(QFile::decodeName(e->d_name));
            if (!m.hasMatch())
                continue;
            number = std::max(number, m.captured(1).toInt());
            struct stat other{};
            if (::fstatat(dir, e->d_name, &other, AT_SYMLINK_NOFOLLOW) == 0 && other.st_dev == st.st_dev
                && other.st_ino == st.st_ino)
                archive = QFile::decodeName(e->d_name);
        }
        ::closedir(d);
    }
    QJsonObject head{{"type", "continued"},
                     {"from", archive.isEmpty() ? archiveName(info, number + 1) : archive},
                     {"time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                     {"user", m_user}, {"program", m_program}, {"pid", double(::getpid())}, {"host", m_host}};
    QByteArray fresh = QJsonDocument(head).toJson(QJsonDocument::Compact) + '\n';
    for (const Kept& k : carried)
        fresh += k.line + '\n';

    const QByteArray next = QFile::encodeName(info.fileName() + QStringLiteral(".next"));
    const int out = ::openat(dir, next.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, m_mode);
    bool ok = out >= 0;
    if (ok) {
        (void)!::fchown(out, uid_t(-1), st.st_gid);
        ok = ::fchmod(out, m_mode) == 0 && writeAll(out, fresh) && ::fdatasync(out) == 0;
        ::close(out);
    }
    if (ok && archive.isEmpty()) {
        archive = archiveName(info, number + 1);
        ok = ::linkat(dir, QFile::encodeName(info.fileName()).constData(), dir, QFile::encodeName(archive).constData(), 0) == 0;
    }
    if (ok)
        ok = ::renameat(dir, next.constData(), dir, QFile::encodeName(info.fileName()).constData()) == 0;
    if (!ok) {
        const int error = errno;
        ::unlinkat(dir, next.constData(), 0);
        ::close(dir);
        errno = error;
        return false;
    }
    ::fsync(dir);
    ::close(dir);
    (void)problem;
    return true;
}

bool RecordLog::append(QJsonObject entry, bool sync, RecordProblem* problem, bool history)
{
    if (!entry.contains("time"))
        entry["time"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    if (history) {
        entry["imported_by"] = QJsonObject{{"user", m_user}, {"program", m_program}, {"pid", double(::getpid())}};
    } else {
        entry["user"] = m_user;
        entry["program"] = m_program;
        entry["pid"] = double(::getpid());
        entry["host"] = m_host;
    }
    QByteArray line = QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n';
    if (!lockCurrent(problem))
        return false;
    // A record whose last line never got its newline (a power cut
    // mid-append): this line starts on a line of its own, never glued to
    // the torn one. A pipe or a device has no last byte to look at.
    struct stat st {};
    char last = '\n';
    if (::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0
        && ::pread(m_fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
        line.prepend('\n');
    // One write per line, so that a reader never meets half of one; a
    // short write is an error like any other.
    bool written = false;
    int error = 0;
    for (;;) {
        const ssize_t n = ::write(m_fd, line.constData(), std::size_t(line.size()));
        if (n < 0 && errno == EINTR)
            continue;
        written = n == line.size();
        error = n < 0 ? errno : ENOSPC;
        break;
    }
    ::flock(m_fd, LOCK_UN);
    if (!written) {
        *problem = problemOf(RecordProblem::Operation::Write, m_path, error);
        return false;
    }
    // A pipe or a character device cannot be synced (EINVAL): nothing to keep.
    if (sync && ::fdatasync(m_fd) != 0 && errno != EINVAL && errno != EROFS) {
        *problem = problemOf(RecordProblem::Operation::Write, m_path, errno);
        return false;
    }
    return true;
}
