/*
 * Turns the command line into one checked Options value before the program opens a socket or
 * starts a thread. The addresses are gathered first, because the per-address faults and read rates
 * are then checked against that list. Every bad value ends in usageError, which leaves the
 * process, so the code after a check can rely on it. An option that is not given leaves its
 * default from the struct untouched. Later, faultFor and readRateFor answer for one address,
 * putting its own entry before the general one.
 */
#include "Options.h"

#include "UpdateProtocol.h"

#include <QCommandLineParser>
#include <QFile>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace {

// The raw string ends at the first closing parenthesis followed directly by a double quote, so the
// text must not contain that pair. Defaults, ranges and mode names are written out here as plain
// text: a change to the struct's defaults, to kFaults or to the limits in parseOptions has to be
// repeated by hand.
const char* kUsage = R"(usage: qaldren-register [options]

Plays the update service of QALDREN registers on TCP. For every connection it
reads the 28-byte request, asks for the file, checks the start byte 0x22 and
the pause of at least 500 ms before the data, reads exactly the announced
length, stores the file and sends the verdict. Every connection is served on
its own, so clients of one address never wait for each other. A line
{"event":"listening",...} per address says it is ready. For each connection
one line {"event":"upload",...} goes to standard output, with "address",
"kind" ("app" or "picture"), "length", for a picture "name" (decoded from
code page 949) and "name_hex" (its bytes as they came), "received", "sha256" (when the whole
file came), "pause_ms", "pause_from_arrivals" (false when a read time had to
stand in for a kernel arrival time), "stream_ms", "verdict" ("0x15"...),
"duration_ms" (request to verdict), "stored" (the file written, if any) and
"faults".

options:
  --listen ADDR      listen on ADDR (repeatable; default 127.0.0.1)
  --registers        listen as registers 1 to 32, at 192.168.0.11 to .42
                     (use inside a private network, see tools/shop-net)
  --port N           TCP port (default 2001; 0 lets the system choose)
  --store DIR        keep received files in DIR/<address>/: the application as
                     app/qaldren, a picture as pictures/<name> (the name
                     decoded from code page 949, written in UTF-8), so that
                     the two kinds never meet. A file appears complete or
                     not at all, and only when the register answered OK for
                     it. Stopped by SIGTERM, SIGINT, SIGHUP or SIGQUIT, the
                     simulator removes its temporary files (.incoming-*)
                     before it ends.
  --fault MODE       misbehave in one way at every address (default: none)
  --fault N=MODE, --fault ADDR=MODE
                     the same for register N (1 to 32, address
                     192.168.0.N+10) or listen address ADDR only; it wins
                     over the mode for all. Repeatable. Modes:
      fail               FAIL verdict after a correct upload
      verdict-first      OK verdict right after the request, without asking
      other-verdict      after the data, the verdict of the other kind
      other-send-code    first ask with the other kind's code, then its own
      ask-twice          ask for the file, take it, ask again, take it again
      code-13 code-14 code-00 code-ff
                         send that code before asking
      split              send each reply one byte at a time (see --delay-ms).
                         A client that reads two bytes at a time and acts on
                         the first can then read a reply's second byte
                         together with the next reply's first, and miss it
      split-verdict      send only the verdict one byte at a time
      two-in-one         send 0x14 and the send code in one segment
      close-after-request   close as soon as the request is read
      close-mid-data     close after half of the data
      verdict-mid-stream after half of the data, the FAIL verdict of the
                         kind, then close
      close-near-end     once half of the data is in, half-close (FIN, no
                         verdict), read the rest to the end, then close
      close-after-verdict   close right after the verdict (default: wait for
                         the client to close)
      silent             read the request and never answer
      no-verdict         take the whole file, then never answer
      slow-read          read the data at the rate --read-rate gives
      pause-read         once half of the data is in, read nothing for
                         --pause-ms (the system still answers window
                         probes), then read the rest
      close-after-data   take the whole file, then close without a verdict
  --fault-mix SEED   for each upload at each address, a fault drawn at random
                     from none, pause-read, slow-read (at --read-rate, or
                     256000 bytes/s), close-mid-data, close-after-data,
                     no-verdict, fail, verdict-mid-stream and refused (the
                     connection reset as soon as it is accepted); none is
                     drawn about a third of the time. The draw depends only
                     on SEED, the address and how many connections that
                     address had before: the same seed gives each register
                     the same faults in the same order. Each upload's line
                     then names the "fault" it played, and one cut short
                     still gives the "sha256" of the bytes that came. Wins
                     over --fault.
  --read-rate N, --read-rate N=RATE, --read-rate ADDR=RATE
                     read the data at N (RATE) bytes per second whatever the
                     fault, at every address or at one (as for --fault)
  --pause-ms N       how long pause-read reads nothing (default 40000)
  --delay-ms N       pause between the bytes of a split reply (default 200)
  --reply-delay-ms N think N ms after the request before the first reply
                     (default 0), as a busy register does
  --idle-timeout S   give up a client that owes bytes (the request, the 0x22,
                     data) or the close after the verdict and sends nothing
                     for S seconds: fault idle-timeout, connection closed.
                     Default 60: a correct client is never silent for longer
                     than the 500 ms pause while the register waits for it,
                     so 60 s is far above any stall of a loaded machine, yet
                     a stuck client frees its connection within a minute.
                     0: wait for ever. silent and no-verdict always wait for
                     the client's close. Keepalive (15 s idle, 6 probes 5 s
                     apart) ends a connection whose link is dead.
  --lenient          name the client's protocol mistakes in "faults" but
                     still answer OK (default: strict, they FAIL the upload)
  --announce         also print {"event":"midway",...} once half the data has
                     arrived and {"event":"data-complete",...} after its last
                     byte (both with "address" and "received")
  --hold-midway      once half the data has arrived (after "midway"), read
                     nothing until the process gets SIGUSR1: a test acts at
                     that moment, then lets the upload go on
  --receive-buffer N a receive buffer of N bytes (the kernel doubles it), as
                     a register's small one, instead of one the system lets
                     grow to many megabytes: a client can then be only that
                     far ahead of what the register has read
  --no-hash          count the data but do not hash it (for benchmarks, where
                     hashing would make the register the bottleneck)
  --connections N    exit after N connections in all (default: never)
  --help             this text

Judging. These protocol mistakes of the client are named in "faults" and, in
the default strict mode, FAIL the upload:
  bad-filler          a filler byte of the request that is not 0xCC
  app-name            an application request with a name in its name field
  unasked-data        bytes sent before the register asked for the file
  missing-data-start  the data did not begin with 0x22
  short-pause         the first data byte came less than 500 ms after the
                      0x22 (for an empty file: any byte within the 500 ms)
  extra-data          more bytes than the announced length; bytes that come
                      after the verdict are named too, though the verdict
                      has gone
  second-copy-differs ask-twice got two different files
The pause runs from the kernel's arrival time of the 0x22 to that of the first
data byte, so a simulator that reads late cannot make it short; a step of the
wall clock in between is taken out. It is judged with a tolerance of 2 ms:
the kernel may stamp a segment when it works through its receive queue, a
little after the segment came, and for the 0x22 that makes the pause look
shorter than the client kept it.
A picture name is refused as unsafe (0x18, fault unsafe-name, never stored,
not even under an escaped name, in either mode) when it is not valid in code
page 949 (it would have no readable name), is empty, "." or "..", holds a
separator (/ or \) or a control character (newline, TAB, ESC, DEL...),
begins with "-", or begins with ".incoming" like the simulator's own
temporary files. cannot-store (0x16 or 0x18) means the store failed.
The connection ends without a verdict after short-request, bad-request,
short-data and idle-timeout.

exit status: 0 after --connections N; 1 when it cannot go on serving (an
accept error that is not a passing shortage; the reason goes to standard
error); 2 for bad options or an address that cannot be bound (nothing is
started then).
)";

// The modes --fault accepts, compared letter for letter. "none" is among them so that one address
// can be spared: --fault fail --fault 3=none makes every address but register 3 fail. "refused" is
// not, so only a --fault-mix draw can bring it about.
const std::vector<std::string> kFaults = {
    "none", "fail", "verdict-first", "other-verdict", "other-send-code", "ask-twice", "code-13",
    "code-14", "code-00", "code-ff", "split", "split-verdict", "two-in-one", "close-after-request", "close-mid-data",
    "verdict-mid-stream", "close-near-end", "close-after-verdict", "silent", "no-verdict", "slow-read",
    "pause-read", "close-after-data"};

// Being noreturn, it lets callers test and go on without an else or a dummy return value. Status 2
// is the one the help promises for bad options, apart from 1 for a failure while serving.
[[noreturn]] void usageError(const QString& why)
{
    std::fprintf(stderr, "qaldren-register: %s\n(see qaldren-register --help)\n", qPrintable(why));
    std::exit(2);
}

// Digits only: no sign, no blanks, nothing after the number.
long number(const QString& text, const QString& option, long min, long max)
{
    // The number is judged on its bytes: a non-ASCII digit, which QString would count as a digit,
    // is several bytes above '9' here and is refused.
    const std::string s = text.toStdString();
    long v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars itself takes a leading minus, so "-0" would pass as 0 where min is 0; the digit
    // test stops it. The test for empty is needed because all_of is true of no characters.
    const bool digits = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    // On overflow from_chars leaves v at 0 and reports only through ec. Without that test a number
    // of thirty digits would be taken as 0 wherever 0 is in range, as for --port. Both min and max
    // are themselves allowed.
    if (!digits || ec != std::errc() || end != s.data() + s.size() || v < min || v > max)
        usageError(QStringLiteral("bad number for --%1: '%2' (%3 to %4)").arg(option, text).arg(min).arg(max));
    return v;
}

// Only the dotted form with four decimal parts passes; host names, short forms such as "127.1" and
// the empty string do not. The parsed address is thrown away, since callers keep the text.
bool isIPv4(const std::string& text)
{
    in_addr a{};
    return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// "WHO=VALUE" or "VALUE"; WHO is a register number or an address.
std::pair<std::optional<std::string>, QString> target(const QString& text, const QString& option)
{
    // Only the first '=' separates, so any later one stays in the value. Without one the whole
    // text is the value and no address comes back, which callers take as "for all".
    const qsizetype eq = text.indexOf('=');
    if (eq < 0)
        return {std::nullopt, text};
    const QString who = text.left(eq);
    const QString value = text.mid(eq + 1);
    const std::string w = who.toStdString();
    // Digits alone mean a register number: "7=fail" gives the address of register 7 and the value
    // "fail", while "33=fail" ends in number() as out of range. A dot makes the test false, so an
    // address goes on to isIPv4. An empty WHO, as in "=fail", must not count as digits; it falls
    // through and is refused there.
    if (!w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const long n = number(who, option, FIRST_REGISTER, LAST_REGISTER);
        return {registerAddress(int(n)), value};
    }
    if (!isIPv4(w))
        usageError(QStringLiteral("--%1 %2: '%3' is neither a register number (1 to 32) nor an IPv4 address")
                       .arg(option, text, who));
    // The address goes back as typed. It is later compared as text with the listen addresses and
    // used as a map key.
    return {w, value};
}

} // namespace

// Returns a reference into this object, either to the map's entry or to the general mode, so the
// Options must outlive its use. The lookup is by the exact text of the address.
const std::string& Options::faultFor(const std::string& address) const
{
    const auto it = faultAt.find(address);
    return it == faultAt.end() ? fault : it->second;
}

// No value means that no --read-rate applies to this address. The entry is wrapped in an optional
// so that both branches have the same type.
std::optional<long> Options::readRateFor(const std::string& address) const
{
    const auto it = readRateAt.find(address);
    return it == readRateAt.end() ? readRate : std::optional<long>(it->second);
}

// The order of the steps matters: addresses first, then the options that may name one of them,
// then the slow-read check, which needs all faults and rates. For a repeated option that takes a
// single number, the parser's value() gives the last one.
Options parseOptions(int argc, char** argv)
{
    // The program's own name stays in as the first element, because QCommandLineParser::parse
    // expects it there and skips it.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    // Each option's name and the name of its value ("" for a switch).
    static const std::pair<const char*, const char*> kOptions[] = {
        {"listen", "ADDR"}, {"registers", ""}, {"port", "N"}, {"store", "DIR"}, {"fault", "MODE"},
        {"read-rate", "N"}, {"pause-ms", "N"}, {"delay-ms", "N"}, {"reply-delay-ms", "N"}, {"idle-timeout", "S"}, {"lenient", ""},
        {"announce", ""}, {"hold-midway", ""}, {"receive-buffer", "N"}, {"fault-mix", "SEED"}, {"no-hash", ""}, {"connections", "N"}};
    QCommandLineParser p;
    p.addOption(QCommandLineOption(QStringList{"h", "help"}));
    // The value's name decides how an option is parsed: with an empty one it is a switch and takes
    // no value. An option missing from the table is refused as unknown, so a new one needs an
    // entry here as well as the code that reads it.
    for (const auto& [name, value] : kOptions)
        p.addOption(QCommandLineOption(name, {}, value));
    // parse() only reports, where process() would print and exit by itself; that way a parse error
    // leaves through usageError with status 2 like the others.
    if (!p.parse(args))
        usageError(p.errorText());
    // Help comes before the checks of values, so --help together with a bad port still prints the
    // text and exits 0. An unknown option has already failed above.
    if (p.isSet("help")) {
        std::fputs(kUsage, stdout);
        std::exit(0);
    }
    if (!p.positionalArguments().isEmpty())
        usageError("unexpected argument: " + p.positionalArguments().first());
    // A number option's value, when it was given.
    const auto given = [&p](const QString& name, long min, long max) {
        // An option that was not given yields no value, and the caller's if then keeps the
        // default. This keeps "not given" apart from a given 0, which is a real value for --port,
        // --idle-timeout and --fault-mix.
        return p.isSet(name) ? std::optional<long>(number(p.value(name), name, min, max)) : std::nullopt;
    };

    Options o;
    for (const QString& a : p.values("listen")) {
        if (!isIPv4(a.toStdString()))
            usageError("--listen needs an IPv4 address: '" + a + "'");
        o.addresses.push_back(a.toStdString());
    }
    // The registers are added to the --listen addresses rather than replacing them.
    if (p.isSet("registers"))
        for (int n = FIRST_REGISTER; n <= LAST_REGISTER; ++n)
            o.addresses.push_back(registerAddress(n));
    // The default applies only when neither option gave an address. It must be in the list before
    // listened() is used, so that a --fault naming it is accepted.
    if (o.addresses.empty())
        o.addresses.push_back("127.0.0.1");
    // Naming an address nobody listens on is treated as an error, since its entry would never be
    // looked up and the fault would silently not be played.
    auto listened = [&](const std::string& a) {
        return std::find(o.addresses.begin(), o.addresses.end(), a) != o.addresses.end();
    };

    // 0 is let through for a port the system chooses; main reads the real one back from the socket
    // and prints it. The upper limit is the largest value the 16-bit cast can hold.
    if (const auto port = given("port", 0, 65535))
        o.port = std::uint16_t(*port);
    if (p.isSet("store")) {
        // The path is kept in the encoding of file names, as the bytes the system calls take. An
        // empty path is refused because an empty store means "store nothing" everywhere else, so
        // --store "" would quietly drop the files.
        o.store = QFile::encodeName(p.value("store")).toStdString();
        struct stat st{};
        // stat follows symbolic links, so a link to a folder will do. The folder itself must exist
        // already; only those below it are made during an upload.
        if (o.store.empty() || ::stat(o.store.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            usageError("--store needs an existing folder: '" + p.value("store") + "'");
    }
    for (const QString& f : p.values("fault")) {
        const auto [who, mode] = target(f, "fault");
        if (std::find(kFaults.begin(), kFaults.end(), mode.toStdString()) == kFaults.end())
            usageError("unknown fault mode: '" + mode + "'");
        // The general mode and the entries by address are kept apart, so it does not matter which
        // comes first on the command line. Between two for the same target the later one wins.
        if (!who)
            o.fault = mode.toStdString();
        else if (!listened(*who))
            usageError(QStringLiteral("--fault %1: not listening on %2").arg(f, QString::fromStdString(*who)));
        else
            o.faultAt[*who] = mode.toStdString();
    }
    for (const QString& r : p.values("read-rate")) {
        const auto [who, rate] = target(r, "read-rate");
        // The least rate is 1, so a rate of 0 is refused here rather than reaching the exchange.
        const long v = number(rate, "read-rate", 1, 1L << 40);
        if (!who)
            o.readRate = v;
        else if (!listened(*who))
            usageError(QStringLiteral("--read-rate %1: not listening on %2").arg(r, QString::fromStdString(*who)));
        else
            o.readRateAt[*who] = v;
    }
    // This waits until both lists are read, as the rate may follow the fault or come from the
    // general one. With --fault 3=slow-read, either --read-rate 1000 or --read-rate 3=1000
    // satisfies it, but --read-rate 4=1000 does not. Only modes set by --fault are looked at, not
    // those a seed will draw.
    for (const std::string& a : o.addresses)
        if (o.faultFor(a) == "slow-read" && !o.readRateFor(a))
            usageError(QStringLiteral("slow-read needs --read-rate for %1").arg(QString::fromStdString(a)));
    if (const auto pause = given("pause-ms", 0, 600000))
        o.pauseMs = int(*pause);
    if (const auto delay = given("delay-ms", 0, 60000))
        o.delayMs = int(*delay);
    if (const auto replyDelay = given("reply-delay-ms", 0, 600000))
        o.replyDelayMs = int(*replyDelay);
    if (const auto idle = given("idle-timeout", 0, 86400))
        o.idleTimeoutS = int(*idle);
    // The seed is read as a long, hence its upper limit. Since faultMix is an optional, seed 0
    // switches the mix on like any other.
    if (const auto seed = given("fault-mix", 0, std::numeric_limits<long>::max()))
        o.faultMix = std::uint64_t(*seed);
    // The limit of 1 << 30 fits an int, which is the type SO_RCVBUF takes. 0 cannot be given: it
    // is the default by which main leaves the socket's buffer alone.
    if (const auto buffer = given("receive-buffer", 1024, 1 << 30))
        o.receiveBuffer = int(*buffer);
    // At least 1, because the default of -1 is what main's loop takes as "no limit".
    if (const auto connections = given("connections", 1, 1L << 40))
        o.connections = *connections;
    // The switch is negative and the field positive: hashing stays on unless --no-hash is there.
    o.hash = !p.isSet("no-hash");
    o.announce = p.isSet("announce");
    o.holdMidway = p.isSet("hold-midway");
    o.lenient = p.isSet("lenient");
    return o;
}
