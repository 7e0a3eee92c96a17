#include "RecordImport.h"

#include "UpdateProtocol.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

#include <map>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Candidate {
    QJsonObject line;
    qint64 timeMs = 0;
};
using Key = std::pair<int, QString>;   // register, kind

// A file opened without following a link, if it is a plain file (of
// `owner`, unless that is -1) of at most `limit` bytes; -1 with errno set.
int openOwned(const QString& path, uid_t owner, qint64 limit)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (owner != uid_t(-1) && st.st_uid != owner)
        || st.st_size > limit) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// The whole of a small file, as openOwned() finds it.
std::optional<QByteArray> readOwned(const QString& path, uid_t owner, qint64 limit)
{
    const int fd = openOwned(path, owner, limit);
    if (fd < 0)
        return std::nullopt;
    QFile f;
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    return f.readAll();
}

bool isResultLine(const QJsonObject& o)
{
    return o.value("type").toString(QStringLiteral("result")) == "result";
}

qint64 timeOf(const QJsonObject& o)
{
    const QDateTime t = QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs);
    return t.isValid() ? t.toMSecsSinceEpoch() : 0;
}

// An account's record, read as every front end reads one: its last line of
// each register and kind. False when it cannot be opened or read.
bool addRecord(const QString& path, uid_t owner, std::map<Key, std::vector<Candidate>>* into)
{
    const int fd = openOwned(path, owner, qint64(1) << 32);
    if (fd < 0)
        return false;
    std::map<Key, Candidate> last;
    RecordProblem problem;
    const bool read = RecordLog::eachLine(fd, path, [&](const RecordLine& l) {
        if (l.registerNumber != 0 && uploadKindFromName(l.kind))
            last[{l.registerNumber, l.kind}] = Candidate{l.fields, timeOf(l.fields)};
    }, &problem).has_value();
    ::close(fd);
    if (!read) {
        errno = problem.error;
        return false;
    }
    for (auto& [key, c] : last)
        (*into)[key].push_back(c);
    return true;
}

// Which line a register's history comes to. One that may be flashing, in
// any source, wins: a second stream could leave the register with nothing.
// An OK stays current only when no other source says otherwise; where they
// disagree, the clocks of two accounts cannot tell which came last, so the
// newest is carried over as begun without a result: not current, one
// upload more at worst.
QJsonObject decide(std::vector<Candidate> candidates, bool* uncertain)
{
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.timeMs < b.timeMs; });
    const auto outcome = [](const QJsonObject& o) {
        const auto r = resultFromName(o.value("result").toString());
        return std::pair{r, reasonFromCode(o.value("reason").toString()).value_or(Reason::None)};
    };
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
        const auto [r, why] = outcome(it->line);
        if (isResultLine(it->line) && r && mayBeFlashing(*r, why))
            return it->line;
    }
    QJsonObject newest = candidates.back().line;
    const auto [r, why] = outcome(newest);
    if (!r || !isSuccess(*r) || !isResultLine(newest))
        return newest;
    for (const Candidate& c : candidates) {
        const auto [cr, cwhy] = outcome(c.line);
        if (!cr || !isSuccess(*cr) || c.line.value("sha256") != newest.value("sha256")
            || c.line.value("name") != newest.value("name")) {
            *uncertain = true;
            newest["type"] = "start";
            newest.remove("result");
            newest.remove("reason");
            return newest;
        }
    }
    return newest;
}

} // namespace

bool importHistory(const QString& into, const QStringList& records, const QString& marks, ImportSummary* summary,
                   RecordProblem* problem)
{
    *summary = {};
    // Once: the stamp beside the record outlives the record's moves aside,
    // so a later upgrade never brings old history back over newer lines.
    const QString stamp = QFileInfo(into).absolutePath() + QStringLiteral("/history-imported");
    if (QFileInfo::exists(stamp)) {
        summary->already = true;
        return true;
    }
    std::map<Key, std::vector<Candidate>> candidates;
    if (records.isEmpty()) {
        ::setpwent();
        while (const passwd* pw = ::getpwent()) {
            const QString path = QFile::decodeName(pw->pw_dir) + QStringLiteral("/.local/state/qaldren-update/record.jsonl");
            if (addRecord(path, pw->pw_uid, &candidates))
                ++summary->records;
        }
        ::endpwent();
    } else {
        for (const QString& path : records) {
            if (!addRecord(path, uid_t(-1), &candidates)) {
                *problem = RecordProblem{RecordProblem::Operation::Read, path, errno ? errno : EINVAL, 0, {}, {}};
                return false;
            }
            ++summary->records;
        }
    }
    // Old marks: register-N.KIND.UID, one line each, the owner's own.
    static const QRegularExpression name(QStringLiteral("^register-([0-9]{1,2})\\.(app|picture)\\.([0-9]+)$"));
    for (const QString& file : QDir(marks).entryList(QDir::Files | QDir::System | QDir::Hidden)) {
        const auto m = name.match(file);
        if (!m.hasMatch())
            continue;
        const auto text = readOwned(marks + '/' + file, uid_t(m.captured(3).toUInt()), 4096);
        if (!text)
            continue;
        QJsonObject o = QJsonDocument::fromJson(text->trimmed()).object();
        if (o.value("register").toInt() != m.captured(1).toInt() || o.value("kind").toString() != m.captured(2))
            continue;
        o["user"] = o.take("account");
        candidates[{m.captured(1).toInt(), m.captured(2)}].push_back(Candidate{o, timeOf(o)});
        ++summary->marks;
    }

    RecordLog record;
    if (!record.open(into, problem))
        return false;
    if (!record.append({{"type", "import"}, {"records", summary->records}, {"marks", summary->marks}}, true, problem))
        return false;
    for (auto& [key, list] : candidates) {
        bool uncertain = false;
        QJsonObject line = decide(list, &uncertain);
        summary->uncertain += uncertain ? 1 : 0;
        line["imported"] = true;
        if (!record.append(line, false, problem, true))
            return false;
        ++summary->lines;
    }
    if (!record.append({{"type", "imported"}, {"lines", summary->lines}}, true, problem))
        return false;
    QFile done(stamp);
    if (!done.open(QIODevice::WriteOnly | QIODevice::NewOnly)
        || done.write(QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toLatin1() + '\n') <= 0) {
        *problem = RecordProblem{RecordProblem::Operation::Write, stamp, errno ? errno : EIO, 0, {}, {}};
        return false;
    }
    return true;
}
