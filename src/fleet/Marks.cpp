/*
 * Publishes this account's latest upload state to other accounts through small JSON files, and
 * weighs their files against the account's own record. write() turns a record line into a mark and
 * swaps it into the folder; readOthers() lists that folder, filters by file name and passes each
 * candidate to readMark(), which checks owner and content against the name. The name built by
 * fileName() is therefore a contract between writer and reader. standing() touches no files: it
 * compares times and results it is given for one register. The functions keep no state in memory
 * between calls, so each read or write opens the folder anew.
 */
#include "Marks.h"

#include "Account.h"
#include "SharedFolder.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kDirectory[] = "/var/lib/qaldren-update/marks";
constexpr qsizetype kMaxMarkBytes = 4096;

RecordProblem problemOf(RecordProblem::Operation op, const QString& path, int error)
{
    RecordProblem p;
    p.operation = op;
    p.path = path;
    p.error = error;
    return p;
}

// Loops because write() may take only part of the bytes. On false, errno holds the cause; a write
// that returns 0 sets none itself, so ENOSPC is put there for the caller to report.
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

// One mark file, opened in the folder without following a link, a FIFO never
// waited on; trusted only as a plain file with no other name, owned by the
// account its name gives. False with errno (0: not a mark).
bool readMark(int dir, const char* file, uid_t uid, int registerNumber, const QString& kind, Mark* mark)
{
    const int fd = ::openat(dir, file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st{};
    const bool statted = ::fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != uid) {
        // The cause is worked out before close(), which may overwrite errno. The tests run in the
        // same order as the condition above, so a plain file with two names gives EMLINK even if
        // its owner is wrong too.
        const int why = !statted ? errno : !S_ISREG(st.st_mode) ? EINVAL : st.st_nlink != 1 ? EMLINK : EPERM;
        ::close(fd);
        errno = why;
        return false;
    }
    // One byte more than the limit is asked for, so an oversized file shows itself: 4096 bytes
    // pass, while 4097 or more make n 4097 and are refused below.
    QByteArray text(kMaxMarkBytes + 1, '\0');
    const ssize_t n = ::pread(fd, text.data(), std::size_t(text.size()), 0);
    const int readError = errno;
    ::close(fd);
    if (n < 0) {
        errno = readError;
        return false;
    }
    // From here on a refusal concerns the content, not the system, hence errno 0.
    errno = 0;
    if (n > kMaxMarkBytes)
        return false;
    text.truncate(n);
    QJsonParseError parseError{};
    const QJsonObject o = QJsonDocument::fromJson(text.trimmed(), &parseError).object();
    const QString type = o.value("type").toString();
    const QDateTime time = QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs);
    // The register and kind inside must repeat those in the file name. A missing register reads as
    // 0, which matches no register the caller passes. A result mark needs its result string, or it
    // would pass for a started upload.
    if (parseError.error != QJsonParseError::NoError || !time.isValid() || o.value("register").toInt() != registerNumber
        || o.value("kind").toString() != kind || (type != "start" && type != "result")
        || (type == "result" && !o.value("result").isString()))
        return false;
    mark->timeMs = time.toMSecsSinceEpoch();
    mark->uid = uid;
    // The owner, not what the line claims, says whose upload it was.
    mark->account = accountName(uid);
    mark->program = o.value("program").toString();
    mark->pid = qint64(o.value("pid").toDouble());
    mark->result = type == "start" ? QString() : o.value("result").toString();
    mark->reason = reasonFromCode(o.value("reason").toString()).value_or(Reason::None);
    mark->sha256 = o.value("sha256").toString();
    mark->name = o.value("name").toString();
    return true;
}

} // namespace

QString Marks::directory()
{
    const QString dir = qEnvironmentVariable("QALDREN_MARKS_DIR");
    return dir.isEmpty() ? QString::fromLatin1(kDirectory) : dir;
}

QString Marks::fileName(int registerNumber, UploadKind kind, uid_t uid)
{
    // For register 7 and uid 1000 this gives "register-7.", the kind's name, then ".1000". The
    // pattern in readOthers() must change together with this format.
    return QStringLiteral("register-%1.%2.%3").arg(registerNumber).arg(uploadKindName(kind)).arg(uid);
}

bool Marks::write(const QJsonObject& recordLine, RecordProblem* problem)
{
    const QString folder = directory();
    // A missing or non-numeric register becomes 0 and fails the range check below.
    const int reg = recordLine.value("register").toInt();
    const auto kind = uploadKindFromName(recordLine.value("kind").toString());
    if (!kind || reg < 1 || reg > 32) {
        *problem = problemOf(RecordProblem::Operation::Write, folder, EINVAL);
        return false;
    }
    // The effective uid, because it owns the files this process creates, and readMark() refuses a
    // mark whose owner differs from the uid in its name.
    const uid_t uid = ::geteuid();
    QJsonObject mark{{"type", recordLine.value("type")},
                     {"time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                     {"account", accountName(uid)},
                     {"program", QString::fromLocal8Bit(program_invocation_short_name)},
                     {"pid", double(::getpid())},
                     {"register", reg},
                     {"kind", uploadKindName(*kind)}};
    for (const char* field : {"sha256", "name", "result", "reason"})
        if (recordLine.contains(QLatin1String(field)))
            mark[QLatin1String(field)] = recordLine.value(QLatin1String(field));
    const QByteArray line = QJsonDocument(mark).toJson(QJsonDocument::Compact) + '\n';

    int error = 0;
    const int dir = openSharedFolder(QFile::encodeName(folder).constData(), false, &error);
    if (dir < 0) {
        *problem = problemOf(RecordProblem::Operation::Write, folder, error);
        return false;
    }
    const QByteArray name = QFile::encodeName(fileName(reg, *kind, uid));
    // A file of our own, new, never through a link, then renamed over our
    // mark: a reader sees the old mark or the new one, never half of one. In
    // the sticky folder the rename cannot replace another account's file.
    QByteArray temp;
    int fd = -1;
    // O_EXCL refuses a temporary name that already exists, such as one left by an earlier process
    // with the same pid, so the next suffix is tried. Any other error ends the loop at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = "." + name + "." + QByteArray::number(qint64(::getpid())) + "." + QByteArray::number(attempt);
        fd = ::openat(dir, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    // fchmod() undoes the umask: with 077 the file would be created 0600 and other accounts could
    // not read it. fsync() comes before the rename so that the final name does not come to point
    // at data not yet on disk.
    bool ok = fd >= 0 && ::fchmod(fd, 0644) == 0 && writeAll(fd, line) && ::fsync(fd) == 0;
    // Saved before close() can change it; it has meaning only when ok is false.
    error = errno;
    if (fd >= 0)
        ::close(fd);
    if (ok && ::renameat(dir, temp.constData(), dir, name.constData()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok && fd >= 0)
        ::unlinkat(dir, temp.constData(), 0);
    // Syncs the folder so the rename itself survives a power cut. The outcome is ignored, as the
    // new mark is already in place for readers.
    if (ok)
        (void)::fsync(dir);
    ::close(dir);
    if (!ok)
        *problem = problemOf(RecordProblem::Operation::Write, folder + '/' + QString::fromLocal8Bit(name), error);
    return ok;
}

std::optional<MarkReading> Marks::readOthers(UploadKind kind, RecordProblem* problem)
{
    const QString folder = directory();
    int error = 0;
    const int dir = openSharedFolder(QFile::encodeName(folder).constData(), false, &error);
    if (dir < 0) {
        *problem = problemOf(RecordProblem::Operation::Read, folder, error);
        return std::nullopt;
    }
    // closedir() closes the descriptor it was given, while readMark() still needs one for
    // openat(), so the listing gets a duplicate.
    const int listFd = ::dup(dir);
    DIR* list = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!list) {
        *problem = problemOf(RecordProblem::Operation::Read, folder, errno);
        if (listFd >= 0)
            ::close(listFd);
        ::close(dir);
        return std::nullopt;
    }
    const QString kindName = uploadKindName(kind);
    // Temporary files start with a dot and so do not match. Registers 33 to 99 do match and are
    // dropped below.
    static const QRegularExpression pattern(QStringLiteral("^register-([1-9][0-9]?)\\.([a-z]+)\\.([0-9]{1,10})$"));
    const uid_t self = ::geteuid();
    MarkReading reading;
    while (const dirent* entry = ::readdir(list)) {
        const QString file = QFile::decodeName(entry->d_name);
        const QRegularExpressionMatch m = pattern.match(file);
        if (!m.hasMatch() || m.captured(2) != kindName)
            continue;
        const int reg = m.captured(1).toInt();
        const qulonglong uid = m.captured(3).toULongLong();
        // Our own account's truth is its record.
        if (reg > 32 || uid == self || uid > 0xFFFFFFFEull)
            continue;
        Mark mark;
        errno = 0;
        if (readMark(dir, entry->d_name, uid_t(uid), reg, kindName, &mark)) {
            reading.others[reg].push_back(mark);
            continue;
        }
        // One refused mark flags the register even if its other marks were read. A file removed
        // between the listing and the open also lands here, with ENOENT.
        reading.unreadable.insert(reg);
        // Only the details are capped: with 12 refused files, 10 are kept and skippedCount is 12.
        if (reading.skipped.size() < MarkReading::kMaxSkippedKept)
            reading.skipped.push_back(problemOf(RecordProblem::Operation::Read, folder + '/' + file, errno));
        ++reading.skippedCount;
    }
    ::closedir(list);
    ::close(dir);
    return reading;
}

Standing Marks::standing(const RecordEntry* own, const std::vector<Mark>& others, bool unreadable,
                         UploadKind kind, const QString& sha256, const QString& name)
{
    // An own entry without a time is older than any mark.
    std::optional<qint64> newestOther;
    // value_or() lets the first mark seed the maximum; without marks newestOther stays empty.
    for (const Mark& m : others)
        newestOther = std::max(newestOther.value_or(m.timeMs), m.timeMs);
    // Both flags are true on a tie, and both are false when there is neither an own entry nor a
    // mark, which leaves the default Standing. Own 200 against a mark of 100 sets only ownNewest.
    const bool ownNewest = own && (!newestOther || own->timeMs >= *newestOther);
    const bool otherNewest = newestOther && (!own || *newestOther >= own->timeMs);
    Standing s;
    if (ownNewest) {
        const auto result = resultFromName(own->result);
        s.mayBeFlashing = result && mayBeFlashing(*result, own->reason);
        // Held back before for another account's upload: still named.
        if (s.mayBeFlashing && own->holder.known()) {
            // Built from the holder noted in the own entry, not from a mark file. uid stays at its
            // default 0 and does not identify the holder.
            Mark by;
            by.timeMs = own->timeMs;
            by.account = own->holder.account;
            by.program = own->holder.program;
            by.pid = own->holder.pid;
            by.result = own->result;
            by.reason = own->reason;
            s.by = by;
        }
        // Another account's mark as new as our own entry leaves it not current.
        s.current = !otherNewest && !unreadable && result && isSuccess(*result) && own->sha256 == sha256
            && (kind == UploadKind::App || own->name == name);
    }
    // On a tie an own entry that may be flashing has already decided, and its `by` is kept.
    if (otherNewest && !s.mayBeFlashing) {
        for (const Mark& m : others) {
            const auto result = resultFromName(m.result);
            // Older marks are superseded: one at 100 that may be flashing does not count beside a
            // success at 200. Among marks sharing the newest time, the first that may be flashing
            // is named.
            if (m.timeMs == *newestOther && result && mayBeFlashing(*result, m.reason)) {
                s.mayBeFlashing = true;
                s.by = m;
                break;
            }
        }
    }
    return s;
}
