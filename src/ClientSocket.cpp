/*
 * Passes socket events to the owner window first and to the base class second, so the owner may
 * already have closed the socket when the base runs.
 */
#include "ClientSocket.h"

ClientSocket::ClientSocket() = default;

ClientSocket::~ClientSocket()
{
    Close();
}

void ClientSocket::SetOwner(platform::MessageTarget* pOwner)
{
    m_pOwner = pOwner;
}

void ClientSocket::OnReceive(int nErrorCode)
{
    if (m_pOwner)
        m_pOwner->SendMessage(WM_CLIENT_RECEIVE, 0, 0);
    Socket::OnReceive(nErrorCode);
}

void ClientSocket::OnClose(int nErrorCode)
{
    if (m_pOwner)
        m_pOwner->SendMessage(WM_CLIENT_CLOSE, 0, 0);
    Socket::OnClose(nErrorCode);
}
