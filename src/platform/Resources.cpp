/*
 * Looks resources up by id in the tables last passed to setResources(); an id that isn't there
 * gives null or an empty object.
 */
#include "Resources.h"

namespace platform {

namespace {
ResourceTables g_tables;

template <class T>
const T* findById(std::span<const T> table, int id)
{
    for (const T& r : table)
        if (r.id == id)
            return &r;
    return nullptr;
}
} // namespace

void setResources(const ResourceTables& tables)
{
    // Copies only the spans, so the arrays behind them must outlive every lookup and every
    // template pointer handed out.
    g_tables = tables;
}

const DialogTemplate* findDialogTemplate(int id)
{
    return findById(g_tables.dialogs, id);
}

QString LoadString(int id)
{
    const StringResource* s = findById(g_tables.strings, id);
    return s ? QString::fromUtf8(s->text) : QString();
}

QIcon LoadIcon(int id)
{
    const ImageResource* r = findById(g_tables.icons, id);
    return r ? QIcon(QString::fromUtf8(r->path)) : QIcon();
}

QPixmap LoadBitmap(int id)
{
    const ImageResource* r = findById(g_tables.bitmaps, id);
    return r ? QPixmap(QString::fromUtf8(r->path)) : QPixmap();
}

} // namespace platform
