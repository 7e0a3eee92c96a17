// What a person or a script reads: live progress on a terminal, the result
// table, JSON lines. The only place that turns results into words.
#pragma once

#include "CommandLine.h"
#include "Job.h"

#include <QJsonObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

QString describe(const Job& job, const JobPlan& plan);

class Output {
public:
    Output(Command command, const JobPlan& plan, bool json, bool live);

    void begin(const std::vector<std::unique_ptr<Job>>& jobs);
    void finished(const Job& job);
    void end(const std::vector<std::unique_ptr<Job>>& jobs, double seconds, int exitCode);

    // One register's result as JSON (also the base of a record line).
    QJsonObject registerLine(const Job& job) const;

private:
    void redraw();
    void clearLive();
    QString liveLine(const Job& job) const;

    const Command m_command;
    const JobPlan& m_plan;
    const bool m_json;
    const bool m_live;
    const std::vector<std::unique_ptr<Job>>* m_jobs = nullptr;
    QTimer m_timer;
    int m_drawn = 0;   // live lines on the terminal now
};
