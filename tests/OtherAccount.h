// A second account on the same machine, for the tests of two accounts on one
// register: programs run as nobody (setpriv), beside the test's root.
#pragma once

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Empty where programs can run as nobody here; else why not, for QSKIP. In a
// user namespace that maps only root (shop-net without root) nobody has no uid.
inline QString otherAccountMissing()
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root to run a program as another account");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        return QStringLiteral("needs setpriv(1) from util-linux");
    if (!::getpwnam("nobody"))
        return QStringLiteral("no account nobody");
    QProcess p;
    p.start(QStringLiteral("setpriv"), {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "true"});
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("cannot run a program as nobody here (a user namespace that maps only root?)");
    return {};
}

// setpriv's arguments that run `program` as nobody.
inline QStringList asNobody(const QString& program, const QStringList& args)
{
    return QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", program} + args;
}

// setpriv's arguments that run `program` as nobody with `group` as its only group.
inline QStringList asNobodyIn(const QString& group, const QString& program, const QStringList& args)
{
    return QStringList{"--reuid=nobody", "--regid=" + group, "--clear-groups", program} + args;
}

inline gid_t groupId(const char* name)
{
    const group* gr = ::getgrnam(name);
    return gr ? gr->gr_gid : gid_t(-1);
}

inline uid_t nobodyUid()
{
    const passwd* pw = ::getpwnam("nobody");
    return pw ? pw->pw_uid : uid_t(-1);
}

inline QString accountOf(uid_t uid)
{
    const passwd* pw = ::getpwuid(uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
}

// A folder that nobody can read (the file to send) and one it can write in
// (its record), inside a temporary folder every account can enter.
struct SharedFolder {
    QTemporaryDir dir;
    bool make()
    {
        if (!dir.isValid() || ::chmod(QFile::encodeName(dir.path()).constData(), 0755) != 0)
            return false;
        const QByteArray own = QFile::encodeName(dir.filePath("nobody"));
        return ::mkdir(own.constData(), 0755) == 0 && ::chown(own.constData(), nobodyUid(), gid_t(-1)) == 0;
    }
    QString filePath(const QString& name) const { return dir.filePath(name); }
    // The machine's record folder as the packages make it: root's, given to
    // `group` (setgid, 2770), its record 0660: its path, or empty when it
    // could not be made.
    QString makeMachineRecord(gid_t group)
    {
        const QString path = dir.filePath("machine");
        const QByteArray name = QFile::encodeName(path);
        const QByteArray record = QFile::encodeName(path + "/record.jsonl");
        if (::mkdir(name.constData(), 0700) != 0 || ::chown(name.constData(), 0, group) != 0
            || ::chmod(name.constData(), 02770) != 0)
            return {};
        const int fd = ::open(record.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool made = fd >= 0 && ::fchown(fd, 0, group) == 0 && ::fchmod(fd, 0660) == 0;
        if (fd >= 0)
            ::close(fd);
        return made ? path : QString();
    }
};
