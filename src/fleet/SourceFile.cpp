/*
 * Takes a steady copy of a file into memory and hashes that copy. open() gets a checked descriptor
 * from openUploadFile(), copies it with copyAll() and keeps the copy only if the file's identity
 * was the same before and after; otherwise it tries again, up to kSnapshotTries times. sha256Hex()
 * then reads the copy, not the path. Both report through one ReadProgress: the copy fills the
 * first half of `total`, the hash the second, so open() has to come first.
 */
#include "SourceFile.h"

#include "Sha256.h"
#include "UploadFile.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

// What must stay equal across a copy. ctime is there because a writer can set mtime back, but
// doing so moves ctime.
struct Identity {
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec mtime;
    timespec ctime;
    bool operator==(const Identity& o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec
            && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

Identity identityOf(const struct stat& st)
{
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// A chunk takes a few tens of milliseconds: progress moves and a cancel is
// seen well within half a second.
constexpr std::uint64_t kCopyChunk = 16u << 20;

// Copies `size` bytes inside the kernel; false with errno set (ECANCELED
// when `progress` called it off).
bool copyAll(int from, int to, std::uint64_t size, ReadProgress* progress)
{
    if (::ftruncate(to, 0) != 0)
        return false;
    off_t in = 0, out = 0;
    bool plain = false;
    // Counting goes on from what `done` holds at entry; open() has just set it to 0.
    const std::uint64_t base = progress ? progress->done.load() : 0;
    while (std::uint64_t(in) < size) {
        if (progress) {
            if (progress->cancel) {
                errno = ECANCELED;
                return false;
            }
            // Stored before the chunk is copied, so `done` trails by the chunk in hand;
            // sha256Hex() starts by setting it to the full size.
            progress->done = base + std::uint64_t(in);
        }
        // A 40 MiB file goes as 16, 16 and 8 MiB at most, with `cancel` looked at before each; a
        // call may copy less, and the loop goes on from `in`.
        const std::size_t want = std::size_t(std::min<std::uint64_t>(size - std::uint64_t(in), kCopyChunk));
        ssize_t n = -1;
        if (!plain) {
            n = ::copy_file_range(from, &in, to, &out, want, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                plain = true;   // not across these file systems: sendfile copies in the kernel too
                continue;
            }
        } else {
            n = ::sendfile(to, from, &in, want);
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = 0;   // shorter than it said: it changed
            return false;
        }
    }
    return true;
}

} // namespace

FileProblem SourceFile::open(const QString& path, int* error, ReadProgress* progress)
{
    int file = -1;
    std::uint64_t size = 0;
    if (const FileProblem p = openUploadFile(path, &file, &size, error); p != FileProblem::None)
        return p;
    // Takes errno by value, so that close() cannot overwrite it. It closes only the source: once
    // the snapshot exists, the caller closes that first.
    auto fail = [&](FileProblem p, int e) {
        ::close(file);
        *error = e;
        return p;
    };
    struct stat st{};

    // Without MFD_ALLOW_SEALING the seals added at the end would be refused.
    const int snapshot = ::memfd_create("qaldren-upload", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (snapshot < 0)
        return fail(FileProblem::NoMemory, errno);
    // A snapshot is good when the file was the same before and after the copy.
    bool steady = false;
    for (int attempt = 0; attempt < kSnapshotTries && !steady; ++attempt) {
        struct stat before{}, after{};
        if (::fstat(file, &before) != 0 || std::uint64_t(before.st_size) > kMaxSize) {
            ::close(snapshot);
            return fail(std::uint64_t(before.st_size) > kMaxSize ? FileProblem::TooLarge : FileProblem::CannotRead, errno);
        }
        if (progress) {
            progress->done = 0;
            // For a file of 100 bytes the total is 200: copying moves `done` towards 100, hashing
            // goes on from there. Each attempt starts again from 0.
            progress->total = 2 * std::uint64_t(before.st_size);   // the copy, then its hash
        }
        if (!copyAll(file, snapshot, std::uint64_t(before.st_size), progress)) {
            // Saved before close() can change it. 0 is copyAll()'s sign that the file ended early:
            // that uses up one attempt with `steady` still false, while any other error ends
            // open().
            const int e = errno;
            if (e == 0)
                continue;
            ::close(snapshot);
            if (e == ECANCELED)
                return fail(FileProblem::Cancelled, 0);
            // These three are taken as the memory file having no room; anything else counts as
            // trouble reading the source.
            return fail(e == ENOSPC || e == ENOMEM || e == EFBIG ? FileProblem::NoMemory : FileProblem::CannotRead, e);
        }
        steady = ::fstat(file, &after) == 0 && identityOf(before) == identityOf(after);
        st = before;
    }
    if (!steady) {
        ::close(snapshot);
        return fail(FileProblem::KeptChanging, 0);
    }
    ::close(file);
    ::fcntl(snapshot, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    m_fd = snapshot;
    // The cast loses nothing: the loop refused every size above kMaxSize, which fits 32 bits.
    m_size = std::uint32_t(st.st_size);
    const QFileInfo info(path);
    m_absolutePath = info.absoluteFilePath();
    m_fileName = info.fileName();
    return FileProblem::None;
}

SourceFile::SourceFile(SourceFile&& other) noexcept
    : m_fd(other.m_fd), m_size(other.m_size), m_absolutePath(std::move(other.m_absolutePath)),
      m_fileName(std::move(other.m_fileName))
{
    // The descriptor has one owner; left in both objects, it would be closed twice.
    other.m_fd = -1;
}

SourceFile::~SourceFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// An empty result with errno ECANCELED means it was called off. An empty snapshot skips the loop
// and gives the hash of no bytes, not an empty string.
QByteArray SourceFile::sha256Hex(ReadProgress* progress) const
{
    Sha256 sha;
    std::vector<char> buf(256 * 1024);
    std::uint64_t offset = 0;
    if (progress)
        progress->done = m_size;
    while (offset < m_size) {
        if (progress) {
            if (progress->cancel) {
                errno = ECANCELED;
                return {};
            }
            progress->done = std::uint64_t(m_size) + offset;
        }
        // pread() leaves the descriptor's own position alone, so others may read the same snapshot
        // meanwhile.
        const ssize_t n = ::pread(m_fd, buf.data(), buf.size(), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // 0 before m_size is a failure too; going on would loop for ever.
        if (n <= 0)
            return {};
        sha.add(buf.data(), std::size_t(n));
        offset += std::uint64_t(n);
    }
    return sha.hex();
}
