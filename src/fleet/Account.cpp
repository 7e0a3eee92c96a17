/*
 * Turns a uid into a name, or into its number when getpwuid_r fails or finds no entry.
 */
#include "Account.h"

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
