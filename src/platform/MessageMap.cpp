#include "MessageMap.h"

namespace platform {

LResult CommandTarget::SendMessage(unsigned message, WParam wParam, LParam lParam)
{
    for (const MessageMap* map = GetMessageMap(); map; map = map->base) {
        for (const MessageMapEntry& e : map->entries) {
            if (e.message == message && (message != WM_COMMAND || e.id == LowWord(wParam)))
                return e.handler(*this, wParam, lParam);
        }
    }
    return DefaultMessage(message, wParam, lParam);
}

const MessageMap* CommandTarget::GetMessageMap() const
{
    return nullptr;
}

LResult CommandTarget::DefaultMessage(unsigned, WParam, LParam)
{
    return 0;
}

} // namespace platform
