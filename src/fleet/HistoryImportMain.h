#pragma once

#include <QStringList>

// Brings an older version's history into the one record; an exit status.
int importHistoryMain(const char* program, const QStringList& args);
