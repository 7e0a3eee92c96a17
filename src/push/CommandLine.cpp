#include "CommandLine.h"

#include "UpdateProtocol.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QRegularExpression>

#include <cmath>
#include <set>
#include <utility>


namespace {

const char* const kHelpHead = R"(usage: qaldren-push app FILE [--registers LIST] [options]
       qaldren-push picture FILE [--registers LIST] [options]
       qaldren-push app|picture FILE --only-failed RECORD [options]
       qaldren-push scan [--registers LIST] [--json]
       qaldren-push status [--registers LIST] [--log RECORD]
                           [--json [--changes-since TIME] [--tail N]]

Uploads a new application program (app) or a picture to many QALDREN
registers at once, each over its own update service: register n at
192.168.0.(n+10), TCP port 2001. The application file must be named exactly
qaldren or QALDREN and must not be empty; a picture's name must fit in 19
bytes in the register's code page (949). A file that breaks these rules, is
no regular file, or has 4 GiB or more, is refused before anything is sent.
The file is read once, at the start: every register gets exactly those
bytes, whatever happens to the file meanwhile.

Without --registers, the registers are those of the shop file
($XDG_CONFIG_HOME/qaldren-update/shop.conf, else
/etc/qaldren-update/shop.conf), or 1 to 32 without one.

scan says which registers accept a connection right now. It connects, closes
and sends nothing.

status says what the record says each register holds, and contacts no
register: for each register and kind, the application and each picture by
its name as it last took them (SHA-256, name, size, when, which account and
program sent it), and its state: current (its last upload of the kind
succeeded), may be flashing (naming who left it so), failed (its last upload
did not succeed; it holds what it took before, where known), unfinished
(started, no result: under way, or cut off), or never updated here. For
programs (such as head office's gathering), --json can add what changed
since a time and the record's last lines.

On a terminal, one live line per register under way shows its progress. At
the end a table gives each register's result:
  OK               the register's verdict: success, after the whole file
  FAIL             the register's verdict: failure
  NO CONNECTION    no connection could be made
  LINK LOST        the connection broke before the whole file was sent,
                   or the file stood still longer than --stall-timeout
  NO VERDICT       the register did not answer in time
  VERDICT UNKNOWN  the whole file was sent, then the connection ended
                   without a verdict
  EARLY OK         the register said OK before it had the whole file: not OK
  BUSY             another program or window is uploading to the register
                   (the detail names it), or its lock cannot be taken
  ALREADY CURRENT  --skip-current: this account's record says it has this
                   very file, and no other account sent it anything since
  NOT STARTED      --one-first: the first register did not answer OK;
                   --skip-current: it may be writing its flash (see below)
  INTERRUPTED      the run was stopped (Ctrl-C, SIGTERM, SIGHUP) while this
                   register was under way; the detail says whether the whole
                   file had gone

A register that had the whole file but gave no verdict (VERDICT UNKNOWN, NO
VERDICT after the whole file, INTERRUPTED after the whole file) may still be
writing its flash: it is never sent the file again on its own, neither by
--only-failed, nor by --skip-current, nor by --force. It stays not OK until
--include-unknown sends it.

Where the package is installed, only root and the members of the group
qaldren update registers, and all of them keep one record for the whole
computer, /var/lib/qaldren-update/record.jsonl: a register's last line there
decides ALREADY CURRENT and may-be-flashing, whoever wrote it, in the order
the lines were appended. Elsewhere the record is this account's own.

options:
)";

const char* const kHelpTail = R"(
Apart from these waits, a connection over a dead link (nothing at all comes
back from the register any more) is given up after about 30 s.

exit status: 0 when every register answered OK or was ALREADY CURRENT (scan:
every register accepted a connection), 1 when any did not, or when the record
or standard output could not be written, 2 for bad usage or a file or record
that cannot be used (nothing was sent), 129, 130 and 143 when stopped by
SIGHUP, SIGINT and SIGTERM (every register under way is reset and recorded
INTERRUPTED). status exits 0 when the record was read, 1 when it could not
be, 2 for bad usage.
)";

// Each option once: the parser takes its names from here, --help and the
// manual page their texts.
const CommandLineOption kOptions[] = {
    {"registers", "LIST",
     "registers by number, 1 to 32, e.g. 1-32 or 3,5,9-12\n",
     R"(Registers by number, 1 to 32: single numbers and ranges separated by commas,
such as \fB1\-32\fR or \fB3,5,9\-12\fR. Without it, the registers of the shop
file (see \fBFILES\fR), or all 32 when there is none.
)"},
    {"jobs", "N",
     "at most N uploads at once, 1 to 32 (default {jobs}). A\n"
     "register writes its flash far more slowly than the\n"
     "shop's network carries data, and TCP shares the link\n"
     "fairly, so running every register at once ends soonest;\n"
     "each upload costs only a connection, not memory.\n",
     R"(At most N uploads at once, 1 to 32. The default, {jobs}, serves every register of
a shop at once: a register writes its flash far more slowly than the shop's
network carries data, and TCP shares the link fairly among the connections,
so running them all at once ends soonest. Each upload costs a connection, not
memory: the system reads the one copy of the file at each upload's own offset.
)"},
    {"retries", "N",
     "try a register up to N more times, 1 s apart, when it\n"
     "fails before its file was started: no connection, or\n"
     "the connection lost before the register asked for the\n"
     "file (default {retries}). Once the file was started it is\n"
     "never sent again.\n",
     R"(Try a register up to N more times, 1 s apart, when it fails before its file
was started: no connection, or the connection lost before the register asked
for the file. Default {retries}. Once the start byte has been sent, nothing is sent
again.
)"},
    {"connect-timeout", "SEC",
     "wait this long for a connection (default {connect}; scan {scanConnect})\n",
     R"(Wait this long for a connection. Default {connect} s; {scanConnect} s for \fBscan\fR.
)"},
    {"stall-timeout", "SEC",
     "give up when the file stands still this long while it\n"
     "is sent (default {stall})\n",
     R"(Give up when the file stands still this long while it is sent. Default {stall} s.
)"},
    {"verdict-timeout", "SEC",
     "wait this long for the register's ask after the\n"
     "request, and for its verdict after the whole file\n"
     "(default {verdict}: a register may take minutes to write\n"
     "its flash)\n",
     R"(Wait this long for the register to ask for the file after the request, and
for its verdict after the whole file. Default {verdict} s, since a register may take
minutes to write its flash.
)"},
    {"one-first", "",
     "the first register goes alone; the others start only\n"
     "if it answers OK\n",
     R"(The first register goes alone; the others start only if it answers OK, and
are \fBNOT STARTED\fR otherwise.
)"},
    {"skip-current", "",
     "leave out registers whose last record of this kind is\n"
     "OK with the same SHA-256 (a picture: and the same\n"
     "name) and that no other account's upload followed:\n"
     "ALREADY CURRENT; and those that may be writing their\n"
     "flash after this or another account's upload:\n"
     "NOT STARTED (may-be-flashing)\n",
     R"(Leave out registers that already have this very file, by the record: they
are \fBALREADY CURRENT\fR. A second run of the same rollout then sends nothing.
Only a register's last result line of this kind counts, whichever front end
wrote it (the window's uploads are in the same record), unless another
account's upload followed it (see \fBWHO MAY UPDATE REGISTERS\fR). Registers that may be
writing their flash are left out too, \fBNOT STARTED\fR.
)"},
    {"force", "",
     "send even to registers that are current (that\n"
     "--skip-current would leave out as ALREADY CURRENT);\n"
     "one that may be writing its flash is still left out\n"
     "(NOT STARTED, may-be-flashing): only --include-unknown\n"
     "sends it\n",
     R"(Send even to registers that already have this very file (those that
\fB\-\-skip\-current\fR would leave out as \fBALREADY CURRENT\fR), with or
without \fB\-\-skip\-current\fR. The record is read all the same: a register
that may be writing its flash is still left out, \fBNOT STARTED\fR (see
\fBMAY BE FLASHING\fR); only \fB\-\-include\-unknown\fR sends it.
(Before version 1.0.0.2, \fB\-\-force\fR sent to such registers too.)
)"},
    {"sha256", "HEX",
     "the SHA-256 the file must have: when the copy read at\n"
     "the start has another, nothing is sent (exit status 2)\n",
     R"(The SHA-256 the file must have (64 hexadecimal digits). The file is read once
into a sealed copy; when that copy's SHA-256 is another, nothing is sent and
the status is 2. Whoever checked the file elsewhere (Ansible's module, which
always gives it) thus knows the registers get those very bytes, even if the
file is swapped after the check.
)"},
    {"dry-run", "",
     "send nothing: say which registers would be written\n"
     "(ACCEPTS) and which are ALREADY CURRENT\n",
     R"(Send nothing. Registers that would be written are only connected to and
report \fBACCEPTS\fR (or \fBNO CONNECTION\fR); with \fB\-\-skip\-current\fR,
those that have the file report \fBALREADY CURRENT\fR.
)"},
    {"size", "BYTES",
     "with --dry-run and --sha256: FILE is not read; its\n"
     "name, BYTES and HEX stand for the file, which may be\n"
     "on another machine\n",
     R"(With \fB\-\-dry\-run\fR and \fB\-\-sha256\fR: FILE is not read and need not
exist. Its name (the rules for the name apply), BYTES (the rules for the size
apply) and the SHA-256 stand for the file, so a check made from another
machine need not send the file first.
)"},
    {"json", "",
     "instead of the table: one JSON line per register and\n"
     "one summary line on standard output, nothing else\n",
     R"(Instead of the table, write one JSON line per register (\fB"type":"register"\fR
with register, address, kind, result, detail, reason, error, verdict, size,
bytes, seconds, mb_s, tries; for a BUSY register, holder with program, pid
and account where known) as each one ends, and one summary line
(\fB"type":"summary"\fR with the count of each result, the exit status, the
file's sha256 and the version) on standard output, and nothing else there.
)"},
    {"log", "FILE",
     "the record to append to, instead of the default\n"
     "/var/lib/qaldren-update/record.jsonl (else, where\n"
     "the package is not installed,\n"
     "$XDG_STATE_HOME/qaldren-update/record.jsonl; shared\n"
     "with the window): a line when the run starts, one\n"
     "when each register starts, one with its result;\n"
     "status: the record to read\n",
     R"(The record to append to, instead of the default one (see \fBFILES\fR). It
gets a line when the run starts (before anything is sent: a record that takes
no writes stops the run there, with status 2), one when each register starts,
and one with each register's result: time (UTC), user, program, pid, host, register,
address, kind, file, name, size, sha256, result, reason, error, verdict,
bytes, tries and duration_s. A run cut off mid-way still names every register
it started. For \fBstatus\fR: the record to read.
)"},
    {"changes-since", "TIME",
     "status --json: also a line for each OK in the record\n"
     "dated later than TIME (ISO 8601 with its zone, such\n"
     "as 2026-12-15T04:00:00Z), in the record's order; the\n"
     "files it was moved aside to are not read\n",
     R"(For \fBstatus \-\-json\fR: also a line for each OK in the record dated later
than \fITIME\fR, an ISO 8601 time with its zone such as
\fB2026\-12\-15T04:00:00Z\fR (see \fBDESCRIPTION\fR). The times are the shop
PC's clock as each line was written.
)"},
    {"tail", "N",
     "status --json: also the record's last N lines, 1 to\n"
     "1000, as written, with control characters replaced\n",
     R"(For \fBstatus \-\-json\fR: also the record's last \fIN\fR lines, 1 to 1000.
)"},
    {"only-failed", "RECORD",
     "only the registers whose last entry of this kind in\n"
     "RECORD did not end OK (started without a result,\n"
     "INTERRUPTED and EARLY OK included); with --registers,\n"
     "only those of them. RECORD may be a pipe.\n",
     R"(Upload only to the registers whose last entry of the same kind (app or
picture) in RECORD did not end OK: a FAIL, a register started without a
result line, \fBINTERRUPTED\fR, \fBEARLY OK\fR and the others; with
\fB\-\-registers\fR, only to those of them. RECORD may be a pipe
(\fB/dev/stdin\fR). A line that is not a record line (a torn line a power
cut left mid-write, wherever it is) is skipped with a warning naming the file
and the line; the lines after it still count. The same file may be given to
\fB\-\-log\fR.
)"},
    {"include-unknown", "",
     "with --only-failed, --skip-current or --force: send to\n"
     "registers that had the whole file but gave no verdict\n"
     "(they may be flashing)\n",
     R"(With \fB\-\-only\-failed\fR, \fB\-\-skip\-current\fR or \fB\-\-force\fR, send to
registers that may be writing their flash (see \fBMAY BE FLASHING\fR).
)"},
    {"q,quiet", "",
     "no live lines and no table; errors only\n",
     R"(No live lines and no table: errors only.
)"},
    {"version", "",
     "the version\n",
     R"(Show the version and exit.
)"},
    {"h,help", "",
     "this text\n",
     R"(Show the usage and exit.
)"},
};

// The defaults named in an option's texts, in whole seconds where they are waits.
QString withDefaults(const char* text)
{
    static_assert(RunDefaults::kConnectMs % 1000 == 0 && RunDefaults::kScanConnectMs % 1000 == 0
                  && RunDefaults::kStallMs % 1000 == 0 && RunDefaults::kVerdictMs % 1000 == 0);
    const std::pair<const char*, int> defaults[] = {
        {"{jobs}", RunDefaults::kJobs},
        {"{retries}", RunDefaults::kRetries},
        {"{connect}", RunDefaults::kConnectMs / 1000},
        {"{scanConnect}", RunDefaults::kScanConnectMs / 1000},
        {"{stall}", RunDefaults::kStallMs / 1000},
        {"{verdict}", RunDefaults::kVerdictMs / 1000},
    };
    QString out = QString::fromUtf8(text);
    for (const auto& [name, value] : defaults)
        out.replace(QLatin1String(name), QString::number(value));
    return out;
}

} // namespace

QString helpText()
{
    QString text = QString::fromUtf8(kHelpHead);
    for (const CommandLineOption& o : kOptions) {
        QStringList label;
        for (const QString& name : QString::fromLatin1(o.names).split(','))
            label << (name.size() == 1 ? "-" : "--") + name;
        QString first = label.join(", ");
        if (*o.value)
            first += QLatin1Char(' ') + QLatin1String(o.value);
        const QStringList lines = withDefaults(o.help).split('\n', Qt::SkipEmptyParts);
        text += QStringLiteral("  %1  %2\n").arg(first, -21).arg(lines.first());
        for (const QString& line : lines.mid(1))
            text += QString(25, QLatin1Char(' ')) + line + QLatin1Char('\n');
    }
    return text + QString::fromUtf8(kHelpTail);
}

QString manualOptions()
{
    QString text;
    for (const CommandLineOption& o : kOptions) {
        QStringList label;
        for (const QString& name : QString::fromLatin1(o.names).split(','))
            label << (name.size() == 1 ? "\\-" : "\\-\\-") + QString(name).replace('-', "\\-");
        text += QStringLiteral(".TP\n");
        if (*o.value)
            text += QStringLiteral(".BI %1 \" %2\"\n").arg(label.join(' '), QLatin1String(o.value));
        else if (label.size() > 1)
            text += QStringLiteral(".BR %1\n").arg(label.join(" \", \" "));
        else
            text += QStringLiteral(".B %1\n").arg(label.first());
        text += withDefaults(o.manual);
    }
    return text;
}

namespace {

// A decimal number without sign between min and max, both included; anything else gives nullopt.
// Leading zeros are accepted, so "007" is 7.
std::optional<int> wholeNumber(const QString& text, int min, int max)
{
    // Nine digits at most: 999999999 still fits an int, so toInt() below can't fail on size.
    static const QRegularExpression digits("^[0-9]{1,9}$");
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const int v = text.toInt();
    if (v < min || v > max)
        return std::nullopt;
    return v;
}

// Seconds, possibly with a fraction, as milliseconds: more than 0, at most a day.
std::optional<int> seconds(const QString& text)
{
    // A digit is required before the point, so "0.5" passes and ".5" does not. Three decimals at
    // most keep the value to whole milliseconds.
    static const QRegularExpression decimal("^[0-9]{1,5}(\\.[0-9]{1,3})?$");
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    const double s = text.toDouble();
    // The pattern alone would let through "0.000" and "99999". The upper limit also keeps the
    // result within an int: 86400 s is 86,400,000 ms.
    if (s <= 0 || s > 86400)
        return std::nullopt;
    // Rounded, not cut off: the product of a decimal fraction can come out just below the whole
    // number, and truncating would lose a millisecond.
    return int(std::lround(s * 1000));
}

// `status` reads a record and contacts no register: only the registers,
// the record and the JSON apply.
ParsedCommandLine statusCommandLine(const QCommandLineParser& p, CommandLine c)
{
    ParsedCommandLine out;
    static const QStringList forStatus{"registers", "json", "log", "changes-since", "tail"};
    for (const CommandLineOption& o : kOptions) {
        const QString name = QString::fromLatin1(o.names).section(',', -1);
        if (p.isSet(name) && !forStatus.contains(name)) {
            out.error = QStringLiteral("--%1 is not for status").arg(name);
            return out;
        }
    }
    c.json = p.isSet("json");
    c.logPath = p.value("log");
    if (p.isSet("log") && c.logPath.isEmpty()) {
        out.error = QStringLiteral("--log needs a RECORD");
        return out;
    }
    for (const char* name : {"changes-since", "tail"}) {
        if (p.isSet(name) && !c.json) {
            out.error = QStringLiteral("--%1 goes with --json").arg(name);
            return out;
        }
    }
    if (p.isSet("changes-since")) {
        // The zone is required: a shop PC's local time would say another moment.
        static const QRegularExpression iso(
            "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}(:[0-9]{2}(\\.[0-9]{1,9})?)?(Z|[+-][0-9]{2}:?[0-9]{2})$");
        const QString text = p.value("changes-since");
        const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!iso.match(text).hasMatch() || !time.isValid()) {
            out.error = QStringLiteral("bad value \"%1\" for --changes-since: an ISO 8601 time with its zone, "
                                       "such as 2026-12-15T04:00:00Z").arg(text);
            return out;
        }
        c.changesSinceMs = time.toMSecsSinceEpoch();
    }
    if (p.isSet("tail")) {
        const auto n = wholeNumber(p.value("tail"), 1, CommandLine::kMaxTail);
        if (!n) {
            out.error = QStringLiteral("bad value \"%1\" for --tail: a whole number from 1 to %2")
                            .arg(p.value("tail")).arg(CommandLine::kMaxTail);
            return out;
        }
        c.tail = *n;
    }
    out.line = c;
    return out;
}

} // namespace

std::optional<std::vector<int>> parseRegisterList(const QString& text, QString* error)
{
    static const QRegularExpression item("^([0-9]{1,9})(?:-([0-9]{1,9}))?$");
    std::set<int> chosen;
    for (const QString& part : text.split(',')) {
        const auto m = item.match(part);
        if (!m.hasMatch()) {
            *error = QStringLiteral("malformed register list \"%1\": use numbers and ranges "
                                    "such as 1-32 or 3,5,9-12").arg(text);
            return std::nullopt;
        }
        const long first = m.captured(1).toLong();
        const long last = m.captured(2).isEmpty() ? first : m.captured(2).toLong();
        for (long n : {first, last}) {
            if (!isRegisterNumber(n)) {
                *error = QStringLiteral("register %1 is outside 1 to 32").arg(n);
                return std::nullopt;
            }
        }
        if (last < first) {
            *error = QStringLiteral("malformed register range \"%1\": the first number must not "
                                    "be larger than the second").arg(part);
            return std::nullopt;
        }
        for (long n = first; n <= last; ++n)
            chosen.insert(int(n));
    }
    return std::vector<int>(chosen.begin(), chosen.end());
}

namespace {

// The command and its FILE, from the words that are not options.
bool takeCommand(const QStringList& pos, CommandLine& c, QString* error)
{
    if (pos.isEmpty()) {
        *error = "say what to do: app, picture, scan or status";
        return false;
    }
    const QString& what = pos.first();
    if (what == QLatin1String("status")) {
        c.status = true;
    } else if (const auto kind = uploadKindFromName(what)) {
        c.command = *kind;
    } else {
        *error = QStringLiteral("unknown command \"%1\": use app, picture, scan or status").arg(what);
        return false;
    }
    const bool upload = c.command != UploadKind::Scan;
    if (upload && pos.size() < 2) {
        *error = QStringLiteral("%1 needs the FILE to upload").arg(what);
        return false;
    }
    if (pos.size() > (upload ? 2 : 1)) {
        *error = QStringLiteral("unexpected argument \"%1\"").arg(pos.at(upload ? 2 : 1));
        return false;
    }
    if (upload)
        c.file = pos.at(1);
    return true;
}

// Every --registers given, merged.
bool takeRegisters(const QCommandLineParser& p, CommandLine& c, QString* error)
{
    if (!p.isSet("registers"))
        return true;
    std::set<int> all;
    for (const QString& v : p.values("registers")) {
        const auto list = parseRegisterList(v, error);
        if (!list)
            return false;
        all.insert(list->begin(), list->end());
    }
    c.registers.assign(all.begin(), all.end());
    c.registersGiven = true;
    return true;
}

// The counts and the waits.
bool takeNumbers(const QCommandLineParser& p, CommandLine& c, QString* error)
{
    struct Numeric {
        const char* option;
        int* target;
        std::optional<int> (*parse)(const QString&);
        const char* rule;
    };
    const Numeric numbers[] = {
        {"jobs", &c.jobs, [](const QString& t) { return wholeNumber(t, 1, CommandLine::kMaxJobs); },
         "a whole number from 1 to 32"},
        {"retries", &c.retries, [](const QString& t) { return wholeNumber(t, 0, 100); },
         "a whole number from 0 to 100"},
        {"connect-timeout", &c.connectTimeoutMs, seconds, "seconds, more than 0"},
        {"stall-timeout", &c.stallTimeoutMs, seconds, "seconds, more than 0"},
        {"verdict-timeout", &c.verdictTimeoutMs, seconds, "seconds, more than 0"},
    };
    if (c.command == UploadKind::Scan)
        c.connectTimeoutMs = RunDefaults::kScanConnectMs;
    for (const Numeric& n : numbers) {
        if (!p.isSet(n.option))
            continue;
        const QString text = p.value(n.option);
        const auto v = n.parse(text);
        if (!v) {
            *error = QStringLiteral("bad value \"%1\" for --%2: %3").arg(text, QLatin1String(n.option), QLatin1String(n.rule));
            return false;
        }
        *n.target = *v;
    }
    return true;
}

// What an upload or a scan is told by switches and values of their own.
bool takeUploadOptions(const QCommandLineParser& p, CommandLine& c, QString* error)
{
    for (const char* name : {"changes-since", "tail"}) {
        if (p.isSet(name)) {
            *error = QStringLiteral("--%1 is for status").arg(QLatin1String(name));
            return false;
        }
    }
    c.json = p.isSet("json");
    c.quiet = p.isSet("quiet");
    c.skipCurrent = p.isSet("skip-current");
    c.force = p.isSet("force");
    c.oneFirst = p.isSet("one-first");
    c.dryRun = p.isSet("dry-run");
    c.includeUnknown = p.isSet("include-unknown");
    c.logPath = p.value("log");
    c.onlyFailedPath = p.value("only-failed");
    if (p.isSet("sha256")) {
        static const QRegularExpression hex("^[0-9a-fA-F]{64}$");
        const QString text = p.value("sha256");
        if (!hex.match(text).hasMatch()) {
            *error = QStringLiteral("bad value \"%1\" for --sha256: 64 hexadecimal digits").arg(text);
            return false;
        }
        c.sha256 = text.toLower().toLatin1();
    }
    if (p.isSet("size")) {
        static const QRegularExpression digits("^[0-9]{1,12}$");
        const QString text = p.value("size");
        if (!digits.match(text).hasMatch()) {
            *error = QStringLiteral("bad value \"%1\" for --size: a number of bytes").arg(text);
            return false;
        }
        c.size = text.toLongLong();
        if (!c.dryRun || c.sha256.isEmpty()) {
            *error = QStringLiteral("--size goes with --dry-run and --sha256 (nothing is read, nothing is sent)");
            return false;
        }
        if (!c.onlyFailedPath.isEmpty()) {
            *error = QStringLiteral("--size does not go with --only-failed");
            return false;
        }
    }
    return true;
}

// Options that do not go together, or not with this command.
bool checkCombinations(const QCommandLineParser& p, const CommandLine& c, QString* error)
{
    if (c.command == UploadKind::Scan) {
        for (const char* o : {"log", "only-failed", "retries", "stall-timeout", "verdict-timeout", "skip-current",
                              "force", "one-first", "dry-run", "include-unknown", "sha256", "size"}) {
            if (p.isSet(o)) {
                *error = QStringLiteral("--%1 is for uploads, not for scan").arg(QLatin1String(o));
                return false;
            }
        }
    }
    if (c.includeUnknown && c.onlyFailedPath.isEmpty() && !c.skipCurrent && !c.force) {
        *error = QStringLiteral("--include-unknown goes with --only-failed RECORD, --skip-current or --force");
        return false;
    }
    if (p.isSet("log") && c.logPath.isEmpty()) {
        *error = QStringLiteral("--log needs a FILE");
        return false;
    }
    return true;
}

} // namespace

ParsedCommandLine parseCommandLine(const QStringList& args)
{
    ParsedCommandLine out;
    QCommandLineParser p;
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const CommandLineOption& o : kOptions)
        p.addOption(QCommandLineOption(QString::fromLatin1(o.names).split(','), {}, QString::fromLatin1(o.value)));
    if (!p.parse(QStringList{"qaldren-push"} + args)) {
        out.error = p.errorText();
        return out;
    }
    out.help = p.isSet("help");
    out.version = !out.help && p.isSet("version");
    if (out.help || out.version)
        return out;

    CommandLine c;
    if (!takeCommand(p.positionalArguments(), c, &out.error) || !takeRegisters(p, c, &out.error)
        || !takeNumbers(p, c, &out.error))
        return out;
    if (c.status)
        return statusCommandLine(p, c);
    if (!takeUploadOptions(p, c, &out.error) || !checkCombinations(p, c, &out.error))
        return out;
    out.line = c;
    return out;
}
