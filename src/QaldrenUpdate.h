// The application object and start-up.
#pragma once

#include "platform/Application.h"

class QaldrenUpdateApp : public platform::Application {
public:
    QaldrenUpdateApp();
    ~QaldrenUpdateApp() override;

    const platform::MessageMap* GetMessageMap() const override;
    // Runs the main window to its end. Always false: no message loop runs after it.
    bool InitInstance() override;
};
