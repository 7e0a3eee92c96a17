#include "ShownText.h"

bool isUnsafeForShowing(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F)   // C0, DEL, C1
        || (c >= 0x202A && c <= 0x202E)           // LRE RLE PDF LRO RLO
        || (c >= 0x2066 && c <= 0x2069)           // LRI RLI FSI PDI
        || c == 0x200E || c == 0x200F || c == 0x061C;   // LRM RLM ALM
}

QString shownText(QStringView text)
{
    // Every character replaced lies in the basic plane: a surrogate is never one.
    QString out = text.toString();
    for (QChar& c : out)
        if (isUnsafeForShowing(c.unicode()))
            c = QChar(0xFFFD);
    return out;
}
