#include "Dialog.h"

#include "Application.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QEventLoop>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <cmath>

#include "Socket.h"

#include <QPointer>

namespace platform {

// The Qt window of a Dialog: turns Qt's events into the dialog's messages.
class DialogWindow : public QDialog {
public:
    DialogWindow(Dialog* owner, QWidget* parent) : QDialog(parent), m_owner(owner) {}

    // QDialog's own reject() would hide the window at once. Sending the command leaves it to
    // OnCancel, or OnOK for accept(), whether the run ends.
    void reject() override { m_owner->SendMessage(WM_COMMAND, IDCANCEL, 0); }   // Esc
    void accept() override { m_owner->SendMessage(WM_COMMAND, IDOK, 0); }

protected:
    void closeEvent(QCloseEvent* e) override
    {
        // The close box and Alt+F4 are system commands; the run ends through them.
        e->ignore();
        // The window system's close request is no user input, so it arrives
        // while a blocking call waits; like a click, it is carried out only
        // once the call has returned.
        if (blockingCallUnderWay()) {
            // The window may be deleted before the deferred call runs. The QPointer is then null,
            // and m_owner is reached only through it.
            afterBlockingCall([self = QPointer<DialogWindow>(this)] {
                if (self)
                    self->m_owner->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
            });
            return;
        }
        m_owner->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        const auto mods = e->modifiers() & ~Qt::KeypadModifier;
        if (e->key() == Qt::Key_F1 && mods == Qt::NoModifier) {
            m_owner->SendMessage(WM_COMMAND, ID_HELP, 0);
            return;
        }
        // Shift+F10 must come with exactly Shift, while the Menu key counts with whatever
        // modifiers are held.
        if ((e->key() == Qt::Key_F10 && mods == Qt::ShiftModifier) || e->key() == Qt::Key_Menu) {
            m_owner->openSystemMenu(mapToGlobal(QPoint(0, 0)));
            return;
        }
        // QDialog turns Esc into reject() and Enter into a click on the default button, so both
        // still arrive as WM_COMMAND.
        QDialog::keyPressEvent(e);
    }
    void contextMenuEvent(QContextMenuEvent* e) override
    {
        const QPoint at = e->reason() == QContextMenuEvent::Mouse ? e->globalPos() : mapToGlobal(QPoint(0, 0));
        m_owner->openSystemMenu(at);
    }
    void paintEvent(QPaintEvent* e) override { m_owner->paint(e); }

private:
    // Not owned. The dialog's destructor deletes this window, so the pointer holds for as long as
    // the window lives.
    Dialog* m_owner;
};

// Only records the entry. openSystemMenu builds a fresh popup from the list each time, so an entry
// added later appears at the next opening.
bool Menu::AppendMenu(unsigned flags, unsigned id, const std::string& text)
{
    m_items.push_back({flags, id, QString::fromStdString(text)});
    return true;
}

// ---- dialog units and fonts -------------------------------------------------

int DialogUnits::x(int du) const
{
    // A horizontal unit is a quarter of the character width, and halves round away from zero: 50
    // units at baseX 7 are 87.5, giving 88 pixels.
    return int(std::lround(double(du) * baseX / 4.0));
}

int DialogUnits::y(int du) const
{
    return int(std::lround(double(du) * baseY / 8.0));
}

DialogUnits dialogUnitsFor(const QFont& font)
{
    // The sample has 52 letters, so width / 26 is twice the average width, and adding 1 before
    // halving rounds it to nearest: 338 pixels give 13, then 14 / 2 = 7.
    const QFontMetrics fm(font);
    const int width = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(width / 26 + 1) / 2, fm.height()};
}

QFont dialogFont(const char* face, int pointSize)
{
    const QStringList installed = QFontDatabase::families();
    QString family = QString::fromUtf8(face);
    // Without the template's face the choice falls to NanumGothic, then to the first family with
    // Korean support, then to the application's font. create() measures its dialog units on the
    // font returned here, so the layout scales with the substitute.
    if (!installed.contains(family)) {
        const QStringList korean = QFontDatabase::families(QFontDatabase::Korean);
        family = korean.contains(QStringLiteral("NanumGothic")) ? QStringLiteral("NanumGothic")
               : korean.isEmpty()                               ? QApplication::font().family()
                                                                : korean.first();
    }
    QFont f(family);
    f.setPointSize(pointSize);
    return f;
}

// ---- placement ----------------------------------------------------------------

namespace {

// QRect::right() is left + width - 1, hence the + 1. In an area from 0 to 999, a window 300 wide
// at 900 moves to 700. The outer max wins when the window is larger than the area, so its top left
// corner stays visible and the excess runs off the right or bottom.
QRect clampedInto(QRect g, const QRect& area)
{
    g.moveLeft(std::max(area.left(), std::min(g.left(), area.right() - g.width() + 1)));
    g.moveTop(std::max(area.top(), std::min(g.top(), area.bottom() - g.height() + 1)));
    return g;
}

} // namespace

void keepOnScreen(QWidget* w)
{
    QWidget* owner = w->parentWidget() ? w->parentWidget()->window() : nullptr;
    const QScreen* screen = owner ? owner->screen() : w->screen();
    if (!screen)
        return;
    // The frame counts too, where the window system already knows it.
    w->winId();
    // windowHandle() is null until a native window exists, which is why winId() is called first.
    const QMargins frame = w->windowHandle() ? w->windowHandle()->frameMargins() : QMargins();
    const QRect area = screen->availableGeometry();
    const QSize room = area.marginsRemoved(frame).size();
    w->ensurePolished();
    // A layout would hold the window at its minimum size, off the screen's
    // edges on a small or highly scaled screen: there, the contents give way.
    if (QLayout* layout = w->layout()) {
        const QSize least = layout->minimumSize();
        if (least.width() > room.width() || least.height() > room.height())
            layout->setSizeConstraint(QLayout::SetNoConstraint);
    }
    // resize() never goes below the minimum size, so a minimum larger than the room has to be
    // lowered first.
    w->setMinimumSize(w->minimumSize().boundedTo(room));
    // WA_Resized tells whether a size was set explicitly. A window that was never sized takes its
    // size hint.
    const QSize wanted = w->testAttribute(Qt::WA_Resized) ? w->size() : w->sizeHint();
    w->resize(wanted.expandedTo(w->minimumSize()).boundedTo(room));
    // move() places the frame of a top-level window.
    QRect g(QPoint(0, 0), w->size().grownBy(frame));
    g.moveCenter(owner ? owner->frameGeometry().center() : area.center());
    w->move(clampedInto(g, area).topLeft());
}

void keepCaptionWhole(QMessageBox* box)
{
    QFont bar = box->font();
    bar.setBold(true);
    const QFontMetrics fm(bar);
    // Room for the bar's icon and its buttons (close, and often two more).
    const int least = fm.horizontalAdvance(box->windowTitle()) + 6 * fm.height() + 24;
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(least, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

namespace {
QString g_fileFolder;
}

QString fileDialogFolder()
{
    if (!g_fileFolder.isEmpty() && QFileInfo(g_fileFolder).isDir())
        return g_fileFolder;
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && downloads != QDir::homePath() && QFileInfo(downloads).isDir())
        return downloads;
    return QDir::homePath();
}

void rememberFileDialogFolder(const QString& chosenFile)
{
    g_fileFolder = QFileInfo(chosenFile).absolutePath();
}

// ---- data exchange ----------------------------------------------------------

void DataExchange::Fail(int controlId)
{
    // Set whatever the lookup below finds, so the exchange fails even when the id names no
    // control.
    m_failed = true;
    if (Control* c = m_dialog->GetDlgItem(controlId)) {
        c->SetFocus();
        if (auto* edit = qobject_cast<QLineEdit*>(c->widget())) {
            edit->selectAll();
            // Qt can still hold a deselection of the entry in the event queue
            // after the message box: select again once the queue is through,
            // so that what the operator types next replaces the whole entry.
            QMetaObject::invokeMethod(edit, &QLineEdit::selectAll, Qt::QueuedConnection);
        }
    }
}

void bindControl(DataExchange* dx, int controlId, Control& member)
{
    // DoDataExchange runs again with each UpdateData, so later passes stop here. Once the window
    // is destroyed the member's QPointer is null, and the next DoModal binds it anew.
    if (member.attached())
        return;
    if (Control* item = dx->dialog()->GetDlgItem(controlId))
        member.attach(item->widget());
}

std::optional<int> parseDialogInteger(const QString& full)
{
    const QByteArray text = full.left(31).toUtf8();   // the exchange reads 32 characters with the NUL
    const char* p = text.constData();
    while (*p == ' ' || *p == '\t')
        ++p;
    // The first character after the blanks, sign included. It decides below whether a zero counts:
    // "0" and "007" are accepted, while "+0", "-0" and an empty text are refused.
    const char first = *p;
    const char* q = p;
    bool negative = false;
    if (*q == '+' || *q == '-')
        negative = *q++ == '-';
    long long value = 0;
    const char* digits = q;
    while (*q >= '0' && *q <= '9') {
        // Holding the value at 2^32 keeps the multiplication from overflowing on long digit
        // strings, yet stays beyond the int range, so the clamp below still sees an excess:
        // "99999999999" is held at 4294967296 and ends as 2147483647.
        value = std::min<long long>(value * 10 + (*q - '0'), 1LL << 32);
        ++q;
    }
    if (q == digits)   // no number at all: nothing is consumed, not even the sign
        q = p;
    value = negative ? std::max<long long>(-value, INT_MIN) : std::min<long long>(value, INT_MAX);
    if (value == 0 && first != '0')
        return std::nullopt;
    while (*q == ' ' || *q == '\t')
        ++q;
    // Anything left after the trailing blanks refuses the whole text: " -7 " gives -7, but "12 3"
    // and "12abc" give nothing.
    if (*q != '\0')
        return std::nullopt;
    return int(value);
}

void exchangeInt(DataExchange* dx, int controlId, int& value)
{
    // validateRange receives only a value and takes the control to blame from here, so it must
    // follow the exchangeInt of that same value before another one runs.
    dx->setLastControl(controlId);
    if (dx->failed())
        return;
    Control* item = dx->dialog()->GetDlgItem(controlId);
    auto* edit = item ? qobject_cast<QLineEdit*>(item->widget()) : nullptr;
    if (!edit)
        return;
    if (!dx->saving()) {
        edit->setText(QString::number(value));
        return;
    }
    const std::optional<int> v = parseDialogInteger(edit->text());
    // The member keeps its old value when the text is refused, but members exchanged earlier in
    // the same pass already hold their new ones.
    if (!v) {
        frameworkMessageBox(STR_NOT_AN_INTEGER);
        dx->Fail(controlId);
        return;
    }
    value = *v;
}

void validateRange(DataExchange* dx, int value, int min, int max)
{
    // Both bounds are inclusive, and only the saving direction is checked: filling the controls
    // shows a value out of range without complaint.
    if (dx->failed() || !dx->saving() || (value >= min && value <= max))
        return;
    QString text = LoadString(STR_INTEGER_RANGE);
    text.replace(QStringLiteral("%1"), QString::number(min)).replace(QStringLiteral("%2"), QString::number(max));
    showMessageBox(text, BoxIcon::Exclamation);
    dx->Fail(dx->lastControl());
}

// ---- the dialog -------------------------------------------------------------

Dialog::Dialog(int templateId, Dialog* parent) : m_templateId(templateId), m_parent(parent) {}

Dialog::~Dialog()
{
    destroy();
}

const MessageMap* Dialog::GetMessageMap() const
{
    static constexpr MessageMapEntry entries[] = {
        OnCommand<IDOK, &Dialog::OnOK>(),
        OnCommand<IDCANCEL, &Dialog::OnCancel>(),
        OnMessage<WM_SYSCOMMAND, &Dialog::OnSysCommand>(),
        OnMessage<WM_PAINT, &Dialog::OnPaint>(),
    };
    // The qualified call fetches the base class's map. An unqualified one would be virtual and
    // lead back into this function or an override.
    static const MessageMap map{CommandTarget::GetMessageMap(), entries};
    return &map;
}

LResult Dialog::defaultMessage(unsigned message, WParam wParam, LParam lParam)
{
    // Commands no window handles go to the application (Help, for one).
    if (message == WM_COMMAND && Application::current())
        return Application::current()->SendMessage(message, wParam, lParam);
    return 0;
}

bool Dialog::create()
{
    const DialogTemplate* t = findDialogTemplate(m_templateId);
    if (!t)
        return false;
    // A parent without a window falls through to the application's main window. The main dialog
    // itself gets no owner.
    QWidget* owner = m_parent ? m_parent->window() : nullptr;
    if (!owner && Application::current() && Application::current()->mainWindow() != this
        && Application::current()->mainWindow())
        owner = Application::current()->mainWindow()->window();

    auto* w = new DialogWindow(this, owner);
    m_window = w;
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (t->style & WS_SYSMENU)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    // CustomizeWindowHint switches off Qt's default title bar buttons, so a close button is
    // requested only when the template has WS_SYSMENU.
    w->setWindowFlags(flags);
    w->setWindowTitle(QString::fromUtf8(t->caption));
    w->setSizeGripEnabled(false);
    const QFont font = dialogFont(t->fontFace, t->pointSize);
    w->setFont(font);
    const DialogUnits du = dialogUnitsFor(font);
    w->setFixedSize(du.x(t->cx), du.y(t->cy));

    QWidget* previousStop = nullptr;
    for (const ControlTemplate& c : t->controls) {
        const QString text = QString::fromUtf8(c.text ? c.text : "");
        const QRect box(du.x(c.x), du.y(c.y), du.x(c.cx), du.y(c.cy));
        QWidget* cw = nullptr;
        switch (c.kind) {
        case ControlKind::Button: {
            QPushButton* b = widgets::makePushButton(text, c.style & BS_MULTILINE, c.exStyle & WS_EX_CLIENTEDGE, w);
            b->setAutoDefault(true);
            // The button type is a value in the low four style bits, not a flag of its own, so it
            // is masked and compared.
            b->setDefault((c.style & 0xF) == BS_DEFPUSHBUTTON);
            const int id = c.id;
            // With w as the context object the connection ends with the window. The id fills the
            // low 16 bits and the notification the high ones; without the mask, an id of -1 would
            // spill into the notification half.
            QObject::connect(b, &QPushButton::clicked, w, [this, id] {
                SendMessage(WM_COMMAND, WParam(unsigned(id) & 0xFFFF) | (WParam(BN_CLICKED) << 16), 0);
            });
            cw = b;
            break;
        }
        case ControlKind::Edit:
            cw = new QLineEdit(w);
            break;
        case ControlKind::Progress:
            cw = new widgets::ProgressWidget(w);
            break;
        case ControlKind::Static: {
            auto* l = new QLabel(w);
            const unsigned kind = c.style & 0x1F;
            if (kind == SS_BITMAP || kind == SS_ICON) {
                // A picture control takes the size of its picture.
                const QPixmap pm = kind == SS_BITMAP ? LoadBitmap(c.image) : LoadIcon(c.image).pixmap(32, 32);
                l->setPixmap(pm);
                const int border = (c.style & WS_BORDER) ? 1 : 0;
                if (border) {
                    l->setFrameStyle(QFrame::Box | QFrame::Plain);
                    l->setLineWidth(1);
                }
                l->setGeometry(box.x(), box.y(), pm.width() + 2 * border, pm.height() + 2 * border);
            } else {
                l->setTextFormat(Qt::PlainText);
                l->setText(text);
                l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                l->setGeometry(box);
            }
            cw = l;
            break;
        }
        }
        if (c.kind != ControlKind::Static)   // statics placed themselves above
            cw->setGeometry(box);
        const bool tabStop = c.style & WS_TABSTOP;
        // WS_TABSTOP decides only about the Tab key: a button or edit without it still takes the
        // focus on a click.
        if (c.kind == ControlKind::Button || c.kind == ControlKind::Edit)
            cw->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
        else
            cw->setFocusPolicy(Qt::NoFocus);
        if (tabStop) {
            if (previousStop)
                QWidget::setTabOrder(previousStop, cw);
            previousStop = cw;
        }
        // Controls numbered IDC_STATIC cannot be looked up. For the others the map holds one entry
        // per id, so a repeated id leaves only the last control reachable.
        if (c.id != IDC_STATIC) {
            auto item = std::make_unique<Control>();
            item->attach(cw);
            m_items[c.id] = std::move(item);
        }
    }
    return true;
}

void Dialog::destroy()
{
    if (!m_window)
        return;
    for (auto& [id, item] : m_items)
        item->detach();
    m_items.clear();
    m_systemMenu.reset();
    // Deletes the child widgets too and turns m_window null, which makes a second destroy(), such
    // as the destructor's, return early.
    delete m_window.data();
    if (Application::current() && Application::current()->mainWindow() == this)
        Application::current()->setMainWindow(nullptr);
}

int Dialog::DoModal()
{
    if (m_running || !create())
        return -1;
    // Reset before OnInitDialog, which may already call EndDialog. In that case the window is
    // never shown and the recorded result is returned.
    m_result = -1;
    m_ended = false;
    m_running = true;
    const bool defaultFocus = OnInitDialog();
    if (!m_ended) {
        // An OnInitDialog that returns false keeps the focus where it has put it.
        if (defaultFocus) {
            // The first tab stop, in template order.
            const DialogTemplate* t = findDialogTemplate(m_templateId);
            for (const ControlTemplate& c : t->controls) {
                if ((c.style & WS_TABSTOP) && m_items.count(c.id)) {
                    m_items[c.id]->SetFocus();
                    break;
                }
            }
        }
        QWidget* owner = m_window->parentWidget();
        const QRect screenArea = (owner ? owner->screen() : m_window->screen())->availableGeometry();
        QRect g(QPoint(0, 0), m_window->size());
        g.moveCenter(owner ? owner->geometry().center() : screenArea.center());
        m_window->move(clampedInto(g, screenArea).topLeft());
        m_window->setWindowModality(Qt::ApplicationModal);
        m_window->show();
        m_window->activateWindow();
        // Showing the window can deliver messages whose handlers call EndDialog. m_loop is still
        // null then, so nothing would stop a loop started afterwards.
        if (!m_ended) {
            QEventLoop loop;
            m_loop = &loop;
            loop.exec(QEventLoop::DialogExec);
            m_loop = nullptr;
        }
    }
    m_running = false;
    destroy();   // members bound to controls see their widget go (QPointer)
    return m_result;
}

void Dialog::EndDialog(int result)
{
    // Nothing is destroyed here, so a handler can go on using its controls after the call. A
    // second call before the run ends replaces the result.
    m_result = result;
    m_ended = true;
    if (m_loop)
        m_loop->exit(result);
}

bool Dialog::UpdateData(bool saveAndValidate)
{
    DataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return !dx.failed();
}

// The dialog keeps ownership, and the pointer is good only until destroy(). Null for an unknown id
// or while there is no window.
Control* Dialog::GetDlgItem(int id)
{
    auto it = m_items.find(id);
    return it == m_items.end() ? nullptr : it->second.get();
}

void Dialog::MessageBox(const std::string& text)
{
    showMessageBox(QString::fromStdString(text), BoxIcon::None);
}

Menu* Dialog::GetSystemMenu(bool revert)
{
    if (!m_window)
        return nullptr;
    if (!m_systemMenu || revert) {
        m_systemMenu = std::make_unique<Menu>();
        // The window system's own entry, in the words Qt has for it in the operator's language.
        m_systemMenu->AppendMenu(MF_STRING, SC_CLOSE,
                                 (QCoreApplication::translate("QMdiSubWindow", "Close") + QStringLiteral("\tAlt+F4")).toStdString());
    }
    return m_systemMenu.get();
}

void Dialog::openSystemMenu(const QPoint& globalPos)
{
    Menu* menu = GetSystemMenu(false);
    if (!menu)
        return;
    QMenu popup(m_window);
    for (const Menu::Item& item : menu->items()) {
        if (item.flags & MF_SEPARATOR)
            popup.addSeparator();
        else
            popup.addAction(item.text)->setData(item.id);
    }
    // exec() runs an event loop of its own, so the window is checked again before the choice is
    // sent. A dismissed menu returns null and sends nothing.
    QPointer<QDialog> alive = m_window;
    QAction* chosen = popup.exec(globalPos);
    if (chosen && alive)
        SendMessage(WM_SYSCOMMAND, chosen->data().toUInt(), 0);
}

void Dialog::SetIcon(const QIcon& icon, bool /*big*/)
{
    // A window has one icon here, in all its sizes; Qt picks the size it needs.
    if (m_window)
        m_window->setWindowIcon(icon);
}

bool Dialog::IsIconic() const
{
    return m_window && m_window->isMinimized();
}

// Fills the controls from the members. Returning true asks DoModal to focus the first tab stop.
bool Dialog::OnInitDialog()
{
    UpdateData(false);
    return true;
}

void Dialog::DoDataExchange(DataExchange*) {}

void Dialog::OnOK()
{
    // A refused entry keeps the dialog open, with the focus already on the control that failed.
    if (!UpdateData(true))
        return;
    EndDialog(IDOK);
}

// No exchange takes place, so edits still in the controls never reach the members.
void Dialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

void Dialog::OnSysCommand(unsigned id, LParam)
{
    // The low four bits of a system command are ignored, so SC_CLOSE + 2 still matches. Passing it
    // on as IDCANCEL makes the close box, Esc and a Cancel button all end in OnCancel.
    if ((id & 0xFFF0) == SC_CLOSE)
        SendMessage(WM_COMMAND, IDCANCEL, 0);
}

void Dialog::OnPaint()
{
    // Qt fills the background and the controls paint themselves.
}

void Dialog::paint(QPaintEvent*)
{
    QPainter painter(m_window);
    // The painter lives on this stack frame, so paintDC() is valid only while WM_PAINT is handled
    // and is null again afterwards.
    m_painter = &painter;
    SendMessage(WM_PAINT, 0, 0);
    m_painter = nullptr;
}

} // namespace platform
