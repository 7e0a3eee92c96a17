// The session's connection to the register. It reports data arrival and the
// register's close to its owner window as messages, synchronously.
#pragma once

#include "platform/Message.h"
#include "platform/Socket.h"

constexpr unsigned WM_CLIENT_RECEIVE = platform::WM_USER + 4;   // 0x0404
constexpr unsigned WM_CLIENT_CLOSE = platform::WM_USER + 5;     // 0x0405

class ClientSocket : public platform::Socket {
public:
    ClientSocket();
    ~ClientSocket() override;

    // Until an owner is set, events are dropped without effect.
    void SetOwner(platform::MessageTarget* pOwner);

protected:
    void OnReceive(int nErrorCode) override;
    void OnClose(int nErrorCode) override;

private:
    platform::MessageTarget* m_pOwner = nullptr;
};
