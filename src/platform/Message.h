// Window messages as the program's handlers see them: a number and two
// parameters, sent synchronously to a target.
#pragma once

#include <cstdint>

namespace platform {

using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

constexpr unsigned WM_PAINT = 0x000F;
constexpr unsigned WM_COMMAND = 0x0111;
constexpr unsigned WM_SYSCOMMAND = 0x0112;
constexpr unsigned WM_USER = 0x0400;

// System commands the layer itself understands.
constexpr unsigned SC_CLOSE = 0xF060;

// Anything that takes a synchronous message: the handler has run to its end
// when SendMessage returns.
class MessageTarget {
public:
    virtual LResult SendMessage(unsigned message, WParam wParam = 0, LParam lParam = 0) = 0;

protected:
    ~MessageTarget() = default;
};

} // namespace platform
