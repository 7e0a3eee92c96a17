// The file to upload, as a private snapshot taken once: every register gets
// exactly these bytes, and the record holds their SHA-256, whatever happens
// to the file on disk meanwhile. The snapshot is one sealed memory file read
// by every register's upload at its own offset, so memory grows with the
// file, never with the number of registers.
#pragma once

#include "UploadFile.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>

// How far taking a snapshot and its hash has come, read from another thread;
// `cancel` calls it off within one chunk (FileProblem::Cancelled).
struct ReadProgress {
    std::atomic<std::uint64_t> done{0};    // bytes copied plus bytes hashed
    std::atomic<std::uint64_t> total{0};   // twice the size, once known
    std::atomic<bool> cancel{false};
};

class SourceFile {
public:
    static constexpr std::uint64_t kMaxSize = kMaxUploadSize;
    static constexpr int kSnapshotTries = 3;

    SourceFile() = default;
    SourceFile(SourceFile&& other) noexcept;
    SourceFile& operator=(SourceFile&&) = delete;
    ~SourceFile();

    // Opens without blocking (a FIFO is refused, never waited on), checks it
    // is a regular file under 4 GiB, and takes the snapshot. FileProblem::None
    // on success; `error` gets errno where there is one.
    FileProblem open(const QString& path, int* error, ReadProgress* progress = nullptr);

    int fd() const { return m_fd; }
    std::uint32_t size() const { return m_size; }
    const QString& absolutePath() const { return m_absolutePath; }
    const QString& fileName() const { return m_fileName; }
    // Hex SHA-256 of the snapshot; empty when it cannot be read or was cancelled.
    QByteArray sha256Hex(ReadProgress* progress = nullptr) const;

private:
    int m_fd = -1;
    std::uint32_t m_size = 0;
    QString m_absolutePath;
    QString m_fileName;
};
