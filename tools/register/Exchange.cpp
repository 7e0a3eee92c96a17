/*
 * Plays the register's side of one upload over a client's socket and logs it as a single JSON
 * line. serve() drives it in order: read and decode the request, ask for the data, receive it,
 * send a verdict, wait for the client to close. The fault string chosen at construction bends or
 * cuts short this path at fixed points. Steps share the log line and the findings gathered so far,
 * and those findings decide whether the upload may be accepted. Once serve() is reading the
 * request, each way out of it passes through finish(), which prints the line.
 */
#include "Exchange.h"

#include "Log.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonArray>

#include <algorithm>
#include <array>
#include <map>
#include <thread>

#include <signal.h>

namespace {

// slow-read drawn by --fault-mix where no --read-rate was given.
constexpr long kMixSlowRate = 256000;

} // namespace

// The link keeps references to m_fault and m_findings, so it must be given the members, not the
// parameter, which has been moved from. The rate and the file are likewise set up from m_address
// because `address` is already emptied. Members are initialised in the order the class declares
// them, so that order matters here.
Exchange::Exchange(int fd, std::string address, std::string fault, const Options& o)
    : m_address(std::move(address)), m_o(o), m_fault(std::move(fault)), m_readRate(o.readRateFor(m_address)),
      m_link(fd, o, m_fault, m_findings), m_buf(64 * 1024), m_file(o.store, m_address)
{
    if (m_fault == "slow-read" && !m_readRate)
        m_readRate = kMixSlowRate;
}

void Exchange::serve()
{
    m_line = {{"event", "upload"}, {"address", QString::fromStdString(m_address)}};
    if (m_o.faultMix)
        m_line["fault"] = QString::fromStdString(m_fault);
    std::array<std::uint8_t, UpdateRequest::kSize> raw{};
    std::size_t got = 0;
    // A stream socket may hand over the request in pieces, so reading goes on until it is whole.
    // Stopping early leaves `got` below the size, which is logged as a short request; a full one
    // that won't decode is a bad request.
    while (got < raw.size()) {
        const ssize_t r = m_link.readSome(raw.data() + got, raw.size() - got, true);
        if (r <= 0)
            break;
        got += std::size_t(r);
    }
    const auto req = got == raw.size() ? UpdateRequest::decode(raw) : std::nullopt;
    if (!req) {
        m_findings.add(got == raw.size() ? Finding::BadRequest : Finding::ShortRequest);
        finish();
        return;
    }
    // Set only once the request decodes; until then it keeps its zero value, and finish() takes
    // that to mean there is no duration to log.
    m_requestAt = Clock::now();
    m_app = req->kind == REQ_APP_UPGRADE;
    judgeRequest(raw, *req, m_findings);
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
    if (f == "verdict-first") {
        sendVerdict(ok);
        awaitClose(true);
        finish();
        return;
    }
    static const std::map<std::string, std::uint8_t> early = {
        {"code-13", 0x13}, {"code-14", 0x14}, {"code-00", 0x00}, {"code-ff", 0xFF}};
    // These codes go out before ask() notes its time. A client that takes one as its cue to send
    // is therefore caught there, or by the arrival check in receiveFile().
    if (auto it = early.find(f); it != early.end())
        m_link.reply({it->second});
    if (f == "other-send-code")
        m_link.reply({otherAsk});

    ask(f == "two-in-one" ? std::initializer_list<std::uint8_t>{0x14, askCode}
                          : std::initializer_list<std::uint8_t>{askCode});
    Outcome got1 = receiveFile(*req, bad);
    if (got1 == Outcome::Complete && f == "ask-twice") {
        // Taken now because receiveFile() removes the old digest from the log line. With hashing
        // off both digests read as empty strings and compare equal, so no difference is reported.
        const QString first = m_line["sha256"].toString();
        checkSurplus();
        m_file.discard();
        ask({askCode});
        got1 = receiveFile(*req, bad);
        if (got1 == Outcome::Complete && m_line["sha256"].toString() != first)
            m_findings.add(Finding::SecondCopyDiffers);
    }
    if (got1 != Outcome::Complete) {
        m_file.discard();
        finish();
        return;
    }
    checkSurplus();
    if (f == "no-verdict") {
        m_file.discard();
        awaitClose(false);
        finish();
        return;
    }
    // For close-near-end the sending side was already shut during the transfer, and the rest of
    // the data was still read before coming here.
    if (f == "close-near-end" || f == "close-after-data") {
        m_file.discard();
        finish();
        return;
    }
    // Judged only after a complete transfer, yet before the verdict, so that an unusable name
    // counts in allowOk() below.
    if (!m_app && !m_fileName)
        m_findings.add(Finding::UnsafeName);
    // Only findings made up to this point can turn the verdict; what awaitClose() finds later is
    // logged but comes too late.
    std::uint8_t verdict = m_findings.allowOk(m_o.lenient) ? ok : bad;
    if (f == "fail")
        verdict = bad;
    if (f == "other-verdict")
        verdict = otherOk;
    // The file is stored before the client hears OK, so a storage failure can still become a
    // refusal. With a forced fail or other-verdict the test is false and nothing is kept.
    if (verdict == ok && !keepFile()) {
        m_findings.add(Finding::CannotStore);
        verdict = bad;
    }
    m_file.discard();
    sendVerdict(verdict);
    if (f != "close-after-verdict")
        awaitClose(true);
    finish();
}

void Exchange::takeName(const std::string& bytes)
{
    // Both the readable and the hex form are logged even for a refused name. m_fileName is set
    // only when the name decodes and is a safe file name, so its absence is what serve() tests.
    const std::optional<QString> decoded = decodeName(bytes);
    m_line["name"] = readableName(bytes, decoded);
    m_line["name_hex"] = QString::fromLatin1(QByteArray(bytes.data(), qsizetype(bytes.size())).toHex());
    if (decoded && safeFileName(*decoded))
        m_fileName = decoded->toStdString();
}

// Anything the client sent before this moment was sent unasked.
void Exchange::ask(std::initializer_list<std::uint8_t> codes)
{
    if (m_link.pending())
        m_findings.add(Finding::UnaskedData);
    // Taken before the reply leaves: taken after it, a quick client's answer could carry an
    // earlier stamp and look unasked. It is wall-clock time because the kernel's arrival stamps
    // are too.
    m_askedAt = realtimeMs();
    m_link.reply(codes);
}

void Exchange::sendVerdict(std::uint8_t verdict)
{
    // The duration is fixed here and finish() leaves it alone, so the wait for the client's close
    // is not counted.
    m_link.reply({verdict}, true);
    m_line["verdict"] = QString::asprintf("0x%02X", verdict);
    // From the request's arrival to the verdict: the upload as the register lived it.
    m_line["duration_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - m_requestAt).count();
}

void Exchange::announce(const char* event, std::uint64_t received)
{
    if (m_o.announce)
        printLine({{"event", event}, {"address", QString::fromStdString(m_address)}, {"received", double(received)}});
}

// DATA_START, then exactly `length` bytes.
Exchange::Outcome Exchange::receiveFile(const UpdateRequest& req, std::uint8_t failVerdict)
{
    QCryptographicHash sha(QCryptographicHash::Sha256);
    const std::uint64_t length = req.length;
    // Rounds up: length 5 gives 3, length 1 gives 1. For any file with data it is at least 1, so
    // the midway stop never comes before the first byte.
    const std::uint64_t midway = length - length / 2;
    // Far enough from the end that a client sending the rest still waits
    // for room when the FIN comes.
    const std::uint64_t nearEnd = midway;
    std::uint64_t received = 0;
    // Clears what an earlier pass left, as ask-twice runs this twice on one log line. The key's
    // presence also tells awaitClose() that the data phase has begun.
    m_line["received"] = 0;
    m_line.remove("sha256");
    m_line.remove("pause_ms");
    m_line.remove("pause_from_arrivals");
    m_line.remove("stream_ms");
    m_file.open(m_app, m_fileName);

    std::uint8_t start = 0;
    Arrival startAt;
    if (m_link.readSome(&start, 1, true, &startAt) != 1) {
        m_findings.add(Finding::ShortData);
        return Outcome::Gone;
    }
    // Catches a byte that slipped in after ask() looked for pending data but before it noted the
    // time. Without a kernel stamp only the read time is known, which proves nothing about this.
    if (startAt.stamped && startAt.ms < m_askedAt)
        m_findings.add(Finding::UnaskedData);
    std::size_t carried = 0;
    if (start != DATA_START) {
        m_findings.add(Finding::MissingDataStart);
        m_buf[0] = start;   // then it is the first data byte
        carried = 1;
    }
    // An empty file has no first data byte to time: the register checks that
    // nothing at all comes within the pause instead.
    if (length == 0 && carried == 0 && !m_link.quietUntil(startAt.ms + kShortestPauseMs))
        m_findings.add(Finding::ShortPause);

    // Under --fault-mix the log names the bytes of an upload cut short too.
    const auto cutShort = [&](std::uint64_t got) {
        // Callers return straight after this, since the digest is finished here. `got` must match
        // the bytes already hashed.
        m_line["received"] = double(got);
        if (m_o.faultMix && m_o.hash)
            m_line["sha256"] = QString::fromLatin1(sha.result().toHex());
    };
    std::optional<Arrival> firstAt;
    bool halfClosed = false;
    Clock::time_point begin{};   // of the data: pacing counts from its first byte
    for (;;) {
        if (received + carried == 0 || received >= midway) {
            // The reads below stop exactly at midway, so equality is enough. The flag keeps the
            // midway events to one per exchange, even when the file is asked for twice.
            if (received == midway && !m_midwaySeen) {
                m_midwaySeen = true;
                announce("midway", received);
                if (m_fault == "close-mid-data") {
                    cutShort(received);
                    return Outcome::Stopped;
                }
                if (m_fault == "pause-read")
                    std::this_thread::sleep_for(std::chrono::milliseconds(m_o.pauseMs));
                if (m_o.holdMidway) {
                    sigset_t release;
                    sigemptyset(&release);
                    sigaddset(&release, SIGUSR1);
                    int sig = 0;
                    // sigwait needs SIGUSR1 to be blocked beforehand; otherwise the signal's
                    // normal action would run instead of releasing this wait. A failed call is
                    // simply tried again.
                    while (::sigwait(&release, &sig) != 0) {}
                }
                if (m_fault == "verdict-mid-stream") {
                    cutShort(received);
                    sendVerdict(failVerdict);
                    return Outcome::Stopped;
                }
            }
        }
        if (m_fault == "close-near-end" && !halfClosed && received >= nearEnd && received < length) {
            m_link.halfClose();
            halfClosed = true;
        }
        if (received >= length)
            break;
        // Read up to the next point where something happens, no further.
        std::uint64_t until = length;
        if (received < midway)
            until = midway;
        else if (m_fault == "close-near-end" && received < nearEnd)
            until = nearEnd;
        // `until` is above `received` here and at most one byte is carried, so the subtraction
        // can't wrap. It can reach 0: with length 1 and no DATA_START, the carried byte is the
        // whole file and no read is made.
        std::size_t want = std::size_t(std::min<std::uint64_t>(m_buf.size() - carried, until - received - carried));
        if (m_readRate && received > 0) {
            want = std::min<std::size_t>(want, 4096);
            // Paced against the start of the data rather than the last read, so delays don't add
            // up. At 256000 bytes a second, 64000 bytes received means the next read waits until
            // 0.25 s after the start.
            const double due = double(received) / double(*m_readRate);
            std::this_thread::sleep_until(begin + std::chrono::duration<double>(due));
        }
        ssize_t r = 0;
        if (want > 0) {
            // The first data byte is read alone, for its arrival time.
            Arrival at;
            // Without a DATA_START there is no start time to measure from, so firstAt stays empty
            // and no pause is judged.
            const bool first = !firstAt && carried == 0 && start == DATA_START;
            r = m_link.readSome(m_buf.data() + carried, first ? 1 : want, true, first ? &at : nullptr);
            if (r <= 0) {
                m_findings.add(Finding::ShortData);
                // The carried byte has not been hashed yet, but it is counted in the logged total,
                // so it must go into the digest too.
                if (carried > 0 && m_o.hash)
                    sha.addData(QByteArrayView(reinterpret_cast<const char*>(m_buf.data()), qsizetype(carried)));
                cutShort(received + carried);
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
        m_file.write(m_buf.data(), n);
        received += n;
    }
    announce("data-complete", received);
    if (firstAt) {
        const double pause = msBetween(startAt, *firstAt);
        // From the first data byte to the last: the stream alone.
        m_line["stream_ms"] = realtimeMs() - firstAt->ms;
        m_line["pause_ms"] = pause;
        // False when either time is only a read time, which tells the log's reader that the pause
        // is less exact.
        m_line["pause_from_arrivals"] = startAt.stamped && firstAt->stamped;
        if (pauseTooShort(pause))
            m_findings.add(Finding::ShortPause);
    }
    m_line["received"] = double(received);
    if (m_o.hash)
        m_line["sha256"] = QString::fromLatin1(sha.result().toHex());
    return Outcome::Complete;
}

// Bytes beyond the announced length that are already here.
void Exchange::checkSurplus()
{
    // Looks without waiting, so surplus still on its way is missed here; awaitClose() reports it
    // if it runs afterwards.
    if (m_link.pending())
        m_findings.add(Finding::ExtraData);
}

// Keeps the file under its final name; true when there is no store.
bool Exchange::keepFile()
{
    std::string stored;
    const bool ok = m_file.keep(&stored);
    if (!stored.empty())
        m_line["stored"] = QString::fromUtf8(stored.c_str());
    return ok;
}

// Until the client closes. Whatever it still sends is unasked or extra.
void Exchange::awaitClose(bool bounded)
{
    char sink[4096];
    ssize_t r;
    // Ends on the client's close as well as on an error or idle timeout. With `bounded` false
    // there is no idle limit, so a client that never closes holds the exchange open.
    while ((r = m_link.readSome(sink, sizeof sink, bounded)) > 0)
        m_findings.add(m_line.contains("received") ? Finding::ExtraData : Finding::UnaskedData);
}

void Exchange::finish()
{
    // Fills in what an exchange cut short never set, so that `received` is in each line. The
    // findings are read last, after every step that can add one.
    if (!m_line.contains("duration_ms") && m_requestAt != Clock::time_point{})
        m_line["duration_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - m_requestAt).count();
    if (!m_line.contains("received"))
        m_line["received"] = 0;
    m_line["faults"] = QJsonArray::fromStringList(m_findings.names());
    printLine(m_line);
}
