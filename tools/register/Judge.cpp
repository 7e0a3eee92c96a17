/*
 * Holds the table that ties each finding to its log name and its effect, and the checks that need
 * only the request's bytes or a measured pause. Findings collects what these checks and the
 * exchange report, and allowOk looks each one up in the table to decide whether OK is still
 * possible.
 */
#include "Judge.h"

#include <algorithm>

namespace {

// Needs one entry for every Finding: ruleOf dereferences its search result without testing it, so
// an enumerator left out here would read past the table.
constexpr FindingRule kRules[] = {
    {Finding::BadFiller, "bad-filler", Rule::Mistake},
    {Finding::AppName, "app-name", Rule::Mistake},
    {Finding::UnaskedData, "unasked-data", Rule::Mistake},
    {Finding::MissingDataStart, "missing-data-start", Rule::Mistake},
    {Finding::ShortPause, "short-pause", Rule::Mistake},
    {Finding::ExtraData, "extra-data", Rule::Mistake},
    {Finding::SecondCopyDiffers, "second-copy-differs", Rule::Mistake},
    {Finding::UnsafeName, "unsafe-name", Rule::Refusal},
    {Finding::CannotStore, "cannot-store", Rule::Refusal},
    {Finding::ShortRequest, "short-request", Rule::NoVerdict},
    {Finding::BadRequest, "bad-request", Rule::NoVerdict},
    {Finding::ShortData, "short-data", Rule::NoVerdict},
    {Finding::IdleTimeout, "idle-timeout", Rule::NoVerdict},
    {Finding::Busy, "busy", Rule::NoVerdict},
};

const FindingRule& ruleOf(Finding finding)
{
    return *std::find_if(std::begin(kRules), std::end(kRules),
                         [finding](const FindingRule& r) { return r.finding == finding; });
}

} // namespace

std::span<const FindingRule> findingRules()
{
    return kRules;
}

const char* nameOf(Finding finding)
{
    return ruleOf(finding).name;
}

void Findings::add(Finding finding)
{
    if (std::find(m_list.begin(), m_list.end(), finding) == m_list.end())
        m_list.push_back(finding);
}

bool Findings::allowOk(bool lenient) const
{
    // With no findings this is true in either mode. One ShortPause gives true when lenient and
    // false when strict, and adding UnsafeName gives false in both.
    return std::all_of(m_list.begin(), m_list.end(),
                       [lenient](Finding f) { return lenient && ruleOf(f).rule == Rule::Mistake; });
}

QStringList Findings::names() const
{
    QStringList names;
    for (Finding f : m_list)
        names << QLatin1String(nameOf(f));
    return names;
}

void judgeRequest(std::span<const std::uint8_t, UpdateRequest::kSize> raw, const UpdateRequest& request,
                  Findings& findings)
{
    const auto notFiller = [](std::uint8_t b) { return b != FILLER; };
    const auto* nameField = raw.data() + UpdateRequest::kNameOffset;
    // Starts at 1 because byte 0 is not filler, and ends where the length field begins.
    if (std::any_of(raw.data() + 1, raw.data() + UpdateRequest::kLengthOffset, notFiller))
        findings.add(Finding::BadFiller);
    // An application must leave the whole name field as filler. For a picture the check skips the
    // name and the one byte after it: a 3-byte name is checked from byte 4 of the field. The name
    // must be shorter than the field, or the range would start beyond its end.
    if (request.kind == REQ_APP_UPGRADE) {
        if (std::any_of(nameField, nameField + UpdateRequest::kNameField, notFiller))
            findings.add(Finding::AppName);
    } else if (std::any_of(nameField + request.name.size() + 1, nameField + UpdateRequest::kNameField, notFiller)) {
        findings.add(Finding::BadFiller);
    }
}

bool pauseTooShort(double ms)
{
    return ms < kShortestPauseMs;
}
