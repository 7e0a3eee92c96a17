// One register's upload (or scan) as a small state machine over a
// non-blocking TCP socket, driven by the thread's event loop.
#pragma once

#include "RegisterLock.h"
#include "Result.h"
#include "UpdateProtocol.h"
#include "net/TcpOptions.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

// A run's settings when nobody says otherwise. qaldren-push's options, its
// --help and its manual page take theirs from here.
struct RunDefaults {
    static constexpr int kJobs = LAST_REGISTER;   // every register of a full shop at once
    static constexpr int kRetries = 2;
    static constexpr int kConnectMs = 10'000;
    static constexpr int kScanConnectMs = 1'000;
    static constexpr int kStallMs = 60'000;
    static constexpr int kVerdictMs = 300'000;
};

// What every register's job of one run shares.
struct JobPlan {
    UploadKind kind = UploadKind::Scan;
    std::array<std::uint8_t, 28> request{};
    int fileFd = -1;
    std::uint32_t length = 0;
    int retries = 0;
    int connectTimeoutMs = RunDefaults::kConnectMs;
    int stallTimeoutMs = RunDefaults::kStallMs;
    int verdictTimeoutMs = RunDefaults::kVerdictMs;
    int retryPauseMs = 1'000;
};

class Job {
public:
    enum class Phase { Queued, Connecting, RetryPause, AwaitAsk, Pause, Streaming, Draining, AwaitVerdict, Done };

    // `plan` is the batch's and outlives the job. The jobs are made with the
    // batch, before Batch::prepare() fills in the file's part of the plan
    // (request, fileFd, length); a job reads that part only once prepared.
    Job(int registerNumber, const JobPlan& plan);
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Called once when the job has its result: from the event loop, or at
    // once for a job that never started or was stopped.
    void onFinished(std::function<void(Job&)> f) { m_onFinished = std::move(f); }
    void start();
    // Ends the job at once without starting it (ALREADY CURRENT, BUSY, NOT STARTED).
    void settle(Result result, Reason reason, int error = 0);
    // Who holds the register's lock, for a job settled BUSY.
    void setLockHolder(LockHolder holder) { m_lockHolder = std::move(holder); }
    const LockHolder& lockHolder() const { return m_lockHolder; }
    // Stops a job under way at once, resetting its connection: INTERRUPTED,
    // or VERDICT UNKNOWN when `cancel` and the whole file had been delivered.
    void stop(bool cancel);
    // The whole file has reached the register (acknowledged by its side).
    bool wholeFileDelivered() const;

    int registerNumber() const { return m_register; }
    const QString& address() const { return m_address; }
    Phase phase() const { return m_phase; }
    Result result() const { return m_result; }
    Reason reason() const { return m_reason; }
    int error() const { return m_error; }
    int verdict() const { return m_verdict; }   // -1: none came
    int tries() const { return m_tries; }
    std::uint32_t length() const { return m_plan.length; }
    // File bytes the register's side has acknowledged (all of them once a verdict came).
    std::uint64_t bytesDelivered() const;
    double seconds() const;         // from the first try to the result, or so far
    double streamSeconds() const;   // from the first file byte to the last one delivered, or so far
    double startedAt() const { return m_startedAtMs / 1000.0; }   // since the epoch
    // The bound of the connect, ask or verdict wait under way, and what is
    // left of it, in milliseconds; -1 while none is under way.
    int waitBoundMs() const;
    int waitLeftMs() const;

private:
    void connectNow();
    void connected();
    void readable();
    void writable();
    bool feed(const std::uint8_t* bytes, std::size_t n);
    void reply(std::uint8_t code);
    void beginStream();
    void pump();
    void tick();
    void peerClosed();
    void sendFailed(int error);
    void lost(int error);
    void failBeforeAsk(Reason reason, int error);
    void finish(Result result, Reason reason, int error = 0, bool reportNow = false);
    void report();
    void closeSocket(bool fromEventLoop = true);
    bool flushControl();
    std::uint64_t unacknowledged() const;
    void setPhase(Phase p);
    void setReading(bool on);
    void setWriting(bool on);

    const int m_register;
    const QString m_address;
    const JobPlan& m_plan;   // the batch's: see the constructor
    std::function<void(Job&)> m_onFinished;

    Phase m_phase = Phase::Queued;
    Result m_result = Result::Pending;
    Reason m_reason = Reason::None;
    int m_error = 0;
    int m_verdict = -1;
    int m_tries = 0;
    LockHolder m_lockHolder;

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_readNote;
    std::unique_ptr<QSocketNotifier> m_writeNote;
    QObject m_context;   // owns the timers; queued calls die with the job
    QTimer* m_deadline;  // connect, ask and verdict waits
    QTimer* m_pause;     // the silence between DATA_START and the data
    QTimer* m_ticker;    // watches the send queue drain
    QTimer* m_windowWait;   // looks again for an open window

    std::string m_control;        // request or DATA_START not yet handed to the system
    std::uint64_t m_handed = 0;   // every byte handed to the system on this connection
    std::uint64_t m_offset = 0;   // file bytes handed to the system
    tcp::WindowGate m_window;
    std::uint64_t m_delivered = 0;
    bool m_replyHalf = false;     // the next byte is the second byte of a reply
    bool m_peerClosed = false;    // the register has sent its FIN
    bool m_askedAgain = false;
    bool m_pauseArmed = false;
    bool m_reported = false;

    double m_startedAtMs = 0;
    QElapsedTimer m_clock;
    QElapsedTimer m_pauseClock;
    QElapsedTimer m_streamClock;
    QElapsedTimer m_sinceProgress;
    std::uint64_t m_progressMark = 0;
    double m_seconds = -1;
    double m_streamSeconds = -1;
};
