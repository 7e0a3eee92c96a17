// The names of accounts and groups, for records, holders and reports.
#pragma once

#include <QString>

#include <sys/types.h>

// Its name from the system's account database (reentrant: the engine asks
// from more than one thread), else its number.
QString accountName(uid_t uid);

// A group's name, else its number.
QString groupName(gid_t gid);
