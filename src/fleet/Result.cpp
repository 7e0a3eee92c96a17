#include "Result.h"

#include <array>
#include <utility>

namespace {

const std::array<std::pair<Result, const char*>, 13> kNames{{
    {Result::Pending, "PENDING"},
    {Result::Ok, "OK"},
    {Result::Fail, "FAIL"},
    {Result::NoConnection, "NO CONNECTION"},
    {Result::LinkLost, "LINK LOST"},
    {Result::NoVerdict, "NO VERDICT"},
    {Result::VerdictUnknown, "VERDICT UNKNOWN"},
    {Result::EarlyOk, "EARLY OK"},
    {Result::Busy, "BUSY"},
    {Result::AlreadyCurrent, "ALREADY CURRENT"},
    {Result::NotStarted, "NOT STARTED"},
    {Result::Interrupted, "INTERRUPTED"},
    {Result::Accepts, "ACCEPTS"},
}};

} // namespace

QString resultName(Result r)
{
    for (const auto& [result, name] : kNames)
        if (result == r)
            return QString::fromLatin1(name);
    return {};
}

std::optional<Result> resultFromName(const QString& name)
{
    for (const auto& [result, text] : kNames)
        if (name == QLatin1String(text))
            return result;
    return std::nullopt;
}

QString reasonCode(Reason r)
{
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
    case Reason::SameFileRecorded: return QStringLiteral("same-file-recorded");
    case Reason::Cancelled: return QStringLiteral("cancelled");
    case Reason::FirstNotOk: return QStringLiteral("first-not-ok");
    case Reason::StoppedBeforeFile: return QStringLiteral("stopped-before-file");
    case Reason::StoppedAfterFile: return QStringLiteral("stopped-after-file");
    }
    return {};
}

namespace {

constexpr std::pair<UploadKind, const char*> kKindNames[] = {
    {UploadKind::App, "app"},
    {UploadKind::Picture, "picture"},
    {UploadKind::Scan, "scan"},
};

} // namespace

QString uploadKindName(UploadKind k)
{
    for (const auto& [kind, name] : kKindNames)
        if (kind == k)
            return QString::fromLatin1(name);
    return {};
}

std::optional<UploadKind> uploadKindFromName(const QString& name)
{
    for (const auto& [kind, text] : kKindNames)
        if (name == QLatin1String(text))
            return kind;
    return std::nullopt;
}
