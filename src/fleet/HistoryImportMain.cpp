// The packages' entry point into importHistory(), shared by qaldren-push
// (import-history) and QaldrenUpdate (--import-history): either package may
// be installed alone. It speaks to the administrator running the package
// manager, so it words its own outcome.
#include "HistoryImportMain.h"

#include "RecordImport.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

// Returns 2 for arguments it cannot parse, 1 when there is no whole-computer record or the import
// fails, and 0 otherwise, even if nothing was imported.
int importHistoryMain(const char* program, const QStringList& args)
{
    QString marks = QStringLiteral("/var/lib/qaldren-update/marks");
    QStringList records;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // A trailing --marks has no folder after it, so it fails this test and, starting with a
        // dash, ends in the usage line. Given twice, the last folder counts.
        if (args[i] == "--marks" && i + 1 < args.size())
            marks = args[++i];
        else if (!args[i].startsWith('-'))
            records << args[i];
        else {
            std::fprintf(stderr, "%s: import-history [--marks FOLDER] [RECORD...]\n", program);
            return 2;
        }
    }
    const RecordPlace place = RecordLog::place();
    // Without this check the import would go into whatever place.path names when the computer has
    // no record of its own.
    if (!place.machine) {
        std::fprintf(stderr, "%s: there is no record for the whole computer here (%s): nothing to import into\n",
                     program, RecordLog::kMachineFolder);
        return 1;
    }
    ImportSummary summary;
    RecordProblem problem;
    if (!importHistory(place.path, records, marks, &summary, &problem)) {
        std::fprintf(stderr, "%s: cannot %s %s: %s\n", program,
                     problem.operation == RecordProblem::Operation::Read ? "read" : "write",
                     problem.path.toLocal8Bit().constData(), std::strerror(problem.error));
        return 1;
    }
    // When the summary says already, or counts no lines, nothing is printed and the run still
    // succeeds, so running it again is quiet.
    if (!summary.already && summary.lines > 0)
        std::printf("%s: imported the last upload of %d register kinds from %d records and %d marks into %s%s\n",
                    program, summary.lines, summary.records, summary.marks, place.path.toLocal8Bit().constData(),
                    summary.uncertain > 0
                        ? qPrintable(QStringLiteral(" (%1 of them disagreed between accounts and will be sent again)")
                                         .arg(summary.uncertain))
                        : "");
    return 0;
}
