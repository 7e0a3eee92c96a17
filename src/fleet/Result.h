// What one register's upload (or scan) came to, and why. The words are the
// engine's; each front end shows them in its own way.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

enum class Result {
    Pending,
    Ok,
    Fail,              // the register's own FAIL verdict
    NoConnection,
    LinkLost,
    NoVerdict,
    VerdictUnknown,    // the whole file went, then the connection ended without a verdict
    EarlyOk,           // an OK before the whole file was delivered: not an OK
    FileChanged,       // the main window's file changed on disk while it was sent; the stream was reset
    Busy,              // another uploader holds this register
    AlreadyCurrent,    // skipped: the record says it has this very file
    NotStarted,        // never begun (cancelled, or the first register did not say OK)
    Interrupted,       // the run was stopped while this register was under way
    Accepts,           // scan: the register accepted a connection
};

// Why, in more detail. A front end turns it into words.
enum class Reason {
    None,
    Verdict,             // verdict(): the register's own verdict of this kind
    OtherKindVerdict,    // verdict(): a verdict meant for the other kind of upload
    ConnectFailed,       // error()
    ConnectTimedOut,
    ClosedBeforeAsk,     // the register closed before it asked for the file
    LostBeforeAsk,       // error()
    NoAsk,               // no answer to the request in time
    ClosedMidStream,     // the register closed before it had the whole file
    LostMidStream,       // error()
    Stalled,             // the file stood still too long
    FileUnreadable,      // error()
    ClosedAfterFile,     // the register closed after the whole file, without a verdict
    LostAfterFile,       // error()
    AskedAgain,          // asked for the file a second time; it is never sent twice
    NoVerdictInTime,
    OkBeforeFile,        // verdict(): OK before the register had the whole file
    RegisterBusy,        // another program or window is uploading to it (Job::lockHolder())
    LockUnavailable,     // error(): its lock could not be taken at all, so nothing was sent
    SameFileRecorded,    // its last record of this kind is OK with the same SHA-256
    Cancelled,           // cancelled before it began
    FirstNotOk,          // the first register did not answer OK
    StoppedBeforeFile,   // interrupted before the whole file had gone
    StoppedAfterFile,    // interrupted after the whole file had gone: it may be flashing
    MayBeFlashing,       // not started: its last upload had the whole file and no verdict
    RecordNotWritten,    // not started: error(): its start could not be written to the record
};

enum class UploadKind { App, Picture, Scan };

// The kind as qaldren-push's command and the record's "kind" name it: "app",
// "picture" or "scan".
QString uploadKindName(UploadKind k);
std::optional<UploadKind> uploadKindFromName(const QString& name);

// The result as written in output and records ("OK", "VERDICT UNKNOWN", ...).
QString resultName(Result r);
std::optional<Result> resultFromName(const QString& name);

// The reason as a code for machine output and records ("closed-mid-stream").
QString reasonCode(Reason r);
std::optional<Reason> reasonFromCode(const QString& code);

// An OK that means the register holds the file; ALREADY CURRENT counts as one.
constexpr bool isSuccess(Result r)
{
    return r == Result::Ok || r == Result::AlreadyCurrent || r == Result::Accepts;
}

// The register had the whole file and gave no verdict: it may still be
// writing its flash, and a second stream now could leave it with none.
// NOT STARTED for that very reason keeps the mark until a real upload ends.
constexpr bool mayBeFlashing(Result r, Reason why)
{
    return r == Result::VerdictUnknown
        || (r == Result::NoVerdict && why == Reason::NoVerdictInTime)
        || (r == Result::Interrupted && why == Reason::StoppedAfterFile)
        || (r == Result::NotStarted && why == Reason::MayBeFlashing);
}

// Whether a register whose last result was `r` (for reason `why`) is to be
// sent the file again when the failed ones are retried, or when only those
// not current are sent. One that may be flashing only when the user asks for
// it (`includeUnknown`).
constexpr bool retryAfter(Result r, Reason why, bool includeUnknown)
{
    return !isSuccess(r) && (includeUnknown || !mayBeFlashing(r, why));
}

// What the register's verdict `code` says of an upload of `kind`: an OK
// counts only once the register has had the whole file (`whole`).
std::pair<Result, Reason> verdictOutcome(UploadKind kind, std::uint8_t code, bool whole);
