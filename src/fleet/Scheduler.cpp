/*
 * Starts the jobs in list order up to the parallel limit; each job's finished callback updates the
 * counts and then starts the next or reports the end.
 */
#include "Scheduler.h"

Scheduler::Scheduler(std::vector<std::unique_ptr<Job>>& jobs, int parallel) : m_jobs(jobs), m_parallel(parallel)
{
    for (auto& job : m_jobs) {
        job->onFinished([this](Job& j) {
            --m_running;
            ++m_done;
            if (m_jobFinished)
                m_jobFinished(j);
            if (m_done == m_jobs.size()) {
                if (m_allFinished)
                    m_allFinished();
                return;
            }
            startMore();
        });
    }
}

void Scheduler::start()
{
    if (m_jobs.empty()) {
        if (m_allFinished)
            m_allFinished();
        return;
    }
    startMore();
}

void Scheduler::startMore()
{
    while (m_running < m_parallel && m_next < m_jobs.size()) {
        ++m_running;
        // The counts are raised before start() runs, so a job that finishes inside it finds them
        // right.
        m_jobs[m_next++]->start();
    }
}
