// Where received files go: DIR/<address>/app/qaldren and
// DIR/<address>/pictures/<name>. Which picture names may become file names,
// and the temporary files that become them only on an OK verdict.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// A picture name as sent, in the register's code page. Decoded to UTF-8; no
// value when the bytes are not valid in that code page.
std::optional<QString> decodeName(const std::string& bytes);

// A picture name's bytes as readable text, for the log only.
QString readableName(const std::string& bytes, const std::optional<QString>& decoded);

// Whether a decoded picture name may be a file name in the store.
bool safeFileName(const QString& name);

// One upload's file on its way into the store. It is written to a temporary
// file (.incoming-*) beside its final place and renamed only when kept.
class IncomingFile {
public:
    // `root` empty: there is no store, nothing is written.
    IncomingFile(std::string root, std::string address);

    // Starts afresh, dropping what an earlier open wrote. A picture without a
    // safe name is not written at all.
    void open(bool app, const std::optional<std::string>& pictureName);
    void write(const std::uint8_t* data, std::size_t n);
    void discard();
    // Renames the file to its final name, which `stored` then holds; true
    // when there is no store.
    bool keep(std::string* stored);

private:
    const std::string m_root;
    const std::string m_address;
    std::string m_dir;
    std::string m_finalName;
    std::string m_tempPath;
    int m_tempFd = -1;
    bool m_failed = false;
};

// Removes every temporary file under way and lets no new one be made: for a
// stop by signal or a fatal error.
void removeTemps();
