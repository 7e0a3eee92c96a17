// The simulator's log: one JSON object a line on standard output, each line
// whole even when several connections finish at once.
#pragma once

#include <QJsonObject>

// Written and flushed at once: a stop by signal loses no line.
void printLine(const QJsonObject& o);
