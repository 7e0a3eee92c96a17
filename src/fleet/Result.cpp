/*
 * Translates results, reasons and upload kinds to the fixed words of output and records and back,
 * and judges a register's verdict byte. Results and kinds each have one table that serves both
 * directions through two small search templates, so the two cannot disagree. Reasons are spelled
 * in a switch, and the way back tries each reason through that same switch. Matching is exact,
 * case included.
 */
#include "Result.h"

#include "UpdateProtocol.h"

#include <array>
#include <utility>

namespace {

// These words are what records are read back by: after a change to one, resultFromName() no longer
// knows it in older records. A new Result needs both a row and a higher count. Raising the count
// alone leaves a zero-filled pair, Pending with a null name, which an empty name would then match.
const std::array<std::pair<Result, const char*>, 14> kNames{{
    {Result::Pending, "PENDING"},
    {Result::Ok, "OK"},
    {Result::Fail, "FAIL"},
    {Result::NoConnection, "NO CONNECTION"},
    {Result::LinkLost, "LINK LOST"},
    {Result::NoVerdict, "NO VERDICT"},
    {Result::VerdictUnknown, "VERDICT UNKNOWN"},
    {Result::EarlyOk, "EARLY OK"},
    {Result::FileChanged, "FILE CHANGED"},
    {Result::Busy, "BUSY"},
    {Result::AlreadyCurrent, "ALREADY CURRENT"},
    {Result::NotStarted, "NOT STARTED"},
    {Result::Interrupted, "INTERRUPTED"},
    {Result::Accepts, "ACCEPTS"},
}};

constexpr std::pair<UploadKind, const char*> kKindNames[] = {
    {UploadKind::App, "app"},
    {UploadKind::Picture, "picture"},
    {UploadKind::Scan, "scan"},
};

// A value's name in a table of (value, name) pairs, and back.
template <class Table, class T>
QString nameIn(const Table& table, T value)
{
    for (const auto& [v, name] : table)
        if (v == value)
            return QString::fromLatin1(name);
    // A value without a row gives an empty string, not an error.
    return {};
}

// T comes first because it cannot be deduced from the arguments: callers name it, as in
// valueNamed<Result>, and Table is deduced.
template <class T, class Table>
std::optional<T> valueNamed(const Table& table, const QString& name)
{
    for (const auto& [v, text] : table)
        if (name == QLatin1String(text))
            return v;
    return std::nullopt;
}

} // namespace

QString resultName(Result r)
{
    return nameIn(kNames, r);
}

std::optional<Result> resultFromName(const QString& name)
{
    return valueNamed<Result>(kNames, name);
}

QString reasonCode(Reason r)
{
    // With no default label, a compiler can warn when a new Reason has no case here.
    switch (r) {
    case Reason::None: return {};
    case Reason::Verdict: return QStringLiteral("verdict");
    case Reason::OtherKindVerdict: return QStringLiteral("other-kind-verdict");
    case Reason::ConnectFailed: return QStringLiteral("connect-failed");
    case Reason::ConnectTimedOut: return QStringLiteral("connect-timed-out");
    case Reason::ClosedBeforeAsk: return QStringLiteral("closed-before-ask");
    case Reason::LostBeforeAsk: return QStringLiteral("lost-before-ask");
    case Reason::NoAsk: return QStringLiteral("no-ask");
    case Reason::ClosedMidStream: return QStringLiteral("closed-mid-stream");
    case Reason::LostMidStream: return QStringLiteral("lost-mid-stream");
    case Reason::Stalled: return QStringLiteral("stalled");
    case Reason::FileUnreadable: return QStringLiteral("file-unreadable");
    case Reason::ClosedAfterFile: return QStringLiteral("closed-after-file");
    case Reason::LostAfterFile: return QStringLiteral("lost-after-file");
    case Reason::AskedAgain: return QStringLiteral("asked-again");
    case Reason::NoVerdictInTime: return QStringLiteral("no-verdict-in-time");
    case Reason::OkBeforeFile: return QStringLiteral("ok-before-file");
    case Reason::RegisterBusy: return QStringLiteral("register-busy");
    case Reason::LockUnavailable: return QStringLiteral("lock-unavailable");
    case Reason::SameFileRecorded: return QStringLiteral("same-file-recorded");
    case Reason::Cancelled: return QStringLiteral("cancelled");
    case Reason::FirstNotOk: return QStringLiteral("first-not-ok");
    case Reason::StoppedBeforeFile: return QStringLiteral("stopped-before-file");
    case Reason::StoppedAfterFile: return QStringLiteral("stopped-after-file");
    case Reason::MayBeFlashing: return QStringLiteral("may-be-flashing");
    case Reason::RecordNotWritten: return QStringLiteral("record-not-written");
    }
    return {};
}

std::optional<Reason> reasonFromCode(const QString& code)
{
    // RecordNotWritten has to stay the last enumerator and the values gapless from 0, or a reason
    // added after it could be written but not read back. The search starts at None, whose code is
    // empty, so an empty code gives None and not nullopt.
    for (int i = 0; i <= int(Reason::RecordNotWritten); ++i)
        if (reasonCode(Reason(i)) == code)
            return Reason(i);
    return std::nullopt;
}

QString uploadKindName(UploadKind k)
{
    return nameIn(kKindNames, k);
}

std::optional<UploadKind> uploadKindFromName(const QString& name)
{
    return valueNamed<UploadKind>(kKindNames, name);
}

std::pair<Result, Reason> verdictOutcome(UploadKind kind, std::uint8_t code, bool whole)
{
    // Every kind but App is judged by the picture codes.
    const bool app = kind == UploadKind::App;
    // An OK code with `whole` false becomes EARLY OK, which isSuccess() rejects and
    // mayBeFlashing() does not hold back, so retryAfter() lets the file be sent again.
    if (code == (app ? RPL_APP_OK : RPL_PICTURE_OK))
        return whole ? std::pair{Result::Ok, Reason::Verdict} : std::pair{Result::EarlyOk, Reason::OkBeforeFile};
    // A FAIL stands whether or not the whole file had gone.
    if (code == (app ? RPL_APP_FAIL : RPL_PICTURE_FAIL))
        return {Result::Fail, Reason::Verdict};
    // Reached by the other kind's codes, such as RPL_PICTURE_OK during an App upload, and by any
    // code matching neither test. Both count as FAIL, so an OK for the wrong kind never passes as
    // success.
    return {Result::Fail, Reason::OtherKindVerdict};
}
