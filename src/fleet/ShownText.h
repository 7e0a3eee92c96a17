// Text that another account, another process, a register or a file could
// set (account and program names, lock holders, record fields, file names)
// is passed through shownText() before any screen, terminal, JSON line or
// report shows it: a control character there could drive a terminal, and a
// bidirectional override could make a name read as another.
#pragma once

#include <QString>
#include <QStringView>

// C0 and C1 controls, DEL and the bidirectional embeddings, overrides and
// isolates become U+FFFD; everything else is kept as it is.
QString shownText(QStringView text);
bool isUnsafeForShowing(char32_t c);
