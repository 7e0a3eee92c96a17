// Keeps at most N jobs running; each finished one makes room for the next.
#pragma once

#include "Job.h"

#include <functional>
#include <memory>
#include <vector>

class Scheduler {
public:
    Scheduler(std::vector<std::unique_ptr<Job>>& jobs, int parallel);

    void onJobFinished(std::function<void(Job&)> f) { m_jobFinished = std::move(f); }
    void onAllFinished(std::function<void()> f) { m_allFinished = std::move(f); }
    void start();

private:
    void startMore();

    std::vector<std::unique_ptr<Job>>& m_jobs;
    const int m_parallel;
    std::size_t m_next = 0;
    int m_running = 0;
    std::size_t m_done = 0;
    std::function<void(Job&)> m_jobFinished;
    std::function<void()> m_allFinished;
};
