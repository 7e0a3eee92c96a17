#include "Columns.h"

#include <QStringList>

int columnsOf(const QString& text)
{
    int n = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool wide = (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3)
            || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF00 && u <= 0xFF60) || (u >= 0xFFE0 && u <= 0xFFE6);
        n += c.isLowSurrogate() ? 0 : wide ? 2 : 1;
    }
    return n;
}

QString wrapped(const QString& text, int width, int indent)
{
    QString out, line;
    for (const QString& word : text.split(' ', Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && columnsOf(line) + 1 + columnsOf(word) > width - indent) {
            out += QString(indent, ' ') + line + '\n';
            line.clear();
        }
        line += (line.isEmpty() ? "" : " ") + word;
    }
    if (!line.isEmpty())
        out += QString(indent, ' ') + line + '\n';
    return out;
}
