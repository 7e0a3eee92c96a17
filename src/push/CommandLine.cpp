#include "CommandLine.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <cmath>
#include <set>

const char* const kHelpText = R"(usage: qaldren-push app FILE --registers LIST [options]
       qaldren-push picture FILE --registers LIST [options]
       qaldren-push app|picture FILE --only-failed RECORD [options]
       qaldren-push scan [--registers LIST] [--json]

Uploads a new application program (app) or a picture to many QALDREN
registers at once, each over its own update service: register n at
192.168.0.(n+10), TCP port 2001. The application file must be named exactly
qaldren or QALDREN; a picture's name must fit in 19 bytes in the register's
code page (949). A file that breaks these rules, or has 4 GiB or more, is
refused before anything is sent.

scan says which registers accept a connection right now. It connects, closes
and sends nothing.

On a terminal, one live line per register under way shows its progress. At
the end a table gives each register's result:
  OK                     the register's verdict: success
  FAIL                   the register's verdict: failure
  NO CONNECTION          no connection could be made
  LINK LOST              the connection broke before the whole file was sent,
                         or the file stood still longer than --stall-timeout
  NO VERDICT             the register did not answer in time
  VERDICT UNKNOWN        the whole file was sent, then the connection ended
                         without a verdict. The register may be writing its
                         flash; the file is never sent again on its own.

options:
  --registers LIST       registers by number, 1 to 32, e.g. 1-32 or 3,5,9-12
                         (scan: all 32 unless given)
  --jobs N               at most N uploads at once, 1 to 32 (default 32). A
                         register writes its flash far more slowly than the
                         shop's network carries data, and TCP shares the link
                         fairly, so running every register at once ends soonest;
                         each upload costs only a connection, not memory.
  --retries N            try a register up to N more times, 1 s apart, when it
                         fails before its file was started: no connection, or
                         the connection lost before the register asked for the
                         file (default 2). Once the file was started it is
                         never sent again.
  --connect-timeout SEC  wait this long for a connection (default 10; scan 1)
  --stall-timeout SEC    give up when the file stands still this long while it
                         is sent (default 60)
  --verdict-timeout SEC  wait this long for the register's ask after the
                         request, and for its verdict after the whole file
                         (default 300: a register may take minutes to write
                         its flash)
  --json                 instead of the table: one JSON line per register and
                         one summary line on standard output, nothing else
  --log FILE             append one JSON line per register to FILE: time, user,
                         host, register, address, kind, file, size, SHA-256,
                         result, duration
  --only-failed RECORD   only the registers whose last entry of this kind in
                         RECORD (a --log file) did not end OK; with --registers,
                         only those of them
  -h, --help             this text

Apart from these waits, a connection over a dead link (nothing at all comes
back from the register any more) is given up after about 30 s.

exit status: 0 when every register answered OK (scan: every register accepted
a connection), 1 when any did not, 2 for bad usage (nothing was sent).
)";

namespace {

std::optional<int> wholeNumber(const QString& text, int min, int max)
{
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
    static const QRegularExpression decimal("^[0-9]{1,5}(\\.[0-9]{1,3})?$");
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    const double s = text.toDouble();
    if (s <= 0 || s > 86400)
        return std::nullopt;
    return int(std::lround(s * 1000));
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
            if (n < 1 || n > 32) {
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

ParsedCommandLine parseCommandLine(const QStringList& args)
{
    ParsedCommandLine out;
    QCommandLineParser p;
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{"h", "help"});
    const QCommandLineOption registers("registers", {}, "LIST");
    const QCommandLineOption jobs("jobs", {}, "N");
    const QCommandLineOption retries("retries", {}, "N");
    const QCommandLineOption connectTimeout("connect-timeout", {}, "SEC");
    const QCommandLineOption stallTimeout("stall-timeout", {}, "SEC");
    const QCommandLineOption verdictTimeout("verdict-timeout", {}, "SEC");
    const QCommandLineOption json("json");
    const QCommandLineOption log("log", {}, "FILE");
    const QCommandLineOption onlyFailed("only-failed", {}, "RECORD");
    p.addOptions({help, registers, jobs, retries, connectTimeout, stallTimeout, verdictTimeout, json,
                  log, onlyFailed});

    if (!p.parse(QStringList{"qaldren-push"} + args)) {
        out.error = p.errorText();
        return out;
    }
    if (p.isSet(help)) {
        out.help = true;
        return out;
    }

    CommandLine c;
    const QStringList pos = p.positionalArguments();
    if (pos.isEmpty()) {
        out.error = "say what to do: app, picture or scan";
        return out;
    }
    const QString& what = pos.first();
    if (what == "app")
        c.command = Command::App;
    else if (what == "picture")
        c.command = Command::Picture;
    else if (what == "scan")
        c.command = Command::Scan;
    else {
        out.error = QStringLiteral("unknown command \"%1\": use app, picture or scan").arg(what);
        return out;
    }
    const bool upload = c.command != Command::Scan;
    if (upload && pos.size() < 2) {
        out.error = QStringLiteral("%1 needs the FILE to upload").arg(what);
        return out;
    }
    if (pos.size() > (upload ? 2 : 1)) {
        out.error = QStringLiteral("unexpected argument \"%1\"").arg(pos.at(upload ? 2 : 1));
        return out;
    }
    if (upload)
        c.file = pos.at(1);

    if (p.isSet(registers)) {
        std::set<int> all;
        for (const QString& v : p.values(registers)) {
            const auto list = parseRegisterList(v, &out.error);
            if (!list)
                return out;
            all.insert(list->begin(), list->end());
        }
        c.registers.assign(all.begin(), all.end());
    }

    struct Numeric {
        const QCommandLineOption& option;
        int* target;
        std::optional<int> (*parse)(const QString&);
        const char* rule;
    };
    const Numeric numbers[] = {
        {jobs, &c.jobs, [](const QString& t) { return wholeNumber(t, 1, CommandLine::kMaxJobs); },
         "a whole number from 1 to 32"},
        {retries, &c.retries, [](const QString& t) { return wholeNumber(t, 0, 100); },
         "a whole number from 0 to 100"},
        {connectTimeout, &c.connectTimeoutMs, seconds, "seconds, more than 0"},
        {stallTimeout, &c.stallTimeoutMs, seconds, "seconds, more than 0"},
        {verdictTimeout, &c.verdictTimeoutMs, seconds, "seconds, more than 0"},
    };
    if (!upload)
        c.connectTimeoutMs = CommandLine::kDefaultScanConnectMs;
    for (const Numeric& n : numbers) {
        if (!p.isSet(n.option))
            continue;
        const QString text = p.value(n.option);
        const auto v = n.parse(text);
        if (!v) {
            out.error = QStringLiteral("bad value \"%1\" for --%2: %3").arg(text, n.option.names().first(), n.rule);
            return out;
        }
        *n.target = *v;
    }

    c.json = p.isSet(json);
    c.logPath = p.value(log);
    c.onlyFailedPath = p.value(onlyFailed);
    if (!upload) {
        for (const QCommandLineOption* o : {&log, &onlyFailed, &retries, &stallTimeout, &verdictTimeout}) {
            if (p.isSet(*o)) {
                out.error = QStringLiteral("--%1 is for uploads, not for scan").arg(o->names().first());
                return out;
            }
        }
    }
    if (upload && c.registers.empty() && c.onlyFailedPath.isEmpty()) {
        out.error = QStringLiteral("%1 needs --registers LIST (or --only-failed RECORD)").arg(what);
        return out;
    }
    if (!upload && c.registers.empty()) {
        for (int n = 1; n <= 32; ++n)
            c.registers.push_back(n);
    }
    out.line = c;
    return out;
}
