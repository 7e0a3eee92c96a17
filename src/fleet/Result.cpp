#include "Result.h"

#include <array>
#include <utility>

namespace {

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
