// Dialog windows built from templates in dialog units, run modally, with
// message maps, data exchange and a system menu of their own.
#pragma once

#include "Controls.h"
#include "MessageMap.h"
#include "Resources.h"

#include <QIcon>
#include <QDialog>
#include <QPointer>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QEventLoop;
class QPaintEvent;
class QPainter;

class QMessageBox;

namespace platform {

class Dialog;

constexpr unsigned MF_STRING = 0x0000, MF_SEPARATOR = 0x0800;

// A window's system menu. The window manager owns the caption bar here, so
// the dialog opens this menu itself: right-click on the background,
// Shift+F10 or the Menu key. Its entries send WM_SYSCOMMAND to the dialog.
class Menu {
public:
    bool AppendMenu(unsigned flags, unsigned id = 0, const std::string& text = {});

    struct Item {
        unsigned flags;
        unsigned id;
        QString text;
    };
    const std::vector<Item>& items() const { return m_items; }

private:
    std::vector<Item> m_items;
};

// One run of a dialog's data exchange, in one direction.
class DataExchange {
public:
    DataExchange(Dialog* dialog, bool saveAndValidate) : m_dialog(dialog), m_saveAndValidate(saveAndValidate) {}
    bool saving() const { return m_saveAndValidate; }
    bool failed() const { return m_failed; }
    Dialog* dialog() const { return m_dialog; }
    // Ends the exchange: the control gets the focus with its text selected.
    void Fail(int controlId);
    int lastControl() const { return m_lastControl; }
    void setLastControl(int id) { m_lastControl = id; }

private:
    Dialog* m_dialog;
    bool m_saveAndValidate;
    bool m_failed = false;
    int m_lastControl = 0;
};

// Attaches the member to the template's control, once.
void bindControl(DataExchange* dx, int controlId, Control& member);
// Integer text of an edit control: written as "%d", read by the rule of
// parseDialogInteger; a rejected text shows the framework's message.
void exchangeInt(DataExchange* dx, int controlId, int& value);
// Range check after exchangeInt; a value outside [min, max] is refused with
// the framework's range message.
void validateRange(DataExchange* dx, int value, int min, int max);

// Reads an integer the way dialog data exchange does: only the first 31
// characters count; blanks (space, tab) may surround an optionally signed
// decimal number; values beyond 32 bits are held at the limit; a zero only
// counts when the text starts with the digit 0. Empty when refused.
std::optional<int> parseDialogInteger(const QString& text);

class Dialog : public CommandTarget {
public:
    explicit Dialog(int templateId, Dialog* parent = nullptr);
    ~Dialog() override;

    // Creates the window, runs it until EndDialog, destroys it. IDOK, IDCANCEL
    // or whatever EndDialog was given; -1 when the window cannot be created.
    int DoModal();
    // Records the code; the run ends when control is back in the modal loop.
    void EndDialog(int result);
    bool UpdateData(bool saveAndValidate = true);

    Control* GetDlgItem(int id);
    // The program's own message: the text, OK, no icon, the application title.
    void MessageBox(const std::string& text);
    Menu* GetSystemMenu(bool revert);
    void SetIcon(const QIcon& icon, bool big);
    bool IsIconic() const;
    void openSystemMenu(const QPoint& globalPos);

    const MessageMap* GetMessageMap() const override;
    QDialog* window() const { return m_window; }
    bool isRunning() const { return m_running; }
    // EndDialog was called; the modal run ends once control is back in its loop.
    bool isEnding() const { return m_running && m_ended; }

protected:
    virtual bool OnInitDialog();
    virtual void DoDataExchange(DataExchange* dx);
    virtual void OnOK();
    virtual void OnCancel();
    // The window system's default handling: Close ends the run with IDCANCEL.
    void OnSysCommand(unsigned id, LParam lParam);
    // Default painting; the controls paint themselves.
    void OnPaint();
    LResult defaultMessage(unsigned message, WParam wParam, LParam lParam) override;

    // The painter of the paint message being handled, for OnPaint overrides.
    QPainter* paintDC() const { return m_painter; }

private:
    friend class DialogWindow;
    bool create();
    void destroy();
    void paint(QPaintEvent* e);

    int m_templateId;
    Dialog* m_parent;
    QPointer<QDialog> m_window;
    std::map<int, std::unique_ptr<Control>> m_items;
    std::unique_ptr<Menu> m_systemMenu;
    QEventLoop* m_loop = nullptr;
    QPainter* m_painter = nullptr;
    int m_result = -1;
    bool m_ended = false;
    bool m_running = false;
};

// Fits a window about to be shown into the available area of its screen,
// shrinking it where it is larger, and centres it over its owner there.
void keepOnScreen(QWidget* window);

// A box at least as wide as its caption needs, with the title bar's own
// buttons beside it: a window manager cuts a caption too wide for the bar.
void keepCaptionWhole(QMessageBox* box);

// Where a file dialog opens: the folder of the file last chosen in one of
// the program's windows, else Downloads, else the home folder. Nothing of
// it lasts beyond the program's run.
QString fileDialogFolder();
void rememberFileDialogFolder(const QString& chosenFile);

// Converts dialog units of a template to pixels of its font.
struct DialogUnits {
    int baseX;   // average character width
    int baseY;   // character height
    int x(int du) const;
    int y(int du) const;
};
DialogUnits dialogUnitsFor(const QFont& font);
// The template's font, or an installed font with Korean glyphs in its place.
QFont dialogFont(const char* face, int pointSize);

} // namespace platform
