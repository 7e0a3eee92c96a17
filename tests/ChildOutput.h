// A child process whose standard output the test reads itself, line by line,
// on a thread of its own: the test's main thread may be inside the tool's
// blocking call exactly when a line must be acted on.
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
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

// The register simulator, its JSON lines read by a thread of its own, which
// runs `action` once, the moment a line contains `trigger`.
class WatchedRegister {
public:
    // `command` runs the simulator (it may start with `ip netns exec NS`).
    explicit WatchedRegister(std::vector<std::string> command) : m_command(std::move(command)) {}
    // True once it listens.
    bool start(const QStringList& args, const QByteArray& trigger = {}, std::function<void()> action = {})
    {
        const ChildOutput child = startWithOutput(m_command, args);
        if (child.pid < 0)
            return false;
        m_pid = child.pid;
        m_out = child.out;
        m_reader = std::thread([this, trigger, action] {
            char line[4096];
            bool done = false;
            while (std::fgets(line, sizeof line, m_out)) {
                const QByteArray l(line);
                if (!done && !trigger.isEmpty() && l.contains(trigger)) {
                    done = true;
                    action();
                }
                std::lock_guard lock(m_mutex);
                m_lines << QJsonDocument::fromJson(l).object();
                m_changed.notify_all();
            }
            std::lock_guard lock(m_mutex);
            m_ended = true;
            m_changed.notify_all();
        });
        return !line("listening").isEmpty();
    }
    ~WatchedRegister() { stop(); }
    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_reader.joinable())
            m_reader.join();
        if (m_out)
            std::fclose(m_out);
        m_out = nullptr;
    }
    // The first line of this event; empty if none came (a failure's bound).
    QJsonObject line(const QString& event)
    {
        std::unique_lock lock(m_mutex);
        QJsonObject found;
        m_changed.wait_for(lock, std::chrono::seconds(60), [&] {
            for (const QJsonObject& l : m_lines)
                if (l.value("event").toString() == event) {
                    found = l;
                    return true;
                }
            return m_ended;
        });
        return found;
    }
    // Lets an exchange held by --hold-midway read on.
    void release() const
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGUSR1);
    }
    int count(const QString& event)
    {
        std::lock_guard lock(m_mutex);
        return int(std::count_if(m_lines.begin(), m_lines.end(),
                                 [&](const QJsonObject& l) { return l.value("event").toString() == event; }));
    }

private:
    const std::vector<std::string> m_command;
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QList<QJsonObject> m_lines;
    bool m_ended = false;
};
