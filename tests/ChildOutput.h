// A child process whose standard output the test reads itself, line by line,
// on a thread of its own: the test's main thread may be inside the tool's
// blocking call exactly when a line must be acted on.
#pragma once

#include <QStringList>

#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

struct ChildOutput {
    pid_t pid = -1;
    FILE* out = nullptr;   // the read end of its standard output
};

// Starts `argv` followed by `args` (the program looked up in PATH unless it
// is a path); the pid is -1 if it could not be started.
inline ChildOutput startWithOutput(std::vector<std::string> argv, const QStringList& args)
{
    for (const QString& a : args)
        argv.push_back(a.toStdString());
    ChildOutput child;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return child;
    child.pid = ::fork();
    if (child.pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return child;
    }
    if (child.pid == 0) {
        ::dup2(fds[1], 1);
        std::vector<char*> v;
        for (auto& a : argv)
            v.push_back(a.data());
        v.push_back(nullptr);
        ::execvp(v[0], v.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    child.out = ::fdopen(fds[0], "r");
    return child;
}
