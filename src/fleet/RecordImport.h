// The history an older version kept apart, brought into the shop PC's one
// record once, by the packages as root: each account's own record and the
// marks each account left in the shared folder. What each register last
// went through is carried over, so that a register current before the
// upgrade stays current and one that may be flashing stays held back.
#pragma once

#include "RecordLog.h"

#include <QString>
#include <QStringList>

struct ImportSummary {
    bool already = false;   // the record says it was done before: nothing was read or written
    int records = 0;        // account records read
    int marks = 0;          // marks read
    int lines = 0;          // register lines written
    int uncertain = 0;      // registers whose sources disagreed: carried over as not current
};

// `records`: the records to read; empty: every account's own record in
// its home, owned by that account. `marks`: the old marks folder (may be
// missing). Appends to the record at `into`, then leaves the stamp
// "history-imported" beside it; with the stamp there, it does nothing.
bool importHistory(const QString& into, const QStringList& records, const QString& marks, ImportSummary* summary,
                   RecordProblem* problem);
