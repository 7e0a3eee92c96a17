#include "Batch.h"

#include "UpdateProtocol.h"

#include <QDateTime>

#include <QFile>

#include <cerrno>

#include <unistd.h>
#include <cstring>
#include <utility>

namespace {

// Settled before it began: nothing was sent to the register.
bool leftUntouched(Reason r)
{
    return r == Reason::SameFileRecorded || r == Reason::RegisterBusy || r == Reason::LockUnavailable
        || r == Reason::Cancelled || r == Reason::FirstNotOk || r == Reason::MayBeFlashing
        || r == Reason::RecordNotWritten;
}

} // namespace

Batch::Batch(BatchSettings settings) : m_settings(std::move(settings))
{
    m_plan.kind = m_settings.dryRun ? UploadKind::Scan : m_settings.kind;
    m_plan.retries = m_plan.kind == UploadKind::Scan ? 0 : m_settings.retries;
    m_plan.connectTimeoutMs = m_settings.connectTimeoutMs;
    m_plan.stallTimeoutMs = m_settings.stallTimeoutMs;
    m_plan.verdictTimeoutMs = m_settings.verdictTimeoutMs;
    for (int r : m_settings.registers) {
        m_jobs.push_back(std::make_unique<Job>(r, m_plan));
        const std::size_t index = m_jobs.size() - 1;
        m_jobs.back()->onFinished([this, index](Job&) { jobFinished(index); });
    }
    m_current.assign(m_jobs.size(), false);
    m_flashing.assign(m_jobs.size(), false);
    m_standing.resize(m_jobs.size());
    m_locks.resize(m_jobs.size());
}

Batch::~Batch() = default;

bool Batch::prepare(FileCheck* file, RecordProblem* record, ReadProgress* progress)
{
    *file = {};
    *record = {};
    const UploadKind kind = m_settings.kind;
    if (kind == UploadKind::Scan)
        return true;
    // On a shop PC only root and the group's members update registers,
    // whichever record they name; refused before the file is even read.
    if (!m_settings.recordPath.isEmpty() && !RecordLog::mayUpdate(RecordLog::place(), record))
        return false;

    const QString name = m_settings.file.section('/', -1);
    *file = checkUploadName(kind, name);
    if (file->problem != FileProblem::None)
        return false;
    if (m_settings.declaredSize) {
        // A dry run from elsewhere: the record is compared
        // with the file's declared name, size and SHA-256; nothing is read.
        if (!m_settings.dryRun || m_settings.expectedSha256.isEmpty() || *m_settings.declaredSize < 0)
            return false;
        file->problem = checkUploadSize(kind, std::uint64_t(*m_settings.declaredSize));
        if (file->problem != FileProblem::None)
            return false;
        m_plan.length = std::uint32_t(*m_settings.declaredSize);
        m_sha256 = m_settings.expectedSha256;
    } else {
        m_source.emplace();
        file->problem = m_source->open(m_settings.file, &file->error, progress);
        if (file->problem != FileProblem::None) {
            m_source.reset();
            return false;
        }
        file->problem = checkUploadSize(kind, m_source->size());
        if (file->problem != FileProblem::None) {
            m_source.reset();
            return false;
        }
        const std::string wireName = kind == UploadKind::Picture
            ? registerFileName(m_source->fileName()).value_or("")
            : std::string();
        m_plan.request = kind == UploadKind::App ? UpdateRequest::forApp(m_source->size()).encode()
                                                 : UpdateRequest::forPicture(m_source->size(), wireName).encode();
        m_plan.fileFd = m_source->fd();
        m_plan.length = m_source->size();
        m_sha256 = m_source->sha256Hex(progress);
        if (m_sha256.isEmpty()) {
            file->error = errno;
            file->problem = progress && progress->cancel ? FileProblem::Cancelled : FileProblem::CannotRead;
            return false;
        }
    }
    if (!m_settings.expectedSha256.isEmpty() && m_sha256 != m_settings.expectedSha256) {
        file->problem = FileProblem::OtherSha256;
        m_source.reset();
        return false;
    }

    if (m_settings.recordPath.isEmpty())
        return true;
    if (m_settings.skipCurrent) {
        std::optional<RecordReading> reading;
        if (QFile::exists(m_settings.recordPath)) {
            reading = RecordLog::lastEntries(m_settings.recordPath, kind, record);
            if (!reading)
                return false;
            m_recordSkipped = reading->skipped;
            m_recordSkippedCount = reading->skippedCount;
        }
        for (std::size_t i = 0; i < m_jobs.size(); ++i) {
            const int reg = m_jobs[i]->registerNumber();
            const RecordEntry* last = nullptr;
            if (reading)
                if (const auto it = reading->last.find(reg); it != reading->last.end())
                    last = &it->second;
            // Only the register's last entry of this kind counts, whoever
            // wrote it: after an upload of another file, or one cut off, it
            // is not current.
            const Standing standing
                = RecordLog::standing(last, kind, QString::fromLatin1(m_sha256), m_source ? m_source->fileName() : name);
            // Force sends a current register, never one that may be flashing.
            m_current[i] = standing.current && !m_settings.force;
            const bool included = m_settings.includeUnknown || m_settings.includeUnknownRegisters.contains(reg);
            m_flashing[i] = standing.mayBeFlashing && !included;
            m_standing[i] = standing;
        }
    }
    if (m_settings.dryRun)
        return true;
    // The run's first line is written before anything is sent, so a record
    // that takes no writes (a full disk) stops the run here.
    if (!m_record.open(m_settings.recordPath, record))
        return false;
    if (!m_record.append(RecordLog::runLine(recordUpload(), m_settings.registers), false, record))
        return false;
    return true;
}

RecordUpload Batch::recordUpload() const
{
    RecordUpload u;
    u.kind = m_settings.kind;
    u.file = m_source->absolutePath();
    u.name = m_source->fileName();
    u.size = m_plan.length;
    u.sha256 = QString::fromLatin1(m_sha256);
    return u;
}

bool Batch::writeRecord(std::size_t index, bool start, RecordProblem* problem)
{
    const Job& job = *m_jobs[index];
    if (!m_record.isOpen())
        return true;
    const QJsonObject line = start
        ? RecordLog::registerLine(true, job.registerNumber(), job.address(), recordUpload())
        : RecordLog::resultLine(job.registerNumber(), job.address(), recordUpload(),
                                RecordOutcome{job.result(), job.reason(), job.verdict(), job.error(),
                                              job.bytesDelivered(), job.tries(), job.seconds(), job.lockHolder(),
                                              job.reason() == Reason::MayBeFlashing ? m_standing[index].upload
                                                                                     : std::nullopt});
    // Both are on the disk before what they tell of happens: the start line
    // before anything is sent (a register may be flashing only if its start
    // line says it was begun), the result line before any front end shows it.
    return m_record.append(line, true, problem);
}

void Batch::start()
{
    m_started = true;
    if (m_jobs.empty()) {
        m_finished = true;
        if (m_allFinished)
            m_allFinished();
        return;
    }
    const bool upload = m_plan.kind != UploadKind::Scan;
    // Settling a job reports it at once; nothing may start before all are looked at.
    m_hold = true;
    for (std::size_t i = 0; i < m_jobs.size() && !m_finished; ++i) {
        if (m_current[i]) {
            m_jobs[i]->settle(Result::AlreadyCurrent, Reason::SameFileRecorded);
            continue;
        }
        if (m_flashing[i]) {
            // Whose upload left it so, where another account's did.
            m_jobs[i]->setLockHolder(m_standing[i].by);
            m_jobs[i]->settle(Result::NotStarted, Reason::MayBeFlashing);
            continue;
        }
        // Every register this run will talk to is reserved from the start,
        // queued ones too: a register never gets two streams at once.
        if (!upload)
            continue;
        // A lock that cannot be taken at all is a refusal too: another
        // account's upload may be under way unseen.
        switch (m_locks[i].tryAcquire(m_jobs[i]->registerNumber())) {
        case RegisterLock::Outcome::Held: break;
        case RegisterLock::Outcome::Busy:
            m_jobs[i]->setLockHolder(m_locks[i].holder());
            m_jobs[i]->settle(Result::Busy, Reason::RegisterBusy);
            break;
        case RegisterLock::Outcome::Unavailable:
            m_jobs[i]->settle(Result::Busy, Reason::LockUnavailable, m_locks[i].error());
            break;
        }
    }
    m_hold = false;
    if (m_finished)
        return;
    if (m_settings.oneFirst) {
        for (std::size_t i = 0; i < m_jobs.size(); ++i) {
            if (m_jobs[i]->phase() == Job::Phase::Queued) {
                m_gate = int(i);
                break;
            }
        }
    }
    startMore();
}

void Batch::startJob(std::size_t index)
{
    Job& job = *m_jobs[index];
    RecordProblem problem;
    if (!writeRecord(index, true, &problem)) {
        // Nothing goes to a register whose start the record does not hold.
        if (!m_recordProblem)
            m_recordProblem = problem;
        const bool held = std::exchange(m_hold, true);
        job.settle(Result::NotStarted, Reason::RecordNotWritten, problem.error);
        m_hold = held;
        return;
    }
    ++m_running;
    if (m_jobStarted)
        m_jobStarted(job);
    job.start();
}

void Batch::startMore()
{
    if (m_hold)
        return;
    if (m_gate >= 0) {
        Job& first = *m_jobs[std::size_t(m_gate)];
        if (first.phase() == Job::Phase::Queued)
            startJob(std::size_t(m_gate));
        if (first.phase() != Job::Phase::Done)
            return;
    }
    while (m_running < m_settings.jobs && m_next < m_jobs.size()) {
        const std::size_t i = m_next++;
        if (m_jobs[i]->phase() == Job::Phase::Queued)
            startJob(i);
    }
}

void Batch::jobFinished(std::size_t index)
{
    Job& job = *m_jobs[index];
    if (!leftUntouched(job.reason()))
        --m_running;
    RecordProblem problem;
    if (m_plan.kind != UploadKind::Scan && !writeRecord(index, false, &problem) && !m_recordProblem)
        m_recordProblem = problem;
    m_locks[index].release();
    ++m_done;
    if (m_jobFinished)
        m_jobFinished(job);
    if (int(index) == m_gate) {
        m_gate = -1;
        if (job.result() != Result::Ok) {
            // The first register did not take it: the rest are left alone.
            const bool held = std::exchange(m_hold, true);
            for (auto& other : m_jobs)
                if (other->phase() == Job::Phase::Queued)
                    other->settle(Result::NotStarted, Reason::FirstNotOk);
            m_hold = held;
        }
    }
    if (m_done == m_jobs.size()) {
        if (!m_finished) {
            m_finished = true;
            if (m_allFinished)
                m_allFinished();
        }
        return;
    }
    startMore();
}

void Batch::stop(bool cancel)
{
    if (!m_started || m_finished)
        return;
    m_hold = true;
    // Those under way first, so that none of the queued ones starts meanwhile.
    for (auto& job : m_jobs)
        if (job->phase() != Job::Phase::Queued)
            job->stop(cancel);
    for (auto& job : m_jobs)
        job->stop(cancel);
}
