#include "SourceFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

std::optional<SourceFile> SourceFile::open(const QString& path, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    SourceFile f;
    f.m_fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (f.m_fd < 0) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    struct stat st{};
    if (::fstat(f.m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = QStringLiteral("%1 is not a regular file").arg(path);
        return std::nullopt;
    }
    if (std::uint64_t(st.st_size) > kMaxSize) {
        *error = QStringLiteral("%1 has %2 bytes: a register takes files of less than 4 GiB")
                     .arg(path).arg(qulonglong(st.st_size));
        return std::nullopt;
    }
    // A file that cannot be read (a folder's permissions, a dead network mount)
    // is refused now rather than after the registers were asked.
    char probe = 0;
    if (st.st_size > 0 && ::pread(f.m_fd, &probe, 1, 0) != 1) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    f.m_size = std::uint32_t(st.st_size);
    const QFileInfo info(path);
    f.m_absolutePath = info.absoluteFilePath();
    f.m_fileName = info.fileName();
    return f;
}

SourceFile::SourceFile(SourceFile&& other) noexcept
    : m_fd(other.m_fd), m_size(other.m_size), m_absolutePath(std::move(other.m_absolutePath)),
      m_fileName(std::move(other.m_fileName))
{
    other.m_fd = -1;
}

SourceFile::~SourceFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QByteArray SourceFile::sha256Hex() const
{
    QCryptographicHash sha(QCryptographicHash::Sha256);
    std::vector<char> buf(256 * 1024);
    std::uint64_t offset = 0;
    while (offset < m_size) {
        const ssize_t n = ::pread(m_fd, buf.data(), buf.size(), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        sha.addData(QByteArrayView(buf.data(), n));
        offset += std::uint64_t(n);
    }
    return sha.result().toHex();
}
