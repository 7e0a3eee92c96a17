// qaldren-register: plays a QALDREN register's update service, for tests,
// training and trying the tool without a register. See --help.
#include "UpdateProtocol.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* kUsage = R"(usage: qaldren-register [options]

Plays the update service of QALDREN registers on TCP. For every connection it
reads the 28-byte request, asks for the file, checks the start byte 0x22 and
the pause of at least 500 ms before the data, reads exactly the announced
length, stores the file and sends the verdict. One connection is served at a
time per address. For each connection one line of JSON goes to standard
output; a line {"event":"listening",...} per address says it is ready.

options:
  --listen ADDR      listen on ADDR (repeatable; default 127.0.0.1)
  --registers        listen as registers 1 to 32, at 192.168.0.11 to .42
                     (use inside a private network, see tools/shop-net)
  --port N           TCP port (default 2001; 0 lets the system choose)
  --store DIR        keep received files in DIR/<address>/: the application as
                     "qaldren", a picture under its own name. Unsafe picture
                     names (separators, ".", "..") are never stored. Files
                     appear complete or not at all.
  --fault MODE       misbehave in one way (default: none):
      fail               FAIL verdict after a correct upload
      verdict-first      OK verdict right after the request, without asking
      other-verdict      after the data, the verdict of the other kind
      other-send-code    first ask with the other kind's code, then its own
      ask-twice          ask for the file, take it, ask again, take it again
      code-13 code-14 code-00 code-ff
                         send that code before asking
      split              send each reply one byte at a time (see --delay-ms)
      two-in-one         send 0x14 and the send code in one segment
      close-after-request   close as soon as the request is read
      close-mid-data     close after half of the data
      close-after-verdict   close right after the verdict (default: wait for
                         the tool to close)
      silent             read the request and never answer
      slow-read          read the data slowly (see --read-rate)
  --delay-ms N       pause between the bytes of a split reply (default 200)
  --reply-delay-ms N think N ms after the request before the first reply
                     (default 0), as a busy register does
  --read-rate N      bytes per second for slow-read (default 1048576)
  --no-hash          count the data but do not hash it (for benchmarks, where
                     hashing would make the register the bottleneck)
  --connections N    exit after N connections in all (default: never)
  --help             this text

exit status: 0 after --connections N, 2 for bad options or an address that
cannot be bound (nothing is started then).
)";

struct Options {
    std::vector<std::string> addresses;
    std::uint16_t port = UPDATE_PORT;
    std::string store;
    std::string fault = "none";
    int delayMs = 200;
    int replyDelayMs = 0;
    long readRate = 1 << 20;
    long connections = -1;
    bool hash = true;
};

const std::vector<std::string> kFaults = {
    "none", "fail", "verdict-first", "other-verdict", "other-send-code", "ask-twice", "code-13",
    "code-14", "code-00", "code-ff", "split", "two-in-one", "close-after-request", "close-mid-data",
    "close-after-verdict", "silent", "slow-read"};

[[noreturn]] void usageError(const std::string& why)
{
    std::fprintf(stderr, "qaldren-register: %s\n(see qaldren-register --help)\n", why.c_str());
    std::exit(2);
}

long number(const char* text, const char* option, long min, long max)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno || !*text || *end || v < min || v > max)
        usageError(std::string("bad number for ") + option + ": " + text);
    return v;
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                usageError(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--listen") {
            o.addresses.push_back(value());
        } else if (a == "--registers") {
            for (int n = 1; n <= 32; ++n)
                o.addresses.push_back("192.168.0." + std::to_string(n + 10));
        } else if (a == "--port") {
            o.port = std::uint16_t(number(value(), "--port", 0, 65535));
        } else if (a == "--store") {
            o.store = value();
        } else if (a == "--fault") {
            o.fault = value();
            if (std::find(kFaults.begin(), kFaults.end(), o.fault) == kFaults.end())
                usageError("unknown fault mode: " + o.fault);
        } else if (a == "--delay-ms") {
            o.delayMs = int(number(value(), "--delay-ms", 0, 60000));
        } else if (a == "--reply-delay-ms") {
            o.replyDelayMs = int(number(value(), "--reply-delay-ms", 0, 600000));
        } else if (a == "--read-rate") {
            o.readRate = number(value(), "--read-rate", 1, 1L << 40);
        } else if (a == "--no-hash") {
            o.hash = false;
        } else if (a == "--connections") {
            o.connections = number(value(), "--connections", 1, 1L << 40);
        } else {
            usageError("unknown option: " + a);
        }
    }
    if (o.addresses.empty())
        o.addresses.push_back("127.0.0.1");
    if (!o.store.empty()) {
        struct stat st{};
        if (::stat(o.store.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            usageError("--store needs an existing folder: " + o.store);
    }
    return o;
}

std::mutex g_outMutex;
std::mutex g_doneMutex;
std::condition_variable g_doneCv;
long g_served = 0;

void printLine(const QJsonObject& o)
{
    const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact);
    std::lock_guard lock(g_outMutex);
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

using Clock = std::chrono::steady_clock;

bool recvAll(int fd, std::uint8_t* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= std::size_t(r);
    }
    return true;
}

void sendAll(int fd, const std::uint8_t* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0)
            return;
        p += r;
        n -= std::size_t(r);
    }
}

double realtimeMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Reads like recv and gives the kernel's arrival time of what it read (the
// socket has SO_TIMESTAMPNS on), so that the pause after 0x22 is measured from
// arrivals, not from when this thread got round to reading.
ssize_t recvStamped(int fd, void* buf, std::size_t n, double* arrivedMs)
{
    iovec iov{buf, n};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t r = ::recvmsg(fd, &msg, 0);
    *arrivedMs = realtimeMs();
    for (cmsghdr* c = r > 0 ? CMSG_FIRSTHDR(&msg) : nullptr; c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec ts{};
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            *arrivedMs = double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
        }
    }
    return r;
}

// A picture name from the wire becomes a file name only when it cannot name
// anything outside the register's folder.
bool safeFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
        && name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

class Connection {
public:
    Connection(int fd, std::string address, const Options& o) : m_fd(fd), m_address(std::move(address)), m_o(o) {}

    void serve()
    {
        QJsonObject line{{"event", "upload"}, {"address", QString::fromStdString(m_address)}};
        std::array<std::uint8_t, UpdateRequest::kSize> raw{};
        const bool whole = recvAll(m_fd, raw.data(), raw.size());
        const auto req = whole ? UpdateRequest::decode(raw) : std::nullopt;
        if (!req) {
            m_faults.append(whole ? "bad-request" : "short-request");
            finish(line);
            return;
        }
        const auto requestAt = Clock::now();
        const bool app = req->kind == REQ_APP_UPGRADE;
        line["kind"] = app ? "app" : "picture";
        line["length"] = double(req->length);
        if (!app)
            line["name"] = QString::fromLocal8Bit(req->name.data(), qsizetype(req->name.size()));

        const std::uint8_t askCode = app ? RPL_SEND_APP : RPL_SEND_PICTURE;
        const std::uint8_t otherAsk = app ? RPL_SEND_PICTURE : RPL_SEND_APP;
        const std::uint8_t ok = app ? RPL_APP_OK : RPL_PICTURE_OK;
        const std::uint8_t bad = app ? RPL_APP_FAIL : RPL_PICTURE_FAIL;
        const std::uint8_t otherOk = app ? RPL_PICTURE_OK : RPL_APP_OK;
        const std::string& f = m_o.fault;

        std::this_thread::sleep_for(std::chrono::milliseconds(m_o.replyDelayMs));
        if (f == "close-after-request") {
            finish(line);
            return;
        }
        if (f == "silent") {
            char sink[256];
            while (::recv(m_fd, sink, sizeof sink, 0) > 0) {}
            finish(line);
            return;
        }
        if (f == "verdict-first") {
            reply({ok});
            line["verdict"] = hex(ok);
            awaitClose();
            finish(line);
            return;
        }
        static const std::map<std::string, std::uint8_t> early = {
            {"code-13", 0x13}, {"code-14", 0x14}, {"code-00", 0x00}, {"code-ff", 0xFF}};
        if (auto it = early.find(f); it != early.end())
            reply({it->second});
        if (f == "other-send-code")
            reply({otherAsk});

        if (f == "two-in-one")
            reply({0x14, askCode});
        else
            reply({askCode});
        bool complete = receiveFile(*req, line);
        if (complete && f == "ask-twice") {
            const QString first = line["sha256"].toString();
            reply({askCode});
            complete = receiveFile(*req, line);
            if (complete && line["sha256"].toString() != first)
                m_faults.append("second-copy-differs");
        }
        if (!complete) {
            finish(line);
            return;
        }
        std::uint8_t verdict = m_faults.isEmpty() && m_storedOk ? ok : bad;
        if (f == "fail")
            verdict = bad;
        if (f == "other-verdict")
            verdict = otherOk;
        reply({verdict});
        line["verdict"] = hex(verdict);
        // From the request's arrival to the verdict: the upload as the register lived it.
        line["duration_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - requestAt).count();
        if (f != "close-after-verdict")
            awaitClose();
        finish(line);
    }

private:
    static QString hex(std::uint8_t code) { return QString::asprintf("0x%02X", code); }

    void reply(std::initializer_list<std::uint8_t> codes)
    {
        std::vector<std::uint8_t> bytes;
        for (std::uint8_t c : codes) {
            const auto r = UpdateReply{c, 0}.encode();
            bytes.insert(bytes.end(), r.begin(), r.end());
        }
        if (m_o.fault != "split") {
            sendAll(m_fd, bytes.data(), bytes.size());
            return;
        }
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            sendAll(m_fd, &bytes[i], 1);
            if (i + 1 < bytes.size())
                std::this_thread::sleep_for(std::chrono::milliseconds(m_o.delayMs));
        }
    }

    // DATA_START, then exactly `length` bytes. False when the tool closed early.
    bool receiveFile(const UpdateRequest& req, QJsonObject& line)
    {
        QCryptographicHash sha(QCryptographicHash::Sha256);
        std::uint64_t received = 0;
        const std::uint64_t length = req.length;
        const std::uint64_t closeAt = m_o.fault == "close-mid-data" ? length / 2 : UINT64_MAX;
        std::string tmpPath;
        int out = openTemp(tmpPath);

        std::uint8_t start = 0;
        double t0 = 0;   // when the start byte arrived
        if (recvStamped(m_fd, &start, 1, &t0) != 1) {
            m_faults.append("short-data");
            line["received"] = 0;
            discard(out, tmpPath);
            return false;
        }
        double t1 = 0;   // when the first data byte arrived
        std::uint8_t buf[64 * 1024];
        std::size_t carried = 0;
        if (start != DATA_START) {
            m_faults.append("missing-data-start");
            buf[0] = start;   // then it is the first data byte
            carried = 1;
        }
        std::optional<double> pauseMs;
        const auto begin = Clock::now();
        while (received < length) {
            if (received >= closeAt) {
                line["received"] = double(received);
                discard(out, tmpPath);
                return false;
            }
            std::size_t want = std::size_t(std::min<std::uint64_t>(sizeof buf - carried, length - received - carried));
            if (m_o.fault == "slow-read") {
                want = std::min<std::size_t>(want, 4096);
                const double due = double(received) / double(m_o.readRate);
                const auto wake = begin + std::chrono::duration<double>(due);
                std::this_thread::sleep_until(wake);
            }
            ssize_t r = 0;
            if (want > 0) {
                // The first data byte is read alone, for its arrival time.
                r = pauseMs || start != DATA_START ? ::recv(m_fd, buf + carried, want, 0)
                                                   : recvStamped(m_fd, buf, 1, &t1);
                if (r <= 0) {
                    m_faults.append("short-data");
                    line["received"] = double(received + carried);
                    discard(out, tmpPath);
                    return false;
                }
            }
            if (!pauseMs && start == DATA_START)
                pauseMs = t1 - t0;
            const std::size_t n = std::size_t(r) + carried;
            carried = 0;
            if (m_o.hash)
                sha.addData(QByteArrayView(reinterpret_cast<const char*>(buf), qsizetype(n)));
            if (out >= 0 && ::write(out, buf, n) != ssize_t(n))
                discard(out, tmpPath);
            received += n;
        }
        if (pauseMs) {
            // From the first data byte to the last: the stream alone.
            line["stream_ms"] = realtimeMs() - t1;
            line["pause_ms"] = *pauseMs;
            if (*pauseMs < START_PAUSE_MS)
                m_faults.append("short-pause");
        }
        line["received"] = double(received);
        if (m_o.hash)
            line["sha256"] = QString::fromLatin1(sha.result().toHex());
        m_storedOk = commit(out, tmpPath, req, line);
        return true;
    }

    int openTemp(std::string& path)
    {
        if (m_o.store.empty())
            return -1;
        const std::string dir = m_o.store + "/" + m_address;
        ::mkdir(dir.c_str(), 0755);
        path = dir + "/.incoming-XXXXXX";
        const int fd = ::mkstemp(path.data());
        if (fd < 0)
            m_faults.append("cannot-store");
        return fd;
    }

    static void discard(int& fd, const std::string& path)
    {
        if (fd >= 0) {
            ::close(fd);
            ::unlink(path.c_str());
        }
        fd = -1;
    }

    bool commit(int fd, const std::string& tmpPath, const UpdateRequest& req, QJsonObject& line)
    {
        if (m_o.store.empty())
            return true;
        if (fd < 0)
            return false;
        const std::string name = req.kind == REQ_APP_UPGRADE ? std::string("qaldren") : req.name;
        if (!safeFileName(name))
            m_faults.append("unsafe-name");
        if (!m_faults.isEmpty()) {   // only what the register accepts is kept
            int f = fd;
            discard(f, tmpPath);
            return false;
        }
        const std::string final = m_o.store + "/" + m_address + "/" + name;
        const bool ok = ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0 && ::close(fd) == 0
            && ::rename(tmpPath.c_str(), final.c_str()) == 0;
        if (!ok) {
            ::unlink(tmpPath.c_str());
            m_faults.append("cannot-store");
            return false;
        }
        line["stored"] = QString::fromLocal8Bit(final.c_str());
        return true;
    }

    void awaitClose()
    {
        char sink[256];
        while (::recv(m_fd, sink, sizeof sink, 0) > 0) {}
    }

    void finish(QJsonObject& line)
    {
        line["faults"] = QJsonArray::fromStringList(m_faults);
        printLine(line);
    }

    int m_fd;
    std::string m_address;
    const Options& m_o;
    QStringList m_faults;
    bool m_storedOk = false;
};

void serveAddress(int listenFd, std::string address, const Options& o)
{
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;   // the listener was shut down
        }
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
        Connection(fd, address, o).serve();
        ::close(fd);
        std::lock_guard lock(g_doneMutex);
        ++g_served;
        g_doneCv.notify_all();
    }
}

} // namespace

int main(int argc, char** argv)
{
    const Options o = parse(argc, argv);

    // Bind every address before serving any: all or nothing.
    std::vector<std::pair<int, std::string>> listeners;
    for (const std::string& a : o.addresses) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(o.port);
        int fd = -1;
        const int one = 1;
        const bool ok = ::inet_pton(AF_INET, a.c_str(), &sa.sin_addr) == 1
            && (fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) >= 0
            && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0
            && ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd, 8) == 0;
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
    for (auto& [fd, address] : listeners) {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        printLine({{"event", "listening"}, {"address", QString::fromStdString(address)}, {"port", ntohs(sa.sin_port)}});
    }

    std::vector<std::thread> threads;
    for (auto& [fd, address] : listeners)
        threads.emplace_back(serveAddress, fd, address, std::cref(o));

    if (o.connections > 0) {
        std::unique_lock lock(g_doneMutex);
        g_doneCv.wait(lock, [&] { return g_served >= o.connections; });
        lock.unlock();
        for (auto& l : listeners)
            ::shutdown(l.first, SHUT_RDWR);   // wakes the accepting threads
    }
    for (auto& t : threads)
        t.join();
    for (auto& l : listeners)
        ::close(l.first);
    return 0;
}
