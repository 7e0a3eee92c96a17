// The file to upload, opened once and read by every register's upload at its
// own offset, so that memory does not grow with the file or the registers.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

class SourceFile {
public:
    // A register takes a length of 32 bits.
    static constexpr std::uint64_t kMaxSize = 0xFFFFFFFFu;

    // Fails (with the reason in `error`) for a file that is missing, unreadable,
    // not a regular file, or of 4 GiB or more.
    static std::optional<SourceFile> open(const QString& path, QString* error);

    SourceFile(SourceFile&& other) noexcept;
    SourceFile& operator=(SourceFile&&) = delete;
    ~SourceFile();

    int fd() const { return m_fd; }
    std::uint32_t size() const { return m_size; }
    const QString& absolutePath() const { return m_absolutePath; }
    const QString& fileName() const { return m_fileName; }

    // Hex SHA-256 of the whole file; empty when it cannot be read.
    QByteArray sha256Hex() const;

private:
    SourceFile() = default;
    int m_fd = -1;
    std::uint32_t m_size = 0;
    QString m_absolutePath;
    QString m_fileName;
};
