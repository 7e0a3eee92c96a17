// Message maps: per-class tables that bind messages and commands to member
// handlers. A lookup walks from the most derived table to its bases.
#pragma once

#include "Message.h"

#include <cstddef>
#include <span>

namespace platform {

class CommandTarget;

using Handler = LResult (*)(CommandTarget&, WParam, LParam);

struct MessageMapEntry {
    unsigned message;
    unsigned id;        // the command id for WM_COMMAND entries, else 0
    Handler handler;
};

struct MessageMap {
    const MessageMap* base;
    std::span<const MessageMapEntry> entries;
};

constexpr unsigned lowWord(WParam w) { return unsigned(w & 0xFFFF); }
constexpr unsigned BN_CLICKED = 0;

class CommandTarget : public MessageTarget {
public:
    // Dispatches synchronously through the message map.
    LResult SendMessage(unsigned message, WParam wParam = 0, LParam lParam = 0) override;
    virtual const MessageMap* GetMessageMap() const;

protected:
    virtual ~CommandTarget() = default;
    // Called when no table has an entry for the message.
    virtual LResult defaultMessage(unsigned message, WParam wParam, LParam lParam);
};

namespace detail {
template <class C> LResult invoke(C& c, void (C::*f)(), WParam, LParam) { (c.*f)(); return 0; }
template <class C> LResult invoke(C& c, LResult (C::*f)(WParam, LParam), WParam w, LParam l) { return (c.*f)(w, l); }
template <class C> LResult invoke(C& c, void (C::*f)(unsigned, LParam), WParam w, LParam l)
{
    (c.*f)(unsigned(w), l);
    return 0;
}

template <class F> struct ClassOf;
template <class C, class R, class... A> struct ClassOf<R (C::*)(A...)> { using type = C; };

template <auto Fn>
LResult call(CommandTarget& target, WParam w, LParam l)
{
    using C = typename ClassOf<decltype(Fn)>::type;
    return invoke(static_cast<C&>(target), Fn, w, l);
}
} // namespace detail

// Entries, written as e.g. OnCommand<BTN_APP_UPGRADE, &QaldrenUpdateDlg::OnAppUpgrade>().
template <unsigned Id, auto Fn> constexpr MessageMapEntry OnCommand() { return {WM_COMMAND, Id, &detail::call<Fn>}; }
template <unsigned Message, auto Fn> constexpr MessageMapEntry OnMessage() { return {Message, 0, &detail::call<Fn>}; }

} // namespace platform
