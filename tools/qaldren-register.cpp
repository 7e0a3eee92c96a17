// qaldren-register: plays a QALDREN register's update service, for tests,
// training and trying the tool without a register. See --help.
#include "UpdateProtocol.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// The main thread parses the options, binds the addresses and accepts clients, and each accepted
// socket gets a detached thread that runs one Connection from request to log line. A Connection
// reads the request, asks for the file, takes it in while it times the pause, then judges the
// faults it collected and answers with a verdict. Options stay constant after parsing and are
// shared by reference, while the output, the set of temporary files and the count of running
// connections each have their own mutex. Signals go to a separate thread, which must be set up
// before other threads exist so that they inherit the blocked mask.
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
  --read-rate N, --read-rate N=RATE, --read-rate ADDR=RATE
                     read the data at N (RATE) bytes per second whatever the
                     fault, at every address or at one (as for --fault)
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

// The kernel may stamp a segment when it works through its receive queue,
// a little after it came; for the 0x22 that shortens the pause as seen.
constexpr double kPauseToleranceMs = 2.0;

// The pause a register is owed, as judged.
bool pauseTooShort(double ms)
{
    // With START_PAUSE_MS at 500 the limit is 498 ms: a pause of 498.0 passes and one of 497.9
    // counts as short.
    return ms < START_PAUSE_MS - kPauseToleranceMs;
}

// Every mode that --fault accepts. The names are compared as plain strings in serve, reply and
// receiveFile, so a new or renamed mode must be changed here and there alike; the compiler notices
// no mismatch. slow-read has no branch of its own there: it only makes parse insist on a read
// rate, and the rate does the work.
const std::vector<std::string> kFaults = {
    "none", "fail", "verdict-first", "other-verdict", "other-send-code", "ask-twice", "code-13",
    "code-14", "code-00", "code-ff", "split", "split-verdict", "two-in-one", "close-after-request", "close-mid-data",
    "verdict-mid-stream", "close-near-end", "close-after-verdict", "silent", "no-verdict", "slow-read"};

// Mistakes of the client: strict mode FAILs them, --lenient only names them.
const std::set<QString> kProtocolMistakes = {
    "bad-filler", "app-name", "unasked-data", "missing-data-start", "short-pause", "extra-data",
    "second-copy-differs"};

// Filled once by parse and only read afterwards. The connection threads hold a reference to the
// one object in main, without a lock, so nothing may change it once serving has begun.
struct Options {
    std::vector<std::string> addresses;
    std::uint16_t port = UPDATE_PORT;
    std::string store;
    std::string fault = "none";
    std::map<std::string, std::string> faultAt;
    // Empty means that data is read as fast as it comes. A rate applies under any fault mode.
    std::optional<long> readRate;
    std::map<std::string, long> readRateAt;
    int delayMs = 200;
    int replyDelayMs = 0;
    int idleTimeoutS = 60;
    // A negative value means no limit; the accept loop in main tests for that before it compares
    // counts.
    long connections = -1;
    bool hash = true;
    bool announce = false;
    bool lenient = false;

    // An entry for the address wins over the general mode, even when that entry is "none". So
    // --fault fail with --fault 3=none leaves register 3 behaving correctly while the others fail.
    const std::string& faultFor(const std::string& address) const
    {
        const auto it = faultAt.find(address);
        return it == faultAt.end() ? fault : it->second;
    }
    std::optional<long> readRateFor(const std::string& address) const
    {
        const auto it = readRateAt.find(address);
        return it == readRateAt.end() ? readRate : std::optional<long>(it->second);
    }
};

// Ends the process with status 2 at once. It is called only while options are parsed, before there
// are threads, sockets or temporary files to clean up.
[[noreturn]] void usageError(const QString& why)
{
    std::fprintf(stderr, "qaldren-register: %s\n(see qaldren-register --help)\n", qPrintable(why));
    std::exit(2);
}

// Digits only: no sign, no blanks, nothing after the number.
long number(const QString& text, const QString& option, long min, long max)
{
    const std::string s = text.toStdString();
    // from_chars would take a leading minus, so the digits are checked separately. A number too
    // big for long comes back as an error in ec and is refused like one outside min and max.
    // Leading zeros are plain decimal: "010" is 10.
    long v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    const bool digits = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || ec != std::errc() || end != s.data() + s.size() || v < min || v > max)
        usageError(QStringLiteral("bad number for --%1: '%2' (%3 to %4)").arg(option, text).arg(min).arg(max));
    return v;
}

// Takes only the full dotted form with four parts; host names and shortened addresses are refused.
bool isIPv4(const std::string& text)
{
    in_addr a{};
    return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// "WHO=VALUE" or "VALUE"; WHO is a register number or an address.
std::pair<std::optional<std::string>, QString> target(const QString& text, const QString& option)
{
    const qsizetype eq = text.indexOf('=');
    if (eq < 0)
        return {std::nullopt, text};
    const QString who = text.left(eq);
    const QString value = text.mid(eq + 1);
    const std::string w = who.toStdString();
    if (!w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const long n = number(who, option, 1, 32);
        return {"192.168.0." + std::to_string(n + 10), value};
    }
    if (!isIPv4(w))
        usageError(QStringLiteral("--%1 %2: '%3' is neither a register number (1 to 32) nor an IPv4 address")
                       .arg(option, text, who));
    return {w, value};
}

// Works in a fixed order whatever the order on the command line: the address list is completed
// first, because the per-address options are checked against it, and the slow-read check comes
// after both the faults and the rates. A bad option does not return from here, since usageError
// ends the process.
Options parse(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser p;
    const QCommandLineOption help(QStringList{"h", "help"});
    const QCommandLineOption listen("listen", {}, "ADDR");
    const QCommandLineOption registers("registers");
    const QCommandLineOption port("port", {}, "N");
    const QCommandLineOption store("store", {}, "DIR");
    const QCommandLineOption fault("fault", {}, "MODE");
    const QCommandLineOption readRate("read-rate", {}, "N");
    const QCommandLineOption delay("delay-ms", {}, "N");
    const QCommandLineOption replyDelay("reply-delay-ms", {}, "N");
    const QCommandLineOption idle("idle-timeout", {}, "S");
    const QCommandLineOption lenient("lenient");
    const QCommandLineOption announce("announce");
    const QCommandLineOption noHash("no-hash");
    const QCommandLineOption connections("connections", {}, "N");
    p.addOptions({help, listen, registers, port, store, fault, readRate, delay, replyDelay, idle, lenient,
                  announce, noHash, connections});
    // parse() only reports an error, so that the message and the exit status stay those of
    // usageError.
    if (!p.parse(args))
        usageError(p.errorText());
    if (p.isSet(help)) {
        std::fputs(kUsage, stdout);
        std::exit(0);
    }
    if (!p.positionalArguments().isEmpty())
        usageError("unexpected argument: " + p.positionalArguments().first());

    Options o;
    for (const QString& a : p.values(listen)) {
        if (!isIPv4(a.toStdString()))
            usageError("--listen needs an IPv4 address: '" + a + "'");
        o.addresses.push_back(a.toStdString());
    }
    if (p.isSet(registers))
        for (int n = 1; n <= 32; ++n)
            o.addresses.push_back("192.168.0." + std::to_string(n + 10));
    // The local address is a fallback only: with --listen or --registers given it is not added.
    if (o.addresses.empty())
        o.addresses.push_back("127.0.0.1");
    // Compares the text of the addresses, not their binary value. The same text is later the key
    // for faultFor and readRateFor.
    auto listened = [&](const std::string& a) {
        return std::find(o.addresses.begin(), o.addresses.end(), a) != o.addresses.end();
    };

    if (p.isSet(port))
        o.port = std::uint16_t(number(p.value(port), "port", 0, 65535));
    if (p.isSet(store)) {
        // Kept in the file system's own encoding, because the path goes straight to system calls
        // such as stat, mkdir and rename.
        o.store = QFile::encodeName(p.value(store)).toStdString();
        struct stat st{};
        if (o.store.empty() || ::stat(o.store.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            usageError("--store needs an existing folder: '" + p.value(store) + "'");
    }
    for (const QString& f : p.values(fault)) {
        const auto [who, mode] = target(f, "fault");
        if (std::find(kFaults.begin(), kFaults.end(), mode.toStdString()) == kFaults.end())
            usageError("unknown fault mode: '" + mode + "'");
        if (!who)
            o.fault = mode.toStdString();
        else if (!listened(*who))
            usageError(QStringLiteral("--fault %1: not listening on %2").arg(f, QString::fromStdString(*who)));
        else
            o.faultAt[*who] = mode.toStdString();
    }
    for (const QString& r : p.values(readRate)) {
        const auto [who, rate] = target(r, "read-rate");
        const long v = number(rate, "read-rate", 1, 1L << 40);
        if (!who)
            o.readRate = v;
        else if (!listened(*who))
            usageError(QStringLiteral("--read-rate %1: not listening on %2").arg(r, QString::fromStdString(*who)));
        else
            o.readRateAt[*who] = v;
    }
    // Checked for each address on its own: a mode for all may be served by a rate for all, or by
    // one rate per address.
    for (const std::string& a : o.addresses)
        if (o.faultFor(a) == "slow-read" && !o.readRateFor(a))
            usageError(QStringLiteral("slow-read needs --read-rate for %1").arg(QString::fromStdString(a)));
    if (p.isSet(delay))
        o.delayMs = int(number(p.value(delay), "delay-ms", 0, 60000));
    if (p.isSet(replyDelay))
        o.replyDelayMs = int(number(p.value(replyDelay), "reply-delay-ms", 0, 600000));
    if (p.isSet(idle))
        o.idleTimeoutS = int(number(p.value(idle), "idle-timeout", 0, 86400));
    if (p.isSet(connections))
        o.connections = number(p.value(connections), "connections", 1, 1L << 40);
    o.hash = !p.isSet(noHash);
    o.announce = p.isSet(announce);
    o.lenient = p.isSet(lenient);
    return o;
}

std::mutex g_outMutex;

// The object is turned into text outside the lock; the text, its newline and the flush then go out
// under one lock, so lines from different connection threads cannot mix. The compact form has no
// line breaks, which keeps each event on one line. Because of the flush, the process can end by
// _exit without losing a line.
void printLine(const QJsonObject& o)
{
    const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact);
    std::lock_guard lock(g_outMutex);
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Temporary files of uploads under way, so that a stop by signal can remove
// them. Creating one and stopping exclude each other: none is made after the
// stop has swept.
std::mutex g_tempMutex;
// Full paths of the temporary files that exist now. A path goes in together with the creation of
// its file and comes out only after the file has been renamed or unlinked; g_tempMutex guards both
// this set and g_stopping.
std::set<std::string> g_temps;
bool g_stopping = false;

// Returns an open descriptor and puts the real name into path, or returns -1 on failure or once
// the process is stopping. Creation and registration happen under one lock: with a gap between
// them, a stop could sweep without seeing the new file and leave it behind.
int createTemp(const std::string& dir, std::string& path)
{
    std::lock_guard lock(g_tempMutex);
    if (g_stopping)
        return -1;
    // The file is made in the folder where it will finally live, so that store can rename it
    // within one file system. mkostemp replaces the six X in place, and safeFileName refuses the
    // .incoming prefix, so a picture cannot take such a name.
    path = dir + "/.incoming-XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0)
        g_temps.insert(path);
    return fd;
}

// To be called after the file is renamed or unlinked, not before. The other way round, a stop in
// between would no longer know the file and would leave it on disk.
void forgetTemp(const std::string& path)
{
    std::lock_guard lock(g_tempMutex);
    g_temps.erase(path);
}

// Raises g_stopping under the same lock as the sweep, so an upload that starts later gets -1 from
// createTemp. Uploads still running keep their open descriptors; only the names go.
void removeTemps()
{
    std::lock_guard lock(g_tempMutex);
    g_stopping = true;
    for (const std::string& p : g_temps)
        ::unlink(p.c_str());
    g_temps.clear();
}

// For errors after serving has begun. _exit skips the destructors of the globals, which detached
// connection threads may still be using.
[[noreturn]] void die(const std::string& why)
{
    removeTemps();
    std::fprintf(stderr, "qaldren-register: %s\n", why.c_str());
    ::_exit(1);   // every line is out already: printLine flushes each
}

using Clock = std::chrono::steady_clock;

double clockMs(clockid_t id)
{
    timespec ts{};
    ::clock_gettime(id, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double realtimeMs() { return clockMs(CLOCK_REALTIME); }

// When a read's bytes arrived. The kernel's receive stamps run on
// CLOCK_REALTIME; `stepMs` (REALTIME minus MONOTONIC, taken at the read) lets
// two arrivals be compared across a step of the wall clock.
struct Arrival {
    double ms = 0;
    double stepMs = 0;
    bool stamped = false;   // false: the read time stands in
};

// Takes the change in the clock offset out of the difference. If the wall clock is set forward by
// 2000 ms between the arrivals, a = {10000, 9000} and b = {12600, 11000} give 2600 - 2000 = 600
// ms, the time that really passed.
double msBetween(const Arrival& a, const Arrival& b)
{
    return (b.ms - a.ms) - (b.stepMs - a.stepMs);
}

// recvmsg with the kernel's arrival stamp of what it read (SCM_TIMESTAMPNS,
// in ms on CLOCK_REALTIME), when the kernel gave one.
ssize_t recvStamped(int fd, void* buf, std::size_t n, int flags, std::optional<double>* stampMs)
{
    iovec iov{buf, n};
    // Room for one timespec message, aligned as the cmsghdr macros require.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t r = ::recvmsg(fd, &msg, flags);
    stampMs->reset();
    // The control messages are searched only after a read that brought bytes; at a close or an
    // error the stamp stays empty and the caller falls back on its own clock.
    for (cmsghdr* c = r > 0 ? CMSG_FIRSTHDR(&msg) : nullptr; c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec ts{};
            // Copied rather than read through a cast pointer, since the payload need not be
            // aligned for a timespec.
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            *stampMs = double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
        }
    }
    return r;
}

// A picture name's bytes as readable text, for the log only.
QString readableName(const std::string& bytes, const std::optional<QString>& decoded)
{
    if (decoded)
        return *decoded;
    // Without a decoded name, each byte outside printable ASCII becomes one replacement character,
    // so different names can look alike here. The name_hex field keeps the exact bytes.
    QString s;
    for (unsigned char c : bytes)
        s += c >= 0x20 && c < 0x7F ? QChar(c) : QChar(QChar::ReplacementCharacter);
    return s;
}

// Picture names come in the register's code page. One that is not valid
// there has no name a person could read, and its raw bytes would make
// different names meet in the store: it is refused.
std::optional<QString> decodeName(const std::string& bytes)
{
    const std::optional<std::string> utf8 = fromRegisterCodePage(bytes);
    if (!utf8)
        return std::nullopt;
    return QString::fromStdString(*utf8);
}

// A picture name becomes a file name only when it names a plain file inside
// the register's folder that a person can tell apart from the simulator's own.
bool safeFileName(const QString& name)
{
    // The name is judged after decoding, because the decoded text is what becomes the file name.
    // The leading dash keeps stored files from being taken for options by command line tools.
    if (name.isEmpty() || name == "." || name == ".." || name.startsWith('-') || name.startsWith(".incoming"))
        return false;
    return std::none_of(name.begin(), name.end(), [](QChar c) {
        return c == '/' || c == '\\' || c.category() == QChar::Other_Control;
    });
}

// Both directories below DIR/<address>/ are made on first use.
bool makeDirs(const std::string& dir)
{
    // Makes one level per pass: for "/srv/s/app" it tries "/srv", "/srv/s" and, when no further
    // slash is found, the whole path. The search starts at index 1 so that a leading slash does
    // not yield an empty first part. EEXIST counts as success, also because another connection may
    // make the same folder at the same moment.
    for (std::size_t slash = dir.find('/', 1); ; slash = dir.find('/', slash + 1)) {
        const std::string part = dir.substr(0, slash);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

// One upload from request to log line, used by a single thread and for a single call of serve, so
// its fields need no lock. It reads and writes the socket but does not close it: serveConnection
// does that after serve has returned, and so after the log line is out.
class Connection {
public:
    // faultFor and readRateFor are given m_address, not the parameter, which has been moved from
    // by then. This relies on m_address being declared before m_fault and m_readRate.
    Connection(int fd, std::string address, const Options& o)
        : m_fd(fd), m_address(std::move(address)), m_o(o), m_fault(o.faultFor(m_address)),
          m_readRate(o.readRateFor(m_address)), m_buf(64 * 1024)
    {
    }

    // Each way out passes through finish exactly once, so a connection yields one upload line
    // whatever happened. Ways out after receiveFile also call discardTemp, or a partial file would
    // stay in the store.
    void serve()
    {
        m_line = {{"event", "upload"}, {"address", QString::fromStdString(m_address)}};
        std::array<std::uint8_t, UpdateRequest::kSize> raw{};
        std::size_t got = 0;
        // TCP may deliver the request in pieces, so reading goes on until all of it is there, the
        // client closes or the idle limit passes. The last two leave got short, which is then
        // named short-request.
        while (got < raw.size()) {
            const ssize_t r = readSome(raw.data() + got, raw.size() - got, true);
            if (r <= 0)
                break;
            got += std::size_t(r);
        }
        const auto req = got == raw.size() ? UpdateRequest::decode(raw) : std::nullopt;
        if (!req) {
            m_faults.append(got == raw.size() ? "bad-request" : "short-request");
            finish();
            return;
        }
        // Set only for a request that decodes. finish takes an unset time as a sign to leave out
        // duration_ms.
        m_requestAt = Clock::now();
        m_app = req->kind == REQ_APP_UPGRADE;
        checkFiller(raw, *req);
        m_line["kind"] = m_app ? "app" : "picture";
        m_line["length"] = double(req->length);
        if (!m_app)
            takeName(req->name);

        const std::uint8_t askCode = m_app ? RPL_SEND_APP : RPL_SEND_PICTURE;
        const std::uint8_t otherAsk = m_app ? RPL_SEND_PICTURE : RPL_SEND_APP;
        const std::uint8_t ok = m_app ? RPL_APP_OK : RPL_PICTURE_OK;
        const std::uint8_t bad = m_app ? RPL_APP_FAIL : RPL_PICTURE_FAIL;
        const std::uint8_t otherOk = m_app ? RPL_PICTURE_OK : RPL_APP_OK;
        const std::string& f = m_fault;

        // Comes before every fault branch, so the delay applies to each of them. Bytes the client
        // sends during this sleep are noticed by the check in ask.
        std::this_thread::sleep_for(std::chrono::milliseconds(m_o.replyDelayMs));
        if (f == "close-after-request") {
            finish();
            return;
        }
        if (f == "silent") {
            awaitClose(false);
            finish();
            return;
        }
        // "received" is not in the log line yet, so anything the client still sends is named
        // unasked-data by awaitClose.
        if (f == "verdict-first") {
            sendVerdict(ok);
            awaitClose(true);
            finish();
            return;
        }
        // These codes go out before the proper ask. If the client answers them with data, ask
        // finds it waiting if it has already arrived, or receiveFile sees it from its arrival
        // time.
        static const std::map<std::string, std::uint8_t> early = {
            {"code-13", 0x13}, {"code-14", 0x14}, {"code-00", 0x00}, {"code-ff", 0xFF}};
        if (auto it = early.find(f); it != early.end())
            reply({it->second});
        if (f == "other-send-code")
            reply({otherAsk});

        // Both codes are handed to one reply call, which encodes them into one buffer and sends
        // that with a single send.
        ask(f == "two-in-one" ? std::initializer_list<std::uint8_t>{0x14, askCode}
                              : std::initializer_list<std::uint8_t>{askCode});
        Outcome got1 = receiveFile(*req, bad);
        if (got1 == Outcome::Complete && f == "ask-twice") {
            // Must be kept before the second receiveFile, which removes sha256 from the line at
            // its start. The comparison rests on these hashes, so it needs hashing switched on.
            const QString first = m_line["sha256"].toString();
            // Surplus of the first copy is named here as extra-data. The check only peeks, so the
            // same bytes are still waiting when ask looks, and are named unasked-data as well.
            checkSurplus();
            discardTemp();
            ask({askCode});
            got1 = receiveFile(*req, bad);
            if (got1 == Outcome::Complete && m_line["sha256"].toString() != first)
                m_faults.append("second-copy-differs");
        }
        if (got1 != Outcome::Complete) {
            discardTemp();
            finish();
            return;
        }
        checkSurplus();
        if (f == "no-verdict") {
            discardTemp();
            awaitClose(false);
            finish();
            return;
        }
        if (f == "close-near-end") {
            discardTemp();
            finish();
            return;
        }
        // Judged only now, after the data: the client gets its FAIL at the usual place in the
        // exchange, and the upload was received without a temporary file.
        if (!m_app && !m_nameSafe)
            m_faults.append("unsafe-name");
        // In strict mode any fault so far spoils the verdict. In lenient mode the ones in
        // kProtocolMistakes are passed over, but others, such as unsafe-name, still fail the
        // upload.
        bool judgedOk = true;
        for (const QString& fault : m_faults)
            if (!m_o.lenient || !kProtocolMistakes.count(fault))
                judgedOk = false;
        std::uint8_t verdict = judgedOk ? ok : bad;
        if (f == "fail")
            verdict = bad;
        if (f == "other-verdict")
            verdict = otherOk;
        // The file is kept only when the verdict about to be sent is the OK of its own kind, so
        // fail and other-verdict store nothing. Storing comes before sending because a failed
        // store must still turn the answer into FAIL.
        if (verdict == ok && !store()) {
            m_faults.append("cannot-store");
            verdict = bad;
        }
        // After a successful store there is no descriptor left and this does nothing; otherwise it
        // removes the received data.
        discardTemp();
        sendVerdict(verdict);
        if (f != "close-after-verdict")
            awaitClose(true);
        finish();
    }

private:
    // Complete: all announced bytes were read. Gone: the client closed, failed or fell silent.
    // Stopped: a fault mode ended the transfer on purpose. Only Complete goes on to a verdict in
    // serve.
    enum class Outcome { Complete, Gone, Stopped };

    static QString hex(std::uint8_t code) { return QString::asprintf("0x%02X", code); }

    // Names each fault once, however often it is noticed, for instance on each read in awaitClose.
    void fault(const char* name)
    {
        if (!m_faults.contains(QLatin1String(name)))
            m_faults.append(QLatin1String(name));
    }

    void checkFiller(const std::array<std::uint8_t, UpdateRequest::kSize>& raw, const UpdateRequest& req)
    {
        const auto notFiller = [](std::uint8_t b) { return b != FILLER; };
        // For a picture the check skips the name and the one byte after it: with a 3-byte name,
        // offsets 0 to 3 of the field are passed over and filler is expected from offset 4. An
        // application has no name, so its whole field must be filler.
        const auto* nameField = raw.data() + UpdateRequest::kNameOffset;
        if (std::any_of(raw.data() + 1, raw.data() + UpdateRequest::kLengthOffset, notFiller))
            fault("bad-filler");
        if (m_app) {
            if (std::any_of(nameField, nameField + UpdateRequest::kNameField, notFiller))
                fault("app-name");
        } else if (std::any_of(nameField + req.name.size() + 1, nameField + UpdateRequest::kNameField, notFiller)) {
            fault("bad-filler");
        }
    }

    // m_fileName is set only for a name that passed safeFileName. openTemp and serve both test
    // m_nameSafe, so a refused name never becomes part of a path.
    void takeName(const std::string& bytes)
    {
        const std::optional<QString> decoded = decodeName(bytes);
        m_line["name"] = readableName(bytes, decoded);
        m_line["name_hex"] = QString::fromLatin1(QByteArray(bytes.data(), qsizetype(bytes.size())).toHex());
        m_nameSafe = decoded && safeFileName(*decoded);
        if (m_nameSafe)
            m_fileName = decoded->toStdString();
    }

    // Waits for the client within the idle bound (none when `bounded` is
    // false), then reads like recv and tells when the bytes arrived.
    // >0 bytes, 0 the client closed, -1 gone (error or idle).
    ssize_t readSome(void* buf, std::size_t n, bool bounded, Arrival* at = nullptr, int flags = 0)
    {
        pollfd pfd{m_fd, POLLIN, 0};
        // A poll timeout of -1 waits for ever; it is used for unbounded calls and for
        // --idle-timeout 0. The limit starts afresh with each call, so it measures silence and not
        // the length of the whole upload.
        const int timeout = bounded && m_o.idleTimeoutS > 0 ? m_o.idleTimeoutS * 1000 : -1;
        int ready = 0;
        while ((ready = ::poll(&pfd, 1, timeout)) < 0 && errno == EINTR) {}
        if (ready == 0) {
            fault("idle-timeout");
            return -1;
        }
        std::optional<double> stamp;
        const ssize_t r = recvStamped(m_fd, buf, n, flags, &stamp);
        // Both clocks are read right after the receive, so their difference gives the offset as it
        // stood then. Without a kernel stamp the read time is used, which can only be later than
        // the arrival.
        if (at) {
            const double real = realtimeMs();
            *at = Arrival{stamp.value_or(real), real - clockMs(CLOCK_MONOTONIC), stamp.has_value()};
        }
        return r;
    }

    // Whether anything from the client waits unread, without waiting for it.
    bool pending()
    {
        // Peeking leaves the byte in the queue for the next real read. A closed connection yields
        // 0 and counts as nothing pending.
        char b;
        return ::recv(m_fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }

    // Encodes every code into one buffer. Normally that goes out in one piece; in split mode, or
    // for a verdict in split-verdict mode, it leaves byte by byte with delayMs between bytes and
    // none after the last.
    void reply(std::initializer_list<std::uint8_t> codes, bool verdict = false)
    {
        std::vector<std::uint8_t> bytes;
        for (std::uint8_t c : codes) {
            const auto r = UpdateReply{c, 0}.encode();
            bytes.insert(bytes.end(), r.begin(), r.end());
        }
        if (m_fault != "split" && !(verdict && m_fault == "split-verdict")) {
            sendAll(bytes.data(), bytes.size());
            return;
        }
        // Without this, TCP could hold back a single byte while an earlier one is unacknowledged
        // and send later ones together, which would undo the split.
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            sendAll(&bytes[i], 1);
            if (i + 1 < bytes.size())
                std::this_thread::sleep_for(std::chrono::milliseconds(m_o.delayMs));
        }
    }

    // Loops because send may take only part of the buffer. On an error it just returns; the caller
    // learns that the client has gone from its next read. MSG_NOSIGNAL turns a write to a closed
    // connection into an error instead of SIGPIPE.
    void sendAll(const std::uint8_t* p, std::size_t n)
    {
        while (n > 0) {
            const ssize_t r = ::send(m_fd, p, n, MSG_NOSIGNAL);
            if (r <= 0)
                return;
            p += r;
            n -= std::size_t(r);
        }
    }

    // Anything the client sent before this moment was sent unasked.
    void ask(std::initializer_list<std::uint8_t> codes)
    {
        if (pending())
            fault("unasked-data");
        // Taken before the reply leaves, on the same clock as the kernel stamps. Whatever answers
        // the ask must arrive later, so receiveFile can recognise a start byte that slipped in
        // between the check above and this moment.
        m_askedAt = realtimeMs();
        reply(codes);
    }

    void sendVerdict(std::uint8_t verdict)
    {
        reply({verdict}, true);
        m_line["verdict"] = hex(verdict);
        // From the request's arrival to the verdict: the upload as the register lived it.
        m_line["duration_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - m_requestAt).count();
    }

    // Prints only with --announce. A test can wait for these lines to act at a known point of the
    // upload.
    void announce(const char* event, std::uint64_t received)
    {
        if (m_o.announce)
            printLine({{"event", event}, {"address", QString::fromStdString(m_address)}, {"received", double(received)}});
    }

    // DATA_START, then exactly `length` bytes.
    Outcome receiveFile(const UpdateRequest& req, std::uint8_t failVerdict)
    {
        QCryptographicHash sha(QCryptographicHash::Sha256);
        const std::uint64_t length = req.length;
        // Half, rounded up: 5 bytes give 3, and 1 byte gives 1. For an empty file it is 0, so the
        // midway point is reached at once.
        const std::uint64_t midway = length - length / 2;
        // Far enough from the end that a client sending the rest still waits
        // for room when the FIN comes.
        const std::uint64_t nearEnd = midway;
        std::uint64_t received = 0;
        // The fields of an earlier copy are cleared, since ask-twice comes through here twice. The
        // presence of "received" also tells awaitClose that the file had been asked for.
        m_line["received"] = 0;
        m_line.remove("sha256");
        m_line.remove("pause_ms");
        m_line.remove("pause_from_arrivals");
        m_line.remove("stream_ms");
        openTemp();

        std::uint8_t start = 0;
        Arrival startAt;
        if (readSome(&start, 1, true, &startAt) != 1) {
            fault("short-data");
            return Outcome::Gone;
        }
        // Checked only with a kernel stamp. A substitute read time is always after the ask and
        // would prove nothing.
        if (startAt.stamped && startAt.ms < m_askedAt)
            fault("unasked-data");
        std::size_t carried = 0;
        if (start != DATA_START) {
            fault("missing-data-start");
            // The byte is kept as data so that the announced length can still be reached by a
            // client that left out the start byte. No pause is judged then, because there is no
            // start byte to measure from.
            m_buf[0] = start;   // then it is the first data byte
            carried = 1;
        }
        if (length == 0 && carried == 0 && !quietThroughPause(startAt))
            fault("short-pause");

        std::optional<Arrival> firstAt;
        bool halfClosed = false;
        Clock::time_point begin{};   // of the data: pacing counts from its first byte
        for (;;) {
            if (received + carried == 0 || received >= midway) {
                // The equality can be relied on because reads are cut off at midway. m_midwaySeen
                // is not reset for a second copy, so the event is printed at most once per
                // connection.
                if (received == midway && !m_midwaySeen) {
                    m_midwaySeen = true;
                    announce("midway", received);
                    if (m_fault == "close-mid-data") {
                        m_line["received"] = double(received);
                        return Outcome::Stopped;
                    }
                    if (m_fault == "verdict-mid-stream") {
                        m_line["received"] = double(received);
                        sendVerdict(failVerdict);
                        return Outcome::Stopped;
                    }
                }
            }
            if (m_fault == "close-near-end" && !halfClosed && received >= nearEnd && received < length) {
                ::shutdown(m_fd, SHUT_WR);
                halfClosed = true;
            }
            if (received >= length)
                break;
            // Read up to the next point where something happens, no further.
            std::uint64_t until = length;
            // With 100000 bytes announced, midway is 50000: the first read takes 1 byte, later
            // ones at most 49999 in all up to midway, and only then the rest. The buffer size
            // limits each read as well.
            if (received < midway)
                until = midway;
            else if (m_fault == "close-near-end" && received < nearEnd)
                until = nearEnd;
            std::size_t want = std::size_t(std::min<std::uint64_t>(m_buf.size() - carried, until - received - carried));
            if (m_readRate && received > 0) {
                // Small reads keep the rate even. The due time is counted from the first data
                // byte, not from the last read, so a late wake-up is made good: at 1000 bytes per
                // second, the read after 4096 bytes waits until 4.096 s after the beginning.
                want = std::min<std::size_t>(want, 4096);
                const double due = double(received) / double(*m_readRate);
                std::this_thread::sleep_until(begin + std::chrono::duration<double>(due));
            }
            ssize_t r = 0;
            // want is 0 when the carried byte alone reaches the next stop, as with a one-byte file
            // sent without its start byte. No read is made then, since it would wait for data that
            // is not needed.
            if (want > 0) {
                // The first data byte is read alone, for its arrival time.
                Arrival at;
                // One stamp covers a whole read, so a longer read could not tell when its first
                // byte came.
                const bool first = !firstAt && carried == 0 && start == DATA_START;
                r = readSome(m_buf.data() + carried, first ? 1 : want, true, first ? &at : nullptr);
                if (r <= 0) {
                    fault("short-data");
                    m_line["received"] = double(received + carried);
                    return Outcome::Gone;
                }
                if (first)
                    firstAt = at;
                if (begin == Clock::time_point{})
                    begin = Clock::now();
            }
            const std::size_t n = std::size_t(r) + carried;
            carried = 0;
            if (m_o.hash)
                sha.addData(QByteArrayView(reinterpret_cast<const char*>(m_buf.data()), qsizetype(n)));
            // A failed or short write only marks the store as failed. Receiving goes on to the
            // end, so the client sees a normal exchange and then a FAIL verdict with cannot-store.
            if (m_tempFd >= 0 && ::write(m_tempFd, m_buf.data(), n) != ssize_t(n))
                m_storeFailed = true;
            received += n;
        }
        announce("data-complete", received);
        if (firstAt) {
            const double pause = msBetween(startAt, *firstAt);
            // From the first data byte to the last: the stream alone.
            m_line["stream_ms"] = realtimeMs() - firstAt->ms;
            m_line["pause_ms"] = pause;
            // True only when both ends were stamped by the kernel; one read time is enough to make
            // the pause less exact.
            m_line["pause_from_arrivals"] = startAt.stamped && firstAt->stamped;
            if (pauseTooShort(pause))
                fault("short-pause");
        }
        m_line["received"] = double(received);
        if (m_o.hash)
            m_line["sha256"] = QString::fromLatin1(sha.result().toHex());
        return Outcome::Complete;
    }

    // An empty file has no first data byte to time: the register checks that
    // nothing at all comes within the pause instead.
    bool quietThroughPause(const Arrival& startAt)
    {
        // Recomputes the time left on each pass, so an interrupted poll just continues. With the
        // limit at 498 ms and 100 ms gone, 398 are left; adding 1 after cutting off the fraction
        // keeps the last poll from being a zero wait that would spin.
        for (;;) {
            const double left = startAt.ms + START_PAUSE_MS - kPauseToleranceMs - realtimeMs();
            if (left <= 0)
                return true;
            pollfd pfd{m_fd, POLLIN, 0};
            if (::poll(&pfd, 1, int(left) + 1) > 0)
                return !pending();   // a close within the pause is no byte
        }
    }

    // Bytes beyond the announced length that are already here.
    void checkSurplus()
    {
        if (pending())
            fault("extra-data");
    }

    // Starts each copy with a fresh file. Without a store, or with a refused picture name, it
    // opens nothing and the data is only counted and hashed. A failure is remembered in
    // m_storeFailed and has no effect until store is called.
    void openTemp()
    {
        discardTemp();
        if (m_o.store.empty() || (!m_app && !m_nameSafe))
            return;
        m_dir = m_o.store + "/" + m_address + (m_app ? "/app" : "/pictures");
        m_storeFailed = !makeDirs(m_dir) || (m_tempFd = createTemp(m_dir, m_tempPath)) < 0;
    }

    // May be called at any time and more than once; the descriptor being -1 marks that there is
    // nothing to remove.
    void discardTemp()
    {
        if (m_tempFd >= 0) {
            ::close(m_tempFd);
            ::unlink(m_tempPath.c_str());
            forgetTemp(m_tempPath);
        }
        m_tempFd = -1;
    }

    // Keeps the file under its final name; true when there is no store.
    bool store()
    {
        if (m_o.store.empty())
            return true;
        if (m_tempFd < 0 || m_storeFailed)
            return false;
        const std::string final = m_dir + "/" + (m_app ? std::string("qaldren") : m_fileName);
        // The order gives the "complete or not at all" rule: mode and contents are settled and
        // flushed to disk first, and the rename then puts the finished file in place in one step,
        // replacing an earlier one of that name. A failure at any step skips the rest.
        const bool ok = ::fchmod(m_tempFd, 0644) == 0 && ::fsync(m_tempFd) == 0
            && ::rename(m_tempPath.c_str(), final.c_str()) == 0;
        ::close(m_tempFd);
        m_tempFd = -1;
        if (!ok)
            ::unlink(m_tempPath.c_str());
        // Comes after the rename or unlink, so a stop by signal knows the temporary file for as
        // long as it exists.
        forgetTemp(m_tempPath);
        if (ok)
            m_line["stored"] = QString::fromUtf8(final.c_str());
        return ok;
    }

    // Until the client closes. Whatever it still sends is unasked or extra.
    void awaitClose(bool bounded)
    {
        char sink[4096];
        ssize_t r;
        // Ends on a close, an error or, when bounded, the idle limit, which readSome names as a
        // fault. Faults found here appear in the log line but no longer change the verdict, which
        // serve settled earlier.
        while ((r = readSome(sink, sizeof sink, bounded)) > 0)
            fault(m_line.contains("received") ? "extra-data" : "unasked-data");
    }

    void finish()
    {
        // sendVerdict has already set the duration if a verdict went out. Otherwise the time up to
        // now is logged, provided the request could be read.
        if (!m_line.contains("duration_ms") && m_requestAt != Clock::time_point{})
            m_line["duration_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - m_requestAt).count();
        if (!m_line.contains("received"))
            m_line["received"] = 0;
        m_line["faults"] = QJsonArray::fromStringList(m_faults);
        printLine(m_line);
    }

    int m_fd;
    std::string m_address;
    const Options& m_o;
    const std::string m_fault;
    const std::optional<long> m_readRate;
    std::vector<std::uint8_t> m_buf;
    QJsonObject m_line;
    QStringList m_faults;
    Clock::time_point m_requestAt{};
    // Wall clock time in ms of the latest ask, for comparison with kernel stamps.
    double m_askedAt = 0;
    bool m_app = true;
    // Stays false for an application, whose stored name is fixed; it matters only together with
    // m_app being false.
    bool m_nameSafe = false;
    bool m_midwaySeen = false;
    std::string m_fileName;
    std::string m_dir;
    std::string m_tempPath;
    int m_tempFd = -1;
    bool m_storeFailed = false;
};

// Connections under way, so that --connections can let the last ones end.
std::mutex g_activeMutex;
std::condition_variable g_activeCv;
// Raised by the accepting thread before a connection's thread starts and lowered when that thread
// is done. Guarded by g_activeMutex.
int g_active = 0;

void serveConnection(int fd, std::string address, const Options& o)
{
    Connection(fd, address, o).serve();
    ::close(fd);
    // The lock is held while notifying, so main cannot see zero and end the process before the
    // socket is closed and the log line written.
    std::lock_guard lock(g_activeMutex);
    --g_active;
    g_activeCv.notify_all();
}

void setInt(int fd, int level, int name, int value)
{
    ::setsockopt(fd, level, name, &value, sizeof value);
}

void startConnection(int fd, const std::string& address, const Options& o)
{
    setInt(fd, SOL_SOCKET, SO_TIMESTAMPNS, 1);
    // A dead link is noticed as the tool notices it: within about 45 s.
    setInt(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    setInt(fd, IPPROTO_TCP, TCP_KEEPIDLE, 15);
    setInt(fd, IPPROTO_TCP, TCP_KEEPINTVL, 5);
    setInt(fd, IPPROTO_TCP, TCP_KEEPCNT, 6);
    // Keepalive watches a quiet link; this bounds how long sent data may stay unacknowledged, here
    // 30 s, before the connection is given up.
    setInt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, 30000);
    {
        // Counted here and not in the new thread: otherwise main could find zero and exit while
        // the thread was still about to start.
        std::lock_guard lock(g_activeMutex);
        ++g_active;
    }
    try {
        std::thread(serveConnection, fd, address, std::cref(o)).detach();
    } catch (const std::system_error&) {
        // When no thread can be started the client still gets its log line, with the fault "busy",
        // and the connection is closed. No notification is needed, because the only waiter is
        // main, the very thread running this.
        printLine({{"event", "upload"}, {"address", QString::fromStdString(address)}, {"received", 0},
                   {"faults", QJsonArray{"busy"}}});
        ::close(fd);
        std::lock_guard lock(g_activeMutex);
        --g_active;
    }
}

// accept(2) errors that concern one connection only, or a shortage that
// passes: service goes on.
bool passingAcceptError(int e)
{
    // The listeners do not block, so EAGAIN appears when a waiting client has gone between poll
    // and accept. The network errors belong to the single connection that was being accepted.
    // Anything not listed, such as a bad descriptor, would come back for ever and makes main give
    // up.
    switch (e) {
    case EAGAIN: case EINTR: case ECONNABORTED: case EPROTO: case ENETDOWN: case ENOPROTOOPT:
    case EHOSTDOWN: case ENONET: case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH: case EPERM:
    case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM:
        return true;
    default:
        return false;
    }
}

bool shortage(int e)
{
    // These leave the connection in the queue, so poll reports it again at once. Main must pause
    // for them, while after the other passing errors it can go straight back to poll.
    return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

// The kernel stamps arrivals only while some socket asks for it, and turns
// that on a little later than asked. The listeners ask for as long as they
// live; this waits until the stamps really come, so that the first client's
// 0x22 is not timed by when it was read.
bool awaitKernelStamps(int listenFd)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&sa), &len);
    // Each attempt connects to the simulator's own listener, sends one byte and looks for a stamp
    // on it. main does this before it prints the listening lines, and accepts the test connection
    // here, so it neither counts towards --connections nor produces an upload line. After 200
    // attempts without a stamp it gives up and main only prints a note.
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool stamped = false;
        if (c >= 0 && ::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
            pollfd pfd{listenFd, POLLIN, 0};
            const int s = ::poll(&pfd, 1, 1000) > 0 ? ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
            const char b = 0;
            if (s >= 0 && ::send(c, &b, 1, MSG_NOSIGNAL) == 1) {
                char in;
                std::optional<double> stamp;
                pollfd in_{s, POLLIN, 0};
                stamped = ::poll(&in_, 1, 1000) > 0 && recvStamped(s, &in, 1, 0, &stamp) == 1 && stamp;
            }
            if (s >= 0)
                ::close(s);
        }
        if (c >= 0)
            ::close(c);
        if (stamped)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// SIGTERM, SIGINT, SIGHUP and SIGQUIT are taken by this thread alone: it
// removes the temporary files, then ends the process by the same signal.
void signalWatcher(sigset_t set)
{
    // Works only because main blocks these signals before any thread starts; sigwait then collects
    // them here, in ordinary code that may take a mutex, which a signal handler must not do.
    int sig = 0;
    while (::sigwait(&set, &sig) != 0) {}
    removeTemps();   // the log needs no flush: printLine flushes each line
    ::signal(sig, SIG_DFL);
    // The signal is still blocked in this thread, so it must be unblocked before raise can end the
    // process. Dying by the signal itself lets the parent see the true cause; the exit below is a
    // fallback, giving for example 143 (128 + 15) for SIGTERM.
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

} // namespace

int main(int argc, char** argv)
{
    // Must outlive the connection threads, which refer to it. Once serving has begun, main ends
    // only through _exit, so it is never destroyed under them.
    const Options o = parse(argc, argv);

    ::signal(SIGPIPE, SIG_IGN);
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaddset(&stops, s);
    ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);   // every later thread inherits it
    std::thread(signalWatcher, stops).detach();

    // Bind every address before serving any: all or nothing.
    std::vector<std::pair<int, std::string>> listeners;
    for (const std::string& a : o.addresses) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(o.port);
        int fd = -1;
        const int one = 1;
        // The chain stops at the first failing step, and fd stays -1 if there is no socket yet.
        // The listener is non-blocking so that accept cannot hang when a client has vanished after
        // poll reported it.
        const bool ok = ::inet_pton(AF_INET, a.c_str(), &sa.sin_addr) == 1
            && (fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) >= 0
            && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0
            && ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one) == 0
            && ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd, 64) == 0;
        if (!ok) {
            const std::string why = errno ? std::strerror(errno) : "not an IPv4 address";
            std::fprintf(stderr, "qaldren-register: cannot listen on %s port %u: %s\n", a.c_str(), o.port, why.c_str());
            if (fd >= 0)
                ::close(fd);
            for (auto& l : listeners)
                ::close(l.first);
            return 2;
        }
        listeners.emplace_back(fd, a);
    }
    if (!awaitKernelStamps(listeners.front().first))
        std::fprintf(stderr, "qaldren-register: the kernel gives no arrival times; pauses are timed by reading\n");
    for (auto& [fd, address] : listeners) {
        // Asks the socket for its port, because with --port 0 the system chose one, and for each
        // address separately. Clients learn it from this line.
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        printLine({{"event", "listening"}, {"address", QString::fromStdString(address)}, {"port", ntohs(sa.sin_port)}});
    }

    std::vector<pollfd> polls;
    for (auto& l : listeners)
        polls.push_back({l.first, POLLIN, 0});
    long accepted = 0;
    int backoffMs = 0;
    while (o.connections < 0 || accepted < o.connections) {
        if (::poll(polls.data(), polls.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            die(std::string("cannot wait for connections: ") + std::strerror(errno));
        }
        // The limit is tested again here because one poll may report several listeners: with one
        // connection left to accept and three ready, only the first is taken.
        for (std::size_t i = 0; i < polls.size() && (o.connections < 0 || accepted < o.connections); ++i) {
            if (!polls[i].revents)
                continue;
            const std::string& address = listeners[i].second;
            const int fd = ::accept4(polls[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                if (backoffMs > 0)
                    std::fprintf(stderr, "qaldren-register: accepting again\n");
                backoffMs = 0;
                // Counts accepted connections, including those that then fail to get a thread, so
                // --connections is reached in any case.
                ++accepted;
                startConnection(fd, address, o);
                continue;
            }
            const int e = errno;
            if (!passingAcceptError(e))
                die("cannot accept connections on " + address + ": " + std::strerror(e));
            if (shortage(e)) {
                // The connection waits in the backlog until a descriptor is free.
                if (backoffMs == 0)
                    std::fprintf(stderr, "qaldren-register: cannot accept on %s: %s; trying again\n", address.c_str(),
                                 std::strerror(e));
                // Doubles from 10 ms to a ceiling of 1000: 10, 20, 40 and so on to 640, then 1000.
                // The next successful accept sets it back to 0. The sleep holds up accepting at
                // every address, while uploads under way go on in their own threads and free
                // descriptors.
                backoffMs = std::clamp(backoffMs * 2, 10, 1000);
                std::this_thread::sleep_for(std::chrono::milliseconds(backoffMs));
            }
        }
    }
    // New clients are refused from here on; those already accepted are served to the end before
    // the process exits with 0.
    for (auto& l : listeners)
        ::close(l.first);
    std::unique_lock lock(g_activeMutex);
    g_activeCv.wait(lock, [] { return g_active == 0; });
    std::fflush(stdout);
    ::_exit(0);
}
