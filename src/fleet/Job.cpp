/*
 * Drives one register's upload, or a bare connection check, as a state machine fed by timers and
 * socket notifiers. An upload passes through Connecting, AwaitAsk, Pause, Streaming, Draining and
 * AwaitVerdict to Done; the kernel's count of unacknowledged bytes, not what was handed over,
 * decides when the file has arrived. A failure before the register's ask may lead back to
 * connectNow(), a later one never does, so the file is not begun twice. Endings go through
 * finish(), which takes the figures, closes the socket and reports once. Many calls can end the
 * job inside themselves, so callers check the phase or a returned bool before going on.
 */
#include "Job.h"

#include "UpdateProtocol.h"
#include "net/TcpOptions.h"

#include <QDateTime>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// The request and DATA_START travel before the file on every connection.
constexpr std::uint64_t kBeforeFile = UpdateRequest::kSize + 1;
// The most asked of one send call; eight full chunks use up a turn's budget.
constexpr std::size_t kSendChunk = 1 << 20;
// At most this much per turn of the event loop, so that a register on a fast
// link cannot keep the others' events waiting.
constexpr std::uint64_t kTurnBudget = 8 << 20;
// Nothing wakes the event loop when data is acknowledged, so acknowledgements are polled: often
// for DATA_START, since each late look lengthens the pause, and less often for the file.
constexpr int kAckPollMs = 5;
constexpr int kProgressPollMs = 100;

} // namespace

// The timers are children of m_context and the handlers are bound to it, so neither outlives it.
Job::Job(int registerNumber, const JobPlan& plan)
    : m_register(registerNumber), m_address(QString::fromStdString(registerAddress(registerNumber))), m_plan(plan),
      m_deadline(new QTimer(&m_context)), m_pause(new QTimer(&m_context)), m_ticker(new QTimer(&m_context)),
      m_windowWait(new QTimer(&m_context))
{
    m_windowWait->setSingleShot(true);
    m_windowWait->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_windowWait, &QTimer::timeout, &m_context, [this] {
        if (m_phase == Phase::Streaming)
            pump();
    });
    m_deadline->setSingleShot(true);
    m_pause->setSingleShot(true);
    m_pause->setTimerType(Qt::PreciseTimer);
    // One timer serves three waits that never overlap, and the phase tells which ran out. A
    // connect timeout may be tried again; the other two are final.
    QObject::connect(m_deadline, &QTimer::timeout, &m_context, [this] {
        switch (m_phase) {
        case Phase::Connecting: failBeforeAsk(Reason::ConnectTimedOut, 0); break;
        case Phase::AwaitAsk: finish(Result::NoVerdict, Reason::NoAsk); break;
        case Phase::AwaitVerdict: finish(Result::NoVerdict, Reason::NoVerdictInTime); break;
        default: break;
        }
    });
    QObject::connect(m_pause, &QTimer::timeout, &m_context, [this] {
        // Never early, whatever the timer's precision.
        const qint64 left = START_PAUSE_MS - m_pauseClock.elapsed();
        // Fired at 499 ms of the 500, it sleeps 1 ms more instead of streaming.
        if (left > 0) {
            m_pause->start(int(left));
            return;
        }
        setPhase(Phase::Streaming);
        // Stream time starts here, so connecting and the pause are not part of it, and the stall
        // limit counts from the same moment.
        m_streamClock.start();
        m_sinceProgress.start();
        m_ticker->start(kProgressPollMs);
        pump();
    });
    QObject::connect(m_ticker, &QTimer::timeout, &m_context, [this] { tick(); });
}

// Notifiers are deleted at once here, as a deferred delete would need an event loop that may no
// longer run. No result is reported.
Job::~Job()
{
    closeSocket(false);
}

void Job::start()
{
    // Set once, not per try, so the job's seconds include failed tries and the pauses between
    // them.
    m_startedAtMs = double(QDateTime::currentMSecsSinceEpoch());
    m_clock.start();
    connectNow();
}

void Job::setPhase(Phase p)
{
    m_phase = p;
}

void Job::connectNow()
{
    // Counted before anything can fail, because failBeforeAsk() compares it with the allowed
    // retries. The fields reset below belong to a single connection and must not leak into the
    // next.
    ++m_tries;
    m_control.clear();
    m_handed = m_offset = 0;
    m_window = {};
    m_replyHalf = m_peerClosed = m_askedAgain = false;
    setPhase(Phase::Connecting);

    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        failBeforeAsk(Reason::ConnectFailed, errno);
        return;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(UPDATE_PORT);
    ::inet_pton(AF_INET, m_address.toLatin1().constData(), &a.sin_addr);
    m_deadline->start(m_plan.connectTimeoutMs);
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
        connected();
        return;
    }
    // A connect under way shows its outcome by the socket becoming writable; writable() picks it
    // up.
    if (errno != EINPROGRESS) {
        failBeforeAsk(Reason::ConnectFailed, errno);
        return;
    }
    setWriting(true);
}

// The length of the current timed wait, or -1 when no deadline runs, as while streaming or once
// there is a result.
int Job::waitBoundMs() const
{
    return m_result == Result::Pending && m_deadline->isActive() ? m_deadline->interval() : -1;
}

int Job::waitLeftMs() const
{
    return m_result == Result::Pending && m_deadline->isActive() ? m_deadline->remainingTime() : -1;
}

void Job::connected()
{
    m_deadline->stop();
    setWriting(false);
    // For a scan the accepted connection is the whole answer; no byte is sent.
    if (m_plan.kind == UploadKind::Scan) {
        finish(Result::Accepts, Reason::None);
        return;
    }
    tcp::boundDeadLink(m_fd);
    m_control.assign(m_plan.request.begin(), m_plan.request.end());
    // The phase, deadline and read notifier come before the send, because a failing send may close
    // the socket at once: lost() chooses by phase, and a notifier made afterwards would get a
    // descriptor of -1.
    setPhase(Phase::AwaitAsk);
    m_deadline->start(m_plan.verdictTimeoutMs);
    setReading(true);
    flushControl();
}

// The notifier is made on first use for the current m_fd. closeSocket() drops it, so the next try
// gets one for its own socket.
void Job::setReading(bool on)
{
    if (!m_readNote) {
        if (!on)
            return;
        m_readNote = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_readNote.get(), &QSocketNotifier::activated, &m_context, [this] { readable(); });
    }
    m_readNote->setEnabled(on);
}

void Job::setWriting(bool on)
{
    if (!m_writeNote) {
        if (!on)
            return;
        m_writeNote = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
        QObject::connect(m_writeNote.get(), &QSocketNotifier::activated, &m_context, [this] { writable(); });
    }
    m_writeNote->setEnabled(on);
}

void Job::writable()
{
    if (m_phase == Phase::Connecting) {
        // Writable means the connect is over, not that it worked; SO_ERROR holds the outcome, 0
        // for success.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0)
            failBeforeAsk(Reason::ConnectFailed, err);
        else
            connected();
        return;
    }
    // Control bytes go first: file data must not overtake a request or DATA_START still waiting.
    if (!flushControl())
        return;
    if (m_phase == Phase::Streaming)
        pump();
    else
        setWriting(false);
}

// Hands the request or DATA_START to the system. False when it has to wait
// for room (writable() goes on) or the connection was lost.
bool Job::flushControl()
{
    while (!m_control.empty()) {
        // MSG_NOSIGNAL turns a write to a broken connection into an EPIPE error instead of a
        // signal that would end the process. A partial send leaves the rest in m_control.
        const ssize_t n = ::send(m_fd, m_control.data(), m_control.size(), MSG_NOSIGNAL);
        if (n > 0) {
            m_handed += std::uint64_t(n);
            m_control.erase(0, std::size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            setWriting(true);
            return false;
        } else {
            sendFailed(errno);
            return false;
        }
    }
    return true;
}

void Job::readable()
{
    std::uint8_t buf[512];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n > 0) {
            // True means finish() has closed the socket, so reading on would use a descriptor of
            // -1.
            if (feed(buf, std::size_t(n)))
                return;
        } else if (n == 0) {
            peerClosed();
            return;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return;
        } else {
            lost(errno);
            return;
        }
    }
}

// Replies are two bytes; only the first carries meaning. True once the job is done.
bool Job::feed(const std::uint8_t* bytes, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        // m_replyHalf outlives the call, so a reply split over two reads stays in step: of 0x11
        // 0x00 0x15, the first and third are codes, and the next byte to arrive is skipped.
        const bool code = !m_replyHalf;
        m_replyHalf = !m_replyHalf;
        if (code) {
            reply(bytes[i]);
            if (m_phase == Phase::Done)
                return true;
        }
    }
    return false;
}

void Job::reply(std::uint8_t code)
{
    const bool app = m_plan.kind == UploadKind::App;
    switch (actionOf(code)) {
    case ReplyAction::SendApp:
    case ReplyAction::SendPicture:
        if (code != (app ? RPL_SEND_APP : RPL_SEND_PICTURE))
            return;   // the other kind's ask: nothing of ours to send
        // Only the first ask starts the stream. A repeat during the pause or the stream is just
        // noted, and tick() settles it after delivery unless a verdict comes first.
        if (m_phase == Phase::AwaitAsk) {
            beginStream();
            return;
        }
        // A second ask never gets the file a second time: the first copy may
        // already be on its way into the register's flash.
        m_askedAgain = true;
        if (m_phase == Phase::AwaitVerdict)
            finish(Result::VerdictUnknown, Reason::AskedAgain);
        return;
    case ReplyAction::Verdict:
        m_verdict = code;
        {
            // A verdict is taken in whatever phase it arrives. Delivery is asked of the socket
            // now, since the last acknowledgement may be in before tick() has noticed it.
            const auto [result, reason] = verdictOutcome(m_plan.kind, code, wholeFileDelivered());
            finish(result, reason);
        }
        return;
    case ReplyAction::None:
        return;   // 0x13, 0x14 and unknown codes change nothing
    }
}

void Job::beginStream()
{
    m_deadline->stop();
    // Appended behind any request bytes still unsent, so the order on the wire holds.
    m_control.push_back(char(DATA_START));
    // Set before the send: from here a lost connection counts as mid-stream and is not tried
    // again.
    setPhase(Phase::Pause);
    m_pauseArmed = false;
    flushControl();
    // The send may already have ended the job; the ticker must not start again then.
    if (m_phase == Phase::Pause)
        m_ticker->start(kAckPollMs);
}

void Job::pump()
{
    std::uint64_t budget = kTurnBudget;
    while (m_offset < m_plan.length && budget > 0) {
        // A copy for the call to move; m_offset advances by the returned count alone.
        off_t at = off_t(m_offset);
        std::size_t want = std::size_t(std::min<std::uint64_t>(m_plan.length - m_offset, kSendChunk));
        // Never more than the register's open window (see tcp::WindowGate).
        const long allowed = m_window.allow(m_fd, long(want));
        if (allowed <= 0) {
            // The socket may well have room while the register's window is shut, and an enabled
            // notifier would then fire without pause. m_windowWait calls pump() again instead.
            setWriting(false);
            m_windowWait->start(m_window.waitMs());
            return;
        }
        want = std::size_t(allowed);
        const long n = tcp::sendFileQuietly(m_fd, m_plan.fileFd, &at, want);
        if (n > 0) {
            m_offset += std::uint64_t(n);
            m_handed += std::uint64_t(n);
            m_window.handed(long(n));
            // Capped so that the unsigned budget stops at 0 and cannot wrap round.
            budget -= std::min<std::uint64_t>(budget, std::uint64_t(n));
        } else if (n == 0) {
            finish(Result::LinkLost, Reason::FileUnreadable, 0);   // the file became shorter
            return;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            setWriting(true);
            return;
        } else if (errno == EIO) {
            // EIO is put down to reading the file, not to the connection, so the operator is
            // pointed at the file.
            finish(Result::LinkLost, Reason::FileUnreadable, EIO);
            return;
        } else {
            sendFailed(errno);
            return;
        }
    }
    if (m_offset < m_plan.length) {
        setWriting(true);   // budget used up: more on the next turn
        return;
    }
    setWriting(false);
    // Everything is with the kernel, but not yet acknowledged; tick() watches the rest. An empty
    // file comes straight here and counts as delivered at the next tick.
    setPhase(Phase::Draining);
}

// Runs every 5 ms until DATA_START is acknowledged and every 100 ms during the stream, doing what
// no socket event announces: spotting acknowledgements, stalls and, after a FIN, resets.
void Job::tick()
{
    if (m_fd < 0)
        return;
    if (!m_readNote || !m_readNote->isEnabled()) {
        // After the register's FIN nothing wakes us for a reset: look.
        int err = 0;
        socklen_t len = sizeof err;
        // Reading SO_ERROR also clears it, so the value has to be passed on here.
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err != 0) {
            lost(err);
            return;
        }
    }
    if (m_phase == Phase::Pause) {
        // The pause counts from DATA_START's arrival at the register, known
        // by its acknowledgement, so that a queue on the way cannot shorten it.
        if (!m_pauseArmed && m_control.empty() && unacknowledged() == 0) {
            m_pauseArmed = true;
            m_ticker->stop();
            m_pauseClock.start();
            m_pause->start(START_PAUSE_MS);
        }
        return;
    }
    if (m_phase != Phase::Streaming && m_phase != Phase::Draining)
        return;
    const std::uint64_t delivered = bytesDelivered();
    // Handing over and acknowledgement both count as progress. Neither figure shrinks during a
    // connection, so any movement changes the sum: 4096 handed with 1024 delivered gives 5120, and
    // 1024 more delivered gives 6144.
    const std::uint64_t mark = m_offset + delivered;
    if (mark != m_progressMark) {
        m_progressMark = mark;
        m_sinceProgress.restart();
    } else if (m_sinceProgress.elapsed() >= m_plan.stallTimeoutMs) {
        finish(Result::LinkLost, Reason::Stalled);
        return;
    }
    if (m_phase == Phase::Draining && delivered == m_plan.length) {
        // Fixed at delivery, so waiting for the verdict does not lower the measured speed.
        m_streamSeconds = double(m_streamClock.elapsed()) / 1000.0;
        // After the register's FIN no verdict can follow, so waiting for one would merely use up
        // the timeout.
        if (m_peerClosed) {
            finish(Result::VerdictUnknown, Reason::ClosedAfterFile);
        } else if (m_askedAgain) {
            finish(Result::VerdictUnknown, Reason::AskedAgain);
        } else {
            m_ticker->stop();
            setPhase(Phase::AwaitVerdict);
            m_deadline->start(m_plan.verdictTimeoutMs);
        }
    }
}

void Job::peerClosed()
{
    m_peerClosed = true;
    // At end of stream the socket stays readable for good, and the notifier would fire endlessly.
    setReading(false);
    switch (m_phase) {
    case Phase::AwaitAsk:
        failBeforeAsk(Reason::ClosedBeforeAsk, 0);
        break;
    case Phase::AwaitVerdict:
        finish(Result::VerdictUnknown, Reason::ClosedAfterFile);
        break;
    default:
        // A FIN mid-stream only says the register will send nothing more; it
        // may still read the rest (tick() decides once the file is delivered).
        if (m_phase == Phase::Pause && !m_ticker->isActive())
            m_ticker->start(kAckPollMs);
        break;
    }
}

// A send failed. A verdict the register sent just before it reset the
// connection may still wait in the receive queue: it decides first.
void Job::sendFailed(int error)
{
    std::uint8_t buf[512];
    ssize_t n;
    // The error came in as an argument because recv() overwrites errno. Feeding these bytes may
    // end the job, and then the send error no longer matters.
    while ((n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
        if (feed(buf, std::size_t(n)))
            return;
    }
    lost(error);
}

void Job::lost(int error)
{
    switch (m_phase) {
    case Phase::Connecting:
        failBeforeAsk(Reason::ConnectFailed, error);
        break;
    case Phase::AwaitAsk:
        failBeforeAsk(Reason::LostBeforeAsk, error);
        break;
    case Phase::Pause:
    case Phase::Streaming:
    case Phase::Draining:
        // Pause is left out because an empty file would match there, 0 of 0 bytes, before its data
        // phase had begun.
        if (m_phase != Phase::Pause && m_offset == m_plan.length && bytesDelivered() == m_plan.length)
            finish(Result::VerdictUnknown, Reason::LostAfterFile, error);
        else if (m_peerClosed && (error == ECONNRESET || error == EPIPE))
            finish(Result::LinkLost, Reason::ClosedMidStream, error);
        else
            finish(Result::LinkLost, Reason::LostMidStream, error);
        break;
    case Phase::AwaitVerdict:
        finish(Result::VerdictUnknown, Reason::LostAfterFile, error);
        break;
    default:
        break;
    }
}

// Ends a try in which the register had not asked for the file, and so may be repeated. The reason
// and error of a try that is repeated are dropped; those of the last one are reported.
void Job::failBeforeAsk(Reason reason, int error)
{
    closeSocket();
    // With 2 retries, tries 1 and 2 lead to another and the third is final; with 0 the first
    // failure is.
    if (m_tries <= m_plan.retries) {
        setPhase(Phase::RetryPause);
        QTimer::singleShot(m_plan.retryPauseMs, &m_context, [this] {
            // stop() during the wait leaves the phase at Done, and this late call then does
            // nothing.
            if (m_phase == Phase::RetryPause)
                connectNow();
        });
        return;
    }
    const bool connectedOnce = reason == Reason::ClosedBeforeAsk || reason == Reason::LostBeforeAsk;
    finish(connectedOnce ? Result::LinkLost : Result::NoConnection, reason, error);
}

// Ends a job that never connected. The report runs before this returns, so the owner's callback is
// entered from inside the call; Batch sets m_hold around it for that reason.
void Job::settle(Result result, Reason reason, int error)
{
    if (m_phase != Phase::Queued)
        return;
    m_startedAtMs = double(QDateTime::currentMSecsSinceEpoch());
    m_clock.start();
    finish(result, reason, error, true);
}

void Job::stop(bool cancel)
{
    if (m_phase == Phase::Done)
        return;
    if (m_phase == Phase::Queued) {
        settle(Result::NotStarted, Reason::Cancelled);
        return;
    }
    // Asked before finish() closes the socket and changes the phase, after which the answer would
    // be false.
    const bool whole = wholeFileDelivered();
    if (m_fd >= 0) {
        // A reset, never a clean close: the register must not take a short
        // stream for a whole file.
        const linger abort{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    if (whole && m_plan.kind != UploadKind::Scan)
        finish(cancel ? Result::VerdictUnknown : Result::Interrupted, Reason::StoppedAfterFile, 0, true);
    else
        finish(Result::Interrupted, Reason::StoppedBeforeFile, 0, true);
}

bool Job::wholeFileDelivered() const
{
    switch (m_phase) {
    case Phase::Streaming:
    case Phase::Draining:
    case Phase::AwaitVerdict:
        return m_offset == m_plan.length && bytesDelivered() == m_plan.length;
    default:
        return false;   // before the data began (an empty file too), or already over
    }
}

void Job::report()
{
    if (m_reported)
        return;
    m_reported = true;
    if (m_onFinished)
        m_onFinished(*this);
}

void Job::finish(Result result, Reason reason, int error, bool reportNow)
{
    // The first ending wins; later ones from handlers still unwinding are ignored.
    if (m_phase == Phase::Done)
        return;
    m_result = result;
    m_reason = reason;
    m_error = error;
    // Taken while the phase and the socket are still live: the kernel's count goes with the
    // descriptor.
    m_delivered = bytesDelivered();
    m_seconds = double(m_clock.elapsed()) / 1000.0;
    if (m_streamSeconds < 0 && m_streamClock.isValid())
        m_streamSeconds = double(m_streamClock.elapsed()) / 1000.0;
    closeSocket();
    setPhase(Phase::Done);
    // By default the report waits for the event loop, so the callback does not run in the middle
    // of pump() or feed(). Callers outside the socket handlers ask for it at once.
    if (reportNow)
        report();
    else
        QTimer::singleShot(0, &m_context, [this] { report(); });
}

std::uint64_t Job::unacknowledged() const
{
    // On Linux SIOCOUTQ counts the bytes sent but not acknowledged together with those not yet
    // sent.
    int queued = 0;
    if (m_fd < 0 || ::ioctl(m_fd, SIOCOUTQ, &queued) != 0)
        return m_handed;   // unknown: count nothing as acknowledged
    return std::uint64_t(queued);
}

std::uint64_t Job::bytesDelivered() const
{
    switch (m_phase) {
    case Phase::Done:
        return m_delivered;
    case Phase::AwaitVerdict:
        // This phase is entered only once every byte was acknowledged, so the socket need not be
        // asked.
        return m_plan.length;
    case Phase::Pause:
    case Phase::Streaming:
    case Phase::Draining: {
        const std::uint64_t queued = unacknowledged();
        // With 4125 bytes handed over and 1000 queued, 3125 are acknowledged; less the 29 ahead of
        // the file, 3096 file bytes have arrived. Both subtractions are guarded against wrapping
        // below zero.
        const std::uint64_t acked = m_handed > queued ? m_handed - queued : 0;
        return acked > kBeforeFile ? std::min(acked - kBeforeFile, m_offset) : 0;
    }
    default:
        return 0;
    }
}

double Job::seconds() const
{
    // Negative until finish() sets it; until then the running clock answers, or 0 before the
    // start.
    if (m_seconds >= 0)
        return m_seconds;
    return m_clock.isValid() ? double(m_clock.elapsed()) / 1000.0 : 0.0;
}

double Job::streamSeconds() const
{
    if (m_streamSeconds >= 0)
        return m_streamSeconds;
    return m_streamClock.isValid() ? double(m_streamClock.elapsed()) / 1000.0 : 0.0;
}

// Ends one connection, after a failed try as well as at the end of the job, and leaves the phase
// to the caller.
void Job::closeSocket(bool fromEventLoop)
{
    // All four stop, so that no timer of this connection fires into the next try.
    m_deadline->stop();
    m_pause->stop();
    m_ticker->stop();
    m_windowWait->stop();
    // Notifiers go before the descriptor is closed, since its number may be given to another
    // socket at once.
    for (auto* note : {&m_readNote, &m_writeNote}) {
        if (*note) {
            (*note)->setEnabled(false);
            if (fromEventLoop)
                note->release()->deleteLater();   // we may be inside its own signal
            else
                note->reset();
        }
    }
    if (m_fd < 0)
        return;
    // File data still queued once the result is known is dropped with a
    // reset instead of trickling on to the register.
    int queued = 0;
    if (::ioctl(m_fd, SIOCOUTQ, &queued) == 0 && queued > 0) {
        const linger abort{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(m_fd);
    // A second call now returns early instead of closing a number that may belong to another job.
    m_fd = -1;
}
