// Resources as data: dialog templates in dialog units, a string table and
// images. The program supplies its own tables once at start-up.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

#include <span>

namespace platform {

// Window and control styles, with the values the templates are written in.
// Only those the layer reads.
constexpr unsigned WS_BORDER = 0x00800000, WS_SYSMENU = 0x00080000, WS_TABSTOP = 0x00010000;
constexpr unsigned BS_DEFPUSHBUTTON = 0x1, BS_MULTILINE = 0x2000;
constexpr unsigned SS_ICON = 0x3, SS_BITMAP = 0xE;
constexpr unsigned WS_EX_CLIENTEDGE = 0x200;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDC_STATIC = -1;

enum class ControlKind { Button, Edit, Static, Progress };

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* text;   // UTF-8
    int x, y, cx, cy;   // dialog units
    unsigned style;
    unsigned exStyle = 0;
    int image = 0;      // icon or bitmap resource of a static picture
};

struct DialogTemplate {
    int id;
    const char* caption;
    const char* fontFace;
    int pointSize;
    int cx, cy;         // dialog units
    unsigned style;
    unsigned exStyle;
    std::span<const ControlTemplate> controls;
};

struct StringResource {
    int id;
    const char* text;   // UTF-8
};

struct ImageResource {
    int id;
    const char* path;   // a Qt resource path
};

struct ResourceTables {
    std::span<const DialogTemplate> dialogs;
    std::span<const StringResource> strings;
    std::span<const ImageResource> icons;
    std::span<const ImageResource> bitmaps;
};

void setResources(const ResourceTables& tables);
const DialogTemplate* findDialogTemplate(int id);
// An empty text when the string does not exist.
QString LoadString(int id);
QIcon LoadIcon(int id);
QPixmap LoadBitmap(int id);

} // namespace platform
