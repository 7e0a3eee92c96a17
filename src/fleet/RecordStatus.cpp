/*
 * Folds the record into a status for each register asked for, in one forward pass over a single
 * descriptor. The pass fills two maps, one with the last line per register and kind, one with the
 * last success per register, kind and picture name; later lines overwrite earlier ones, which is
 * how line order decides. The tail is read before the pass, and changes go to the callback during
 * it. The statuses are built from the maps only after the whole record was read, so a failed read
 * gives no partial answer.
 */
#include "RecordStatus.h"

#include "ShownText.h"

#include <QFile>
#include <QScopeGuard>

#include <cerrno>
#include <map>
#include <tuple>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Scans are left out, as they put no file on a register. The order here is the order of the
// output.
constexpr UploadKind kKinds[] = {UploadKind::App, UploadKind::Picture};

// A result name that resultFromName() does not know, an empty one included, leaves `result` empty,
// and readRecordStatus() then reports the upload as Unfinished.
RecordedFile fileOf(const FlashingUpload& u, const LockHolder& sender)
{
    RecordedFile f;
    f.sha256 = shownText(u.sha256);
    f.name = shownText(u.name);
    f.size = u.size;
    f.timeMs = u.timeMs;
    f.sender = sender;
    f.result = resultFromName(u.result);
    f.reason = u.reason;
    return f;
}

} // namespace

std::optional<RecordStatusReading> readRecordStatus(const QString& path, const std::vector<int>& registers,
                                                    RecordProblem* problem, const StatusReadingOptions& options)
{
    // One descriptor for the end and the lines: a writer moving the record
    // aside meanwhile cannot give them from two files.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        problem->operation = RecordProblem::Operation::Read;
        problem->path = path;
        problem->error = errno;
        return std::nullopt;
    }
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    std::vector<QString> tail;
    if (options.tail > 0) {
        const auto lines = RecordLog::lastLines(fd, path, options.tail, problem);
        if (!lines)
            return std::nullopt;
        for (const QByteArray& line : *lines) {
            QString text = shownText(QString::fromUtf8(line));
            // A text of 5000 UTF-16 units becomes its first 4095 and an ellipsis, 4096 in all; one
            // of exactly 4096 stays whole.
            if (text.size() > RecordStatusReading::kMaxTailLine)
                text = text.left(RecordStatusReading::kMaxTailLine - 1) + QChar(0x2026);
            tail.push_back(text);
        }
    }

    struct Last {
        RecordEntry entry;
        RecordedFile file;
    };
    // Pictures of every name share one entry here, so a failed picture B after a good picture A
    // makes the state Failed while A stays in `holds`.
    std::map<std::pair<int, UploadKind>, Last> last;
    // Keyed as the record's last words are when it is moved aside: the
    // application by kind alone, a picture by its name too.
    std::map<std::tuple<int, UploadKind, QString>, RecordedFile> success;
    const auto reading = RecordLog::eachLine(fd, path, [&](const RecordLine& line) {
        const std::optional<UploadKind> kind = uploadKindFromName(line.kind);
        if (line.registerNumber == 0 || !kind || *kind == UploadKind::Scan)
            return;
        const RecordEntry e = RecordLog::entryOf(line);
        RecordedFile f = fileOf(RecordLog::uploadOf(e), e.writer);
        // ALREADY CURRENT counts too, so after an OK it replaces the entry with its own later time
        // and sender.
        if (line.type == "result" && f.result && isSuccess(*f.result))
            success[{line.registerNumber, *kind, *kind == UploadKind::Picture ? e.name : QString()}] = f;
        // Narrower than the success above: ALREADY CURRENT is no change, and a line at exactly the
        // given time is left out. `change` must be set whenever `changesSinceMs` is, as calling an
        // empty std::function throws.
        if (options.changesSinceMs && line.type == "result" && f.result == Result::Ok && e.timeMs > *options.changesSinceMs)
            options.change(RecordedChange{line.registerNumber, *kind, f});
        // Done for start lines as well as results, so a start after an OK hides that OK until its
        // own result follows. Must come last, since `f` is moved from.
        last[{line.registerNumber, *kind}] = Last{e, std::move(f)};
    }, problem);
    if (!reading)
        return std::nullopt;

    RecordStatusReading out;
    out.lines = reading->lines;
    out.skipped = reading->skipped;
    out.skippedCount = reading->skippedCount;
    out.tail = std::move(tail);
    // Registers {3, 1} give 3 app, 3 picture, 1 app, 1 picture; a number asked for twice is listed
    // twice.
    for (int reg : registers) {
        for (UploadKind kind : kKinds) {
            KindStatus s;
            s.registerNumber = reg;
            s.kind = kind;
            // The empty name sorts before all others, so this lands on the first entry of the
            // register and kind, and the walk ends when either changes.
            for (auto it = success.lower_bound({reg, kind, QString()});
                 it != success.end() && std::get<0>(it->first) == reg && std::get<1>(it->first) == kind; ++it)
                s.holds.push_back(it->second);
            const auto it = last.find({reg, kind});
            // Without a line for this pair the state stays Never.
            if (it != last.end()) {
                const Last& l = it->second;
                const Standing standing = RecordLog::standing(&l.entry, kind, QString(), QString());
                // Tested first because the last branch dereferences `result`.
                if (!l.file.result)
                    s.state = HeldState::Unfinished;
                else if (standing.mayBeFlashing)
                    s.state = HeldState::MayBeFlashing;
                else
                    s.state = isSuccess(*l.file.result) ? HeldState::Current : HeldState::Failed;
                if (s.state != HeldState::Current)
                    s.lastAttempt = l.file;
                // A run that held it back since names a file it never sent:
                // the last attempt is the upload that may be flashing.
                if (s.state == HeldState::MayBeFlashing && l.file.result == Result::NotStarted && standing.upload)
                    s.lastAttempt = fileOf(*standing.upload, standing.by);
                s.flashingBy = standing.by;
            }
            out.registers.push_back(std::move(s));
        }
    }
    return out;
}

QString heldStateCode(HeldState s)
{
    switch (s) {
    case HeldState::Never: return QStringLiteral("never");
    case HeldState::Current: return QStringLiteral("current");
    case HeldState::MayBeFlashing: return QStringLiteral("may-be-flashing");
    case HeldState::Failed: return QStringLiteral("failed");
    case HeldState::Unfinished: return QStringLiteral("unfinished");
    }
    return {};
}
