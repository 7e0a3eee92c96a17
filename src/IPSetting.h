// The register-number dialog.
#pragma once

#include "platform/Dialog.h"

class IPSetting : public platform::Dialog {
public:
    explicit IPSetting(platform::Dialog* pParent = nullptr);
    ~IPSetting() override;

    // Presets the number shown when the dialog opens.
    void SetRegister(int n);

    int m_nRegister;   // read by the caller after OK

    const platform::MessageMap* GetMessageMap() const override;

protected:
    void DoDataExchange(platform::DataExchange* pDX) override;
    void OnOK() override;
};
