// Opening a file to read whole, when the path may name anything: a FIFO or
// a device would make a plain open wait for ever.
#pragma once

#include <cstdint>

namespace platform {

struct RegularFile {
    int fd = -1;               // the caller's to close; -1 when refused
    int error = 0;             // errno when it could not be opened or examined
    bool notRegular = false;   // it opened, but is not a regular file
    std::uint64_t size = 0;
};

// Opens `path` read-only without waiting, keeps it only if it is a regular
// file, and hands it back in blocking mode.
RegularFile openRegularFile(const char* path);

} // namespace platform
