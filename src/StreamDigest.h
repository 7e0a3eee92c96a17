// What the main window's stream put on the connection, and its SHA-256.
#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <memory>

// What a stream of a file's first bytes put on a connection. The bytes are
// added as they are taken from the file (ahead of the sending), under a
// running XXH3 check; how many of them went out is set as they go. Once the
// stream is over, the SHA-256 of the bytes that went out is taken on a thread
// of its own from the file, read again, which the check vouches still holds
// exactly the bytes taken. A SHA-256 alongside the stream, even on a second
// thread, would add half the CPU of the 1 KiB reads and sends themselves to a
// busy core.
class StreamDigest {
public:
    StreamDigest();
    ~StreamDigest();
    StreamDigest(const StreamDigest&) = delete;
    StreamDigest& operator=(const StreamDigest&) = delete;

    // A new stream from the start of the file open as `fd` (-1: none), opened
    // again as a description of its own (so the file's lock is not shared);
    // a SHA-256 still under way for the last one is awaited.
    void begin(int fd);
    // Bytes taken from the file, in its order.
    void add(const void* data, std::size_t n);
    // The first `n` of them went out (never more than were added).
    void setSent(std::uint64_t n);
    std::uint64_t bytes() const;
    std::uint64_t sent() const;
    // The file open as `fd` still begins with the bytes added: read again.
    bool fileHolds(int fd) const;
    // The stream is over: its SHA-256 is taken from here on.
    void finish();
    // Waits for it: the hex SHA-256 of exactly the bytes that went out, or
    // empty when the file no longer holds those added or cannot be read.
    QByteArray sha256Hex() const;

private:
    struct Shared;
    std::unique_ptr<Shared> m_shared;
};
