// Resource identifiers of the program.
#pragma once

constexpr int DLG_ABOUT = 100;
constexpr int STR_ABOUT_MENU = 101;
constexpr int DLG_MAIN = 102;
constexpr int STR_SOCKETS_INIT_FAILED = 103;
constexpr int STR_SEVERAL_MENU = 104;
constexpr int ICO_MAIN = 128;
constexpr int BMP_LOGO = 130;
constexpr int DLG_REGISTER = 132;

constexpr int BTN_APP_UPGRADE = 1000;
constexpr int PRG_APP = 1001;
constexpr int BTN_PICTURE_UPLOAD = 1002;
constexpr int PRG_PICTURE = 1003;
constexpr int BTN_TARGET_REGISTER = 1005;
constexpr int EDT_REGISTER = 1007;

constexpr unsigned CMD_ABOUT = 0x0010;
// Not 0x0020: that id keeps the window system's default handling.
constexpr unsigned CMD_SEVERAL = 0x0030;

// Hands the program's tables to the window layer.
void InstallResources();
