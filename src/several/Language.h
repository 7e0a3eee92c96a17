// The operator's language: the several-registers window, its boxes and the
// system-menu entry that opens it speak Korean where the locale is Korean
// (LANG, LC_MESSAGES, LC_ALL or LANGUAGE), English elsewhere. Qt's own texts
// (standard buttons, the file dialog) follow. The main window's own texts
// are not translated: they stay as they are in every locale.
#pragma once

// Installs the translations for the system's locale once; true when the
// texts are shown in another language than English.
bool installOperatorLanguage();
