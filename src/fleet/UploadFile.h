// The rules for a file to upload, shared by every front end: its name, its
// size (under 4 GiB), an application that is not empty. No file is sent
// here; the problems are codes that each front end words.
#pragma once

#include "Result.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The request carries the length in 32 bits.
constexpr std::uint64_t kMaxUploadSize = 0xFFFFFFFFu;

// Why a file cannot be sent. Checked before anything is opened that could
// block (a FIFO) and before any register is asked.
enum class FileProblem {
    None,
    CannotOpen,          // error
    NotRegularFile,
    TooLarge,            // 4 GiB or more: the request carries 32 bits
    EmptyApplication,    // a register left with no program
    ApplicationName,     // not exactly qaldren or QALDREN
    PictureCodePage,     // a character code page 949 lacks
    PictureNameLength,   // nameBytes > 19 in code page 949
    CannotRead,          // error
    KeptChanging,        // it changed each time its snapshot was taken
    NoMemory,            // error: no room for the snapshot
    Cancelled,           // the reading was called off (ReadProgress::cancel)
    OtherSha256,         // the snapshot is not the file expected (BatchSettings::expectedSha256)
};

struct FileCheck {
    FileProblem problem = FileProblem::None;
    int error = 0;              // errno, where the problem has one
    std::size_t nameBytes = 0;  // a picture name's bytes in code page 949
};

// A picture's name as the register reads it: code page 949 bytes, after
// composing Hangul that some systems store decomposed; nothing when a
// character is not in that code page.
std::optional<std::string> registerFileName(const QString& name);

// The name rules alone (no file is touched): what a file dialog checks first.
FileCheck checkUploadName(UploadKind kind, const QString& fileName);
// The size rules alone: under 4 GiB, and an application not empty.
FileProblem checkUploadSize(UploadKind kind, std::uint64_t size);
// Opens `path` for reading, never waiting on a FIFO, and checks that it is
// a regular file under 4 GiB: its descriptor in *fd (the caller's to close)
// and its size in *size. FileProblem::None on success.
FileProblem openUploadFile(const QString& path, int* fd, std::uint64_t* size, int* error);
// The name rules, then what the file is (never waiting on a FIFO): cheap
// enough for a file dialog. Batch::prepare() checks all of it again on the copy it takes.
FileCheck checkUploadFile(UploadKind kind, const QString& path);
