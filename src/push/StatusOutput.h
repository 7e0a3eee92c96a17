// The words of `qaldren-push status`: a table for people, laid out for 80
// columns, or JSON lines for programs.
#pragma once

#include "RecordStatus.h"

#include <QString>

// False when standard output could not be written.
bool writeStatus(const RecordStatusReading& reading, const QString& recordPath, bool json);
// One JSON line for a file a register took, as the record is read.
bool writeStatusChange(const RecordedChange& change);
