/*
 * Looks up ids with the reentrant system calls, using a buffer on the stack; no entry and a failed
 * lookup, such as a record too long for the buffer, both yield the number as text.
 */
#include "Account.h"

#include <grp.h>
#include <pwd.h>

QString accountName(uid_t uid)
{
    struct passwd pw{};
    struct passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

QString groupName(gid_t gid)
{
    struct group gr{};
    struct group* found = nullptr;
    char buffer[4096];
    if (::getgrgid_r(gid, &gr, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(gid);
}
