// Tests that talk to registers at their real addresses run only inside the
// private shop network made by tools/shop-net, never on the host's network.
#pragma once

#include <QFile>
#include <QStringList>

#include "RegisterSocket.h"

// The interfaces of the caller's network namespace (/proc/net/dev is per namespace).
inline QStringList networkInterfaces()
{
    QFile dev("/proc/net/dev");
    if (!dev.open(QIODevice::ReadOnly))
        return {};
    QStringList interfaces;
    for (const QByteArray& line : dev.readAll().split('\n'))
        if (line.contains(':'))
            interfaces << QString::fromLatin1(line.left(line.indexOf(':')).trimmed());
    interfaces.sort();
    return interfaces;
}

// The registers' namespace of a linked shop (tools/shop-net --linked), or empty.
inline QString registerNetns()
{
    return qEnvironmentVariable("QALDREN_REGISTER_NETNS");
}

// Inside a linked shop: only loopback and the cable to the registers' namespace.
inline bool insideLinkedShop()
{
    return !registerNetns().isEmpty() && networkInterfaces() == QStringList{"lo", "shop0"};
}

inline bool insideShopNetwork()
{
    if (networkInterfaces() != QStringList{"lo"})
        return false;
    // Register 1's address must be one of our own, on loopback.
    const int fd = bindAsRegisterOne(0);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

#define REQUIRE_SHOP_NETWORK()                                                                     \
    do {                                                                                           \
        if (!insideShopNetwork())                                                                  \
            QSKIP("needs the private shop network: run it through tools/shop-net");               \
    } while (0)

#define REQUIRE_LINKED_SHOP()                                                                      \
    do {                                                                                           \
        if (!insideLinkedShop())                                                                   \
            QSKIP("needs a linked shop: run it as root through tools/shop-net --linked");         \
    } while (0)
