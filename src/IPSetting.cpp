#include "IPSetting.h"

#include "UpdateProtocol.h"
#include "resource.h"

IPSetting::IPSetting(platform::Dialog* pParent) : Dialog(DLG_REGISTER, pParent), m_nRegister(1) {}

IPSetting::~IPSetting() = default;

void IPSetting::SetRegister(int n)
{
    m_nRegister = n;
}

const platform::MessageMap* IPSetting::GetMessageMap() const
{
    static const platform::MessageMap map{Dialog::GetMessageMap(), {}};
    return &map;
}

void IPSetting::DoDataExchange(platform::DataExchange* pDX)
{
    Dialog::DoDataExchange(pDX);
    platform::exchangeInt(pDX, EDT_REGISTER, m_nRegister);
    platform::validateRange(pDX, m_nRegister, FIRST_REGISTER, LAST_REGISTER);
}

void IPSetting::OnOK()
{
    Dialog::OnOK();
}
