// A file opened for reading and held against other writers for as long as
// it is open (an advisory lock: programs that lock files respect it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// What the system changes with every write to a file, truncation included:
// its size and its modification and change times, to the nanosecond.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    // The file's last change lies in an earlier tick of the clock that the
    // system stamps files with, so any change from now on shows in the stamp.
    // Two writes within one tick can carry the same times.
    bool settled = false;
    bool operator==(const FileStamp& o) const
    {
        return size == o.size && mtimeNs == o.mtimeNs && ctimeNs == o.ctimeNs;
    }
};

class File {
public:
    File() = default;
    ~File() { Close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // False when the path is no regular file, cannot be read, or is held by
    // another program. Never waits, not even for a FIFO.
    bool Open(const std::string& path);
    std::uint64_t GetLength() const;
    // Empty when the file is not open or cannot be looked at.
    std::optional<FileStamp> stamp() const;
    bool SeekToBegin();
    // Bytes read, 0 at the end of the file, -1 on a read error.
    int Read(void* buffer, int n);
    // The last component of the path the file was opened under.
    std::string GetFileName() const;
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    int handle() const { return m_fd; }

private:
    int m_fd = -1;
    std::string m_path;
};

} // namespace platform
