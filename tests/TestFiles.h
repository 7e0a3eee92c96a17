// Files for uploads: content that shows a misplaced or missing block, and
// its SHA-256 as the simulator logs it.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>

// Bytes that differ from block to block, so a block sent twice, dropped or
// out of order changes the hash.
inline QByteArray pattern(qint64 size)
{
    QByteArray b(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        b[i] = char((i * 131 + (i >> 10)) & 0xFF);
    return b;
}

inline QString sha(const QByteArray& b)
{
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
}

// Writes `content` to `path` and gives the path back; a test cannot go on without it.
inline QString writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        qFatal("cannot write the test file %s", qPrintable(path));
    return f.fileName();
}
