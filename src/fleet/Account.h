// The name of an account, for records, lock lines and reports.
#pragma once

#include <QString>

#include <sys/types.h>

// Its name from the system's account database (reentrant: the engine asks
// from more than one thread), else its number.
QString accountName(uid_t uid);
