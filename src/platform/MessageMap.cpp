/*
 * Runs the handler of the first entry that matches, searching the derived class's table before its
 * bases, so a derived entry hides a base's.
 */
#include "MessageMap.h"

namespace platform {

LResult CommandTarget::SendMessage(unsigned message, WParam wParam, LParam lParam)
{
    for (const MessageMap* map = GetMessageMap(); map; map = map->base) {
        for (const MessageMapEntry& e : map->entries) {
            // Only commands compare ids; the high word of wParam plays no part.
            if (e.message == message && (message != WM_COMMAND || e.id == lowWord(wParam)))
                return e.handler(*this, wParam, lParam);
        }
    }
    return defaultMessage(message, wParam, lParam);
}

const MessageMap* CommandTarget::GetMessageMap() const
{
    return nullptr;
}

LResult CommandTarget::defaultMessage(unsigned, WParam, LParam)
{
    return 0;
}

} // namespace platform
