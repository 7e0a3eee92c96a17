// What a person or a script reads: live progress on a terminal, finished
// lines, the result table, JSON lines. The only place that turns results
// into words.
#pragma once

#include "Batch.h"
#include "CommandLine.h"

#include <QJsonObject>
#include <QString>
#include <QTimer>

struct OutputMode {
    bool json = false;       // JSON lines on standard output instead of the table
    bool table = true;       // the table and summary on standard output
    bool live = false;       // live lines redrawn in place on the terminal (standard error)
    bool lines = false;      // a line per finished register on standard error (a terminal without cursor control)

    // From the options and what standard error is: live lines only on a
    // terminal that can move its cursor, finished lines on a dumb one.
    static OutputMode choose(bool json, bool quiet);
};

QString describe(const Job& job, const JobPlan& plan);

class Output {
public:
    Output(UploadKind command, const Batch& batch, OutputMode mode);

    void begin();
    void finished(const Job& job);
    void resized();
    // False when standard output could not be written.
    bool end(double seconds, int exitCode);

    // One register's result as JSON.
    QJsonObject registerLine(const Job& job) const;

private:
    void redraw();
    void clearLive();
    QString liveLine(const Job& job) const;
    void out(const QByteArray& bytes);

    const UploadKind m_command;
    const Batch& m_batch;
    const OutputMode m_mode;
    QTimer m_timer;
    int m_drawn = 0;      // live lines on the terminal now
    int m_columns = 80;
    bool m_outFailed = false;
};
