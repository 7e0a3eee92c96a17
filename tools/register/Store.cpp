#include "Store.h"

#include "UpdateProtocol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

namespace {

// Temporary files of uploads under way, so that a stop by signal can remove
// them. Creating one and stopping exclude each other: none is made after the
// stop has swept.
std::mutex g_tempMutex;
std::set<std::string> g_temps;
bool g_stopping = false;

int createTemp(const std::string& dir, std::string& path)
{
    std::lock_guard lock(g_tempMutex);
    if (g_stopping)
        return -1;
    path = dir + "/.incoming-XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0)
        g_temps.insert(path);
    return fd;
}

void forgetTemp(const std::string& path)
{
    std::lock_guard lock(g_tempMutex);
    g_temps.erase(path);
}

// Both directories below DIR/<address>/ are made on first use.
bool makeDirs(const std::string& dir)
{
    for (std::size_t slash = dir.find('/', 1); ; slash = dir.find('/', slash + 1)) {
        const std::string part = dir.substr(0, slash);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

} // namespace

void removeTemps()
{
    std::lock_guard lock(g_tempMutex);
    g_stopping = true;
    for (const std::string& p : g_temps)
        ::unlink(p.c_str());
    g_temps.clear();
}

QString readableName(const std::string& bytes, const std::optional<QString>& decoded)
{
    if (decoded)
        return *decoded;
    QString s;
    for (unsigned char c : bytes)
        s += c >= 0x20 && c < 0x7F ? QChar(c) : QChar(QChar::ReplacementCharacter);
    return s;
}

// A name that is not valid in the register's code page has no name a person
// could read, and its raw bytes would make different names meet in the
// store: it is refused.
std::optional<QString> decodeName(const std::string& bytes)
{
    const std::optional<std::string> utf8 = fromRegisterCodePage(bytes);
    if (!utf8)
        return std::nullopt;
    return QString::fromStdString(*utf8);
}

// A picture name becomes a file name only when it names a plain file inside
// the register's folder that a person can tell apart from the simulator's own.
bool safeFileName(const QString& name)
{
    if (name.isEmpty() || name == "." || name == ".." || name.startsWith('-') || name.startsWith(".incoming"))
        return false;
    return std::none_of(name.begin(), name.end(), [](QChar c) {
        return c == '/' || c == '\\' || c.category() == QChar::Other_Control;
    });
}

IncomingFile::IncomingFile(std::string root, std::string address)
    : m_root(std::move(root)), m_address(std::move(address))
{
}

void IncomingFile::open(bool app, const std::optional<std::string>& pictureName)
{
    discard();
    if (m_root.empty() || (!app && !pictureName))
        return;
    m_dir = m_root + "/" + m_address + (app ? "/app" : "/pictures");
    m_finalName = app ? std::string("qaldren") : *pictureName;
    m_failed = !makeDirs(m_dir) || (m_tempFd = createTemp(m_dir, m_tempPath)) < 0;
}

void IncomingFile::write(const std::uint8_t* data, std::size_t n)
{
    if (m_tempFd >= 0 && ::write(m_tempFd, data, n) != ssize_t(n))
        m_failed = true;
}

void IncomingFile::discard()
{
    if (m_tempFd >= 0) {
        ::close(m_tempFd);
        ::unlink(m_tempPath.c_str());
        forgetTemp(m_tempPath);
    }
    m_tempFd = -1;
}

bool IncomingFile::keep(std::string* stored)
{
    if (m_root.empty())
        return true;
    if (m_tempFd < 0 || m_failed)
        return false;
    const std::string final = m_dir + "/" + m_finalName;
    const bool ok = ::fchmod(m_tempFd, 0644) == 0 && ::fsync(m_tempFd) == 0
        && ::rename(m_tempPath.c_str(), final.c_str()) == 0;
    ::close(m_tempFd);
    m_tempFd = -1;
    if (!ok)
        ::unlink(m_tempPath.c_str());
    forgetTemp(m_tempPath);
    if (ok)
        *stored = final;
    return ok;
}
