// What the register finds wrong with an upload, and what each finding does
// to its verdict: the strict and lenient rules, and the shortest pause it
// lets pass.
#pragma once

#include "UpdateProtocol.h"

#include <QStringList>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

enum class Finding {
    BadFiller,
    AppName,
    UnaskedData,
    MissingDataStart,
    ShortPause,
    ExtraData,
    SecondCopyDiffers,
    UnsafeName,
    CannotStore,
    ShortRequest,
    BadRequest,
    ShortData,
    IdleTimeout,
    Busy,
};

enum class Rule {
    Mistake,     // the client's protocol mistake: FAILs when strict, only named when lenient
    Refusal,     // FAILs in either mode
    NoVerdict,   // the connection ends without a verdict
};

struct FindingRule {
    Finding finding;
    const char* name;   // as the log's "faults" names it
    Rule rule;
};

// Every finding, once.
std::span<const FindingRule> findingRules();
const char* nameOf(Finding finding);

// The findings of one upload, in the order they were made, each once.
class Findings {
public:
    void add(Finding finding);
    // Whether the register may still answer OK.
    bool allowOk(bool lenient) const;
    QStringList names() const;

private:
    std::vector<Finding> m_list;
};

// The filler bytes of a request, and an application request's empty name field.
void judgeRequest(std::span<const std::uint8_t, UpdateRequest::kSize> raw, const UpdateRequest& request,
                  Findings& findings);

// The kernel may stamp a segment when it works through its receive queue, a
// little after it came; for the 0x22 that shortens the pause as seen.
constexpr double kPauseToleranceMs = 2.0;

// The shortest pause after the 0x22 that the register accepts.
constexpr double kShortestPauseMs = START_PAUSE_MS - kPauseToleranceMs;

bool pauseTooShort(double ms);
