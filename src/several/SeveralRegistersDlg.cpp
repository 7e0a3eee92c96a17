#include "SeveralRegistersDlg.h"

#include <QThread>

#include "RecordStatus.h"
#include "RegisterTable.h"
#include "Report.h"
#include "Shop.h"
#include "ShownText.h"
#include "UpdateProtocol.h"
#include "platform/Application.h"
#include "platform/Dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTableView>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

namespace {
// Rows repaint at most this often, however fast the bytes move.
constexpr int kPollMs = 100;
// During a run the Holds column's reading of the record takes at most this
// share of the window's time: a small record is read at each poll after a
// result, one near its rotation every few polls.
constexpr int kHeldShare = 10;
QPointer<SeveralRegistersDlg> g_window;
// Room for this many characters of reason beside the other columns makes
// the window worth placing beside its owner.
constexpr int kReasonChars = 48;
} // namespace

// A file's path, cut in its middle where it does not fit, so that the
// file's name stays whole; its tooltip holds it whole.
class PathLabel : public QLabel {
public:
    using QLabel::QLabel;
    void setPath(const QString& path)
    {
        m_path = path;
        elide();
    }

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QLabel::resizeEvent(e);
        elide();
    }

private:
    void elide()
    {
        const QFontMetrics fm = fontMetrics();
        const int room = contentsRect().width();
        QString shown = m_path;
        if (fm.horizontalAdvance(m_path) > room) {
            const QChar separator = QDir::separator();
            const int slash = int(m_path.lastIndexOf(separator));
            const QString name = m_path.mid(slash + 1);
            const int left = room - fm.horizontalAdvance(name) - fm.horizontalAdvance(separator);
            if (slash >= 0 && left >= fm.horizontalAdvance(QChar(0x2026))) {
                QString folder = fm.elidedText(m_path.left(slash), Qt::ElideMiddle, left);
                if (folder.isEmpty())
                    folder = QChar(0x2026);
                shown = folder + separator + name;
            } else {
                shown = fm.elidedText(name, Qt::ElideMiddle, room);
            }
        }
        if (shown != text())
            setText(shown);
    }

    QString m_path;
};

SeveralRegistersDlg::SeveralRegistersDlg(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(tr("QALDREN Update Several Registers"));
    setAttribute(Qt::WA_DeleteOnClose);

    QHBoxLayout* fileRow = makeFileRow();
    const std::optional<Shop> shop = Shop::load(&m_shopProblem);
    makeTable(shop);
    makeDetail();
    makeButtons();
    layOut(fileRow);
    connectControls();

    m_base.recordPath = RecordLog::defaultPath();
    resize(1000, 760);
    updateControls();
    refreshHeld();
    updateDetail();
    if (!shop)
        m_summary->setText(shopProblemText(m_shopProblem));
}

// The kind, Choose File and the chosen file's path.
QHBoxLayout* SeveralRegistersDlg::makeFileRow()
{
    m_app = new QRadioButton(tr("&Application"));
    m_picture = new QRadioButton(tr("&Picture"));
    m_app->setChecked(true);
    auto* kinds = new QButtonGroup(this);
    kinds->addButton(m_app);
    kinds->addButton(m_picture);
    m_choose = new QPushButton(tr("Choose &File..."));
    m_fileLabel = new PathLabel;
    m_fileLabel->setObjectName(QStringLiteral("file"));
    m_fileLabel->setTextFormat(Qt::PlainText);
    m_fileLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_fileLabel->setPath(tr("No file chosen"));
    // A long path must not widen the window past the screen: it is cut, and
    // its tooltip holds it whole.
    m_fileLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_fileLabel->setMinimumWidth(m_fileLabel->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 8);

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("Kind:")));
    row->addWidget(m_app);
    row->addWidget(m_picture);
    row->addSpacing(16);
    row->addWidget(m_choose);
    row->addWidget(m_fileLabel, 1);
    return row;
}

// The shop's registers, one row each, every column as wide as its widest text.
void SeveralRegistersDlg::makeTable(const std::optional<Shop>& shop)
{
    m_table = new RegisterTable(shop ? shop->registers() : std::vector<ShopRegister>{}, this);
    if (shop)
        m_shopFile = shop->path();
    else
        m_table->checkAll(false);   // a broken shop file: nothing is sent until the operator says where
    m_view = new QTableView;
    m_view->setModel(m_table);
    m_view->setItemDelegateForColumn(RegisterTable::ColProgress, new ProgressDelegate(m_view));
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setTabKeyNavigation(false);   // Tab leaves the table for the next control
    m_view->setWordWrap(false);
    m_view->verticalHeader()->hide();
    const int rowHeight = m_view->fontMetrics().height() + 6;
    m_view->verticalHeader()->setDefaultSectionSize(rowHeight);
    m_view->horizontalHeader()->setStretchLastSection(true);
    fitColumns();
    const QFontMetrics fm = m_view->fontMetrics();
    m_view->horizontalHeader()->setMinimumSectionSize(fm.horizontalAdvance(QStringLiteral("xxxx")));
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The table gives way first: a few rows and it scrolls.
    m_view->setMinimumSize(fm.horizontalAdvance(QLatin1Char('x')) * 24, m_view->horizontalHeader()->sizeHint().height() + 3 * rowHeight + 4);
    m_view->setCurrentIndex(m_table->index(0, RegisterTable::ColRegister));
}

void SeveralRegistersDlg::fitColumns()
{
    const QFontMetrics fm = m_view->fontMetrics();
    // Each column as wide as its widest text, in the language shown; the
    // labels do not change, so the Register column is measured once, whole.
    auto widest = [&](std::initializer_list<QString> texts) {
        int w = 0;
        for (const QString& t : texts)
            w = std::max(w, fm.horizontalAdvance(t));
        return w + 16;
    };
    auto fit = [&](int column, int width) {
        m_view->setColumnWidth(column, std::max(width, m_view->horizontalHeader()->sectionSizeHint(column)));
    };
    m_view->resizeColumnToContents(RegisterTable::ColRegister);
    fit(RegisterTable::ColRegister, m_view->columnWidth(RegisterTable::ColRegister));
    fit(RegisterTable::ColAddress, widest({QString::fromStdString(registerAddress(LAST_REGISTER))}));
    fit(RegisterTable::ColState, widest({RegisterTable::stateText(Result::VerdictUnknown, Job::Phase::Done, 0, UploadKind::App, 0),
                                         RegisterTable::stateText(Result::Pending, Job::Phase::AwaitAsk, 0, UploadKind::App, 1),
                                         RegisterTable::stateText(Result::Pending, Job::Phase::Connecting, 0, UploadKind::App, 3),
                                         RegisterTable::stateText(Result::EarlyOk, Job::Phase::Done, 0, UploadKind::App, 0)}));
    fit(RegisterTable::ColProgress, 110);
    fit(RegisterTable::ColBytes, widest({RegisterTable::tr("%1 of %2").arg(RegisterTable::tr("%1 KiB").arg(999.9, 0, 'f', 1),
                                                                            RegisterTable::tr("%1 KiB").arg(999.9, 0, 'f', 1))}));
    fit(RegisterTable::ColSpeed, widest({RegisterTable::tr("%1 MiB/s").arg(100.0, 0, 'f', 1)}));
    fit(RegisterTable::ColTime, widest({RegisterTable::durationText(59.9), RegisterTable::durationText(3599)}));
    // The application's name and a date; longer pictures' names are cut.
    fit(RegisterTable::ColHeld, widest({RegisterTable::tr("%1, %2").arg(QStringLiteral("QALDREN"), QStringLiteral("2026-12-31 23:59")),
                                        RegisterTable::tr("never updated here"), RegisterTable::tr("may be flashing")}));
}

// The selected row whole, however narrow the columns: its state, what the
// register has had of the file, its time, and the whole reason with its
// holder. Tab reaches it after the table, and its text can be copied.
void SeveralRegistersDlg::makeDetail()
{
    m_detail = new QPlainTextEdit;
    m_detail->setObjectName(QStringLiteral("detail"));
    m_detail->setReadOnly(true);
    m_detail->setTabChangesFocus(true);
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_detail->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_detail->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Two lines, as the table leaves room; one on the smallest screens, and
    // a longer text scrolls.
    const int lines = m_detail->fontMetrics().lineSpacing();
    const int chrome = 2 * m_detail->frameWidth() + int(2 * m_detail->document()->documentMargin()) + 2;
    m_detail->setMinimumHeight(lines + chrome);
    m_detail->setMaximumHeight(2 * lines + chrome);
    m_detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_detail->setAccessibleName(tr("Selected register"));
}

// The buttons and switches under the table, and the summary line.
void SeveralRegistersDlg::makeButtons()
{
    m_check = new QPushButton(tr("Check &Registers"));
    m_selectAll = new QPushButton(tr("Select A&ll"));
    m_selectNone = new QPushButton(tr("Select &None"));
    m_selectFailed = new QPushButton(tr("Select Fa&iled"));
    m_oneFirst = new QCheckBox(tr("&One register first"));
    m_force = new QCheckBox(tr("Forc&e"));
    m_force->setToolTip(tr("Send even to registers whose record says they already have this very file"));
    m_start = new QPushButton(tr("&Start"));
    m_cancel = new QPushButton(tr("&Cancel"));
    m_retry = new QPushButton(tr("Re&try Failed"));
    m_saveReport = new QPushButton(tr("Sa&ve Report..."));
    m_start->setObjectName(QStringLiteral("start"));
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_retry->setObjectName(QStringLiteral("retry"));
    m_summary = new QLabel;
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setWordWrap(true);
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void SeveralRegistersDlg::layOut(QHBoxLayout* fileRow)
{
    auto* tableLabel = new QLabel(tr("Re&gisters:"));
    tableLabel->setBuddy(m_view);

    auto* selection = new QHBoxLayout;
    selection->addWidget(m_check);
    selection->addWidget(m_selectAll);
    selection->addWidget(m_selectNone);
    selection->addWidget(m_selectFailed);
    selection->addStretch(1);

    auto* options = new QHBoxLayout;
    options->addWidget(m_oneFirst);
    options->addWidget(m_force);
    options->addStretch(1);

    // Start, Cancel, Retry Failed, and room for more on this row.
    auto* actions = new QHBoxLayout;
    actions->addWidget(m_start);
    actions->addWidget(m_cancel);
    actions->addWidget(m_retry);
    actions->addStretch(1);
    actions->addWidget(m_saveReport);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fileRow);
    layout->addWidget(tableLabel);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_detail);
    layout->addLayout(selection);
    layout->addLayout(options);
    layout->addLayout(actions);
    layout->addWidget(m_summary);

    // Reading order: left to right, top to bottom.
    QWidget* order[] = {m_app, m_picture, m_choose, m_view, m_detail, m_check, m_selectAll, m_selectNone,
                        m_selectFailed, m_oneFirst, m_force, m_start, m_cancel, m_retry, m_saveReport};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    // On the smallest screens (800 x 600 at twice the scale) the rows go
    // closer together, so that the table still shows a few rows.
    const int rowHeight = m_view->verticalHeader()->defaultSectionSize();
    if (screen() && screen()->availableGeometry().height() < layout->minimumSize().height() + 4 * rowHeight) {
        layout->setSpacing(2);
        layout->setContentsMargins(4, 4, 4, 4);
        for (QHBoxLayout* row : {fileRow, selection, options, actions})
            row->setSpacing(2);
    }
}

void SeveralRegistersDlg::connectControls()
{
    connect(m_app, &QRadioButton::toggled, this, [this] { onKindChanged(); });
    connect(m_choose, &QPushButton::clicked, this, [this] { onChooseFile(); });
    connect(m_check, &QPushButton::clicked, this, [this] { onCheck(); });
    connect(m_selectAll, &QPushButton::clicked, this, [this] { m_table->checkAll(true); });
    connect(m_selectNone, &QPushButton::clicked, this, [this] { m_table->checkAll(false); });
    connect(m_selectFailed, &QPushButton::clicked, this, [this] { m_table->checkFailed(); });
    connect(m_start, &QPushButton::clicked, this, [this] { onStart(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { onCancel(); });
    connect(m_retry, &QPushButton::clicked, this, [this] { onRetryFailed(); });
    connect(m_saveReport, &QPushButton::clicked, this, [this] { onSaveReport(); });

    connect(m_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { updateDetail(); });
    // The rows change at most every poll: the line follows as often.
    connect(m_table, &QAbstractItemModel::dataChanged, this, [this] { updateDetail(); });
    // Tooltips show their text as it is: never as markup.
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);

    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, [this] { poll(); });
}

QString SeveralRegistersDlg::shopProblemText(const ShopProblem& p) const
{
    switch (p.code) {
    case ShopProblem::Code::None: return {};
    case ShopProblem::Code::CannotRead:
        return tr("The shop file %1 cannot be read: %2. No register is selected.")
            .arg(shownText(p.path), RegisterTable::systemErrorText(p.error));
    case ShopProblem::Code::NotARegister:
        return tr("The shop file %1, line %2 (\"%3\"): each line starts with a register number from 1 to 32. "
                  "Mend the file; until then no register is selected.").arg(shownText(p.path)).arg(p.line).arg(shownText(p.text));
    case ShopProblem::Code::NoRegister:
        return tr("The shop file %1 names no register: each line starts with a register number from 1 to 32. "
                  "Mend the file; until then no register is selected.").arg(shownText(p.path));
    case ShopProblem::Code::ListedTwice:
        return tr("The shop file %1, line %2 (\"%3\"): register %4 is listed twice. "
                  "Mend the file; until then no register is selected.")
            .arg(shownText(p.path)).arg(p.line).arg(shownText(p.text)).arg(p.number);
    }
    return {};
}

void SeveralRegistersDlg::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // The same refusal as qaldren-push's, once the window is there to own the box.
    if (m_shopProblem.code != ShopProblem::Code::None && !m_shopProblemShown) {
        // A show event can come more than once; the flag lets the box appear only the first time.
        m_shopProblemShown = true;
        // The box runs an event loop of its own, so the call is queued until the show event has
        // been left. With `this` as its context it is dropped if the window goes first.
        QMetaObject::invokeMethod(this, [this] { showBox(shopProblemText(m_shopProblem)); }, Qt::QueuedConnection);
    }
}

SeveralRegistersDlg::~SeveralRegistersDlg()
{
    // The program is ending under a run: stop it, so that every register
    // started has its line in the record.
    if (m_reader) {
        // prepare() works on objects that m_pending and m_reading own, so the thread has to end
        // before the members go. Its finished handler is queued to this thread and is dropped with
        // the window, so begin() is not reached from here.
        m_cancelled = true;
        m_reading->cancel = true;
        m_reader->wait();
    }
    if (m_batch && m_batch->running())
        m_batch->stop(true);
}

// `owner` matters only to the call that makes the window; later calls bring the existing one
// forward and leave its parent as it was.
SeveralRegistersDlg* SeveralRegistersDlg::open(QWidget* owner)
{
    if (!g_window) {
        g_window = new SeveralRegistersDlg(owner);
        // Placed once shown: a native window made before it is shown is
        // never activated beside the modal main window.
        g_window->show();
        g_window->place();
        // From here on event() waits for the window manager's frame and then places the window
        // once more.
        g_window->m_frameUnknown = true;
    }
    g_window->show();
    g_window->raise();
    g_window->activateWindow();
    return g_window;
}

int SeveralRegistersDlg::besideWidth() const
{
    int w = 0;
    for (int c = 0; c < RegisterTable::ColReason; ++c)
        w += m_view->columnWidth(c);
    w += m_view->fontMetrics().averageCharWidth() * kReasonChars + 2 * m_view->frameWidth()
        + m_view->verticalScrollBar()->sizeHint().width();
    if (layout())
        w += layout()->contentsMargins().left() + layout()->contentsMargins().right();
    return std::max(w, minimumSizeHint().width());
}

void SeveralRegistersDlg::place()
{
    // Within the screen's available area, over the owner (the main window's
    // dialogs' rule); beside the owner instead where the room there shows
    // every column with room for the reasons; else over the owner, as wide
    // as those columns want and the screen has.
    platform::keepOnScreen(this);
    m_placedFrame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (!owner || !owner->screen())
        return;
    const QRect area = owner->screen()->availableGeometry();
    const QRect by = owner->frameGeometry();
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const int frameWidth = frame.left() + frame.right();
    const int wanted = besideWidth() + frameWidth;
    const int right = area.right() - by.right();
    const int left = by.left() - area.left();
    const int room = std::max(right, left);
    const int y = std::clamp(by.top(), area.top(), std::max(area.top(), area.bottom() + 1 - frameGeometry().height()));
    if (room >= wanted) {
        const int width = std::min(room, std::max(wanted, frameGeometry().width()));
        resize(width - frameWidth, height());
        move(right >= left ? by.right() + 1 : by.left() - width, y);
        return;
    }
    const int width = std::min(area.width(), std::max(wanted, frameGeometry().width()));
    resize(width - frameWidth, height());
    const int x = std::clamp(by.center().x() - width / 2, area.left(), area.right() + 1 - width);
    move(x, frameGeometry().top());
}

void SeveralRegistersDlg::refreshHeld()
{
    m_heldStale = false;
    const UploadKind k = kind();
    const QString name = k == UploadKind::Picture && !m_file.isEmpty() ? shownText(QFileInfo(m_file).fileName()) : QString();
    if (m_base.recordPath.isEmpty()) {
        m_table->setHeld({}, k, name);
        return;
    }
    // A record near 1 MiB takes some 20 ms to read, one an older version
    // left unrotated far longer: it is read again only once it has changed
    // (appended to, or moved aside), never for another kind, file or a
    // click on the window.
    struct stat st {};
    const QString stamp = ::stat(QFile::encodeName(m_base.recordPath).constData(), &st) == 0
        ? QStringLiteral("%1 %2 %3.%4").arg(st.st_ino).arg(st.st_size).arg(st.st_mtim.tv_sec).arg(st.st_mtim.tv_nsec)
        : QString();
    if (!m_heldRead.isValid() || stamp != m_heldStamp || m_base.recordPath != m_heldPath) {
        QElapsedTimer cost;
        cost.start();
        std::vector<int> registers;
        for (int row = 0; row < m_table->rowCount(); ++row)
            registers.push_back(m_table->registerAt(row));
        RecordProblem problem;
        auto reading = readRecordStatus(m_base.recordPath, registers, &problem);
        // No record yet: nothing was ever sent from this computer.
        if (!reading && problem.error == ENOENT)
            reading = readRecordStatus(QStringLiteral("/dev/null"), registers, &problem);
        m_held = reading ? std::move(reading->registers) : std::vector<KindStatus>{};
        m_heldProblem = reading ? QString() : recordProblemText(problem);
        m_heldStamp = stamp;
        m_heldPath = m_base.recordPath;
        m_heldCostMs = cost.elapsed();
        m_heldRead.start();
    }
    m_table->setHeld(m_held, k, name, m_heldProblem);
}

void SeveralRegistersDlg::updateDetail()
{
    const QModelIndex current = m_view->currentIndex();
    const QString text = current.isValid() ? m_table->detailText(current.row()) : QString();
    if (text != m_detail->toPlainText())
        m_detail->setPlainText(text);
}

bool SeveralRegistersDlg::eventFilter(QObject* watched, QEvent* e)
{
    // Text others can set (a lock holder's program, a label, a file's name)
    // reaches tooltips: each is shown as plain text, never read as markup.
    if (e->type() != QEvent::ToolTip || !watched->isWidgetType())
        return QWidget::eventFilter(watched, e);
    auto* w = static_cast<QWidget*>(watched);
    const auto* help = static_cast<QHelpEvent*>(e);
    QString tip;
    QRect rect;
    if (w == m_view->viewport()) {
        const QModelIndex i = m_view->indexAt(help->pos());
        tip = i.data(Qt::ToolTipRole).toString();
        rect = m_view->visualRect(i);
    } else {
        tip = w->toolTip();
    }
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal), w, rect);
    return true;
}

UploadKind SeveralRegistersDlg::kind() const
{
    return m_picture->isChecked() ? UploadKind::Picture : UploadKind::App;
}

void SeveralRegistersDlg::showBox(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, platform::applicationTitle(), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::WindowModal);
    platform::keepCaptionWhole(&box);
    platform::keepOnScreen(&box);
    box.exec();
}

QString SeveralRegistersDlg::fileProblemText(const FileCheck& check, const QString& file) const
{
    const QString path = shownText(file);
    const QString name = shownText(QFileInfo(file).fileName());
    const QString error = check.error ? RegisterTable::systemErrorText(check.error) : QString();
    switch (check.problem) {
    case FileProblem::None: return {};
    case FileProblem::CannotOpen: return tr("Cannot open %1: %2").arg(path, error);
    case FileProblem::NotRegularFile: return tr("%1 is not a regular file.").arg(path);
    case FileProblem::TooLarge: return tr("%1 has 4 GiB or more; a register takes files under 4 GiB.").arg(name);
    case FileProblem::EmptyApplication: return tr("The application file %1 is empty: a register would be left with no program.").arg(path);
    case FileProblem::ApplicationName: return tr("The application file must be named exactly qaldren or QALDREN, not \"%1\".").arg(name);
    case FileProblem::PictureCodePage: return tr("The picture's name \"%1\" has characters outside code page 949.").arg(name);
    case FileProblem::PictureNameLength:
        return tr("The picture's name \"%1\" has %2 bytes in code page 949; at most 19 fit.").arg(name).arg(check.nameBytes);
    case FileProblem::CannotRead: return tr("Cannot read %1: %2").arg(path, error);
    case FileProblem::KeptChanging: return tr("%1 kept changing while it was read. Choose it again once it is written.").arg(path);
    case FileProblem::NoMemory: return tr("Not enough memory to read %1.").arg(path);
    case FileProblem::Cancelled: return {};
    case FileProblem::OtherSha256: return {};   // the window expects no SHA-256
    }
    return {};
}

bool SeveralRegistersDlg::chooseFile(const QString& path)
{
    const FileCheck check = checkUploadFile(kind(), path);
    if (check.problem != FileProblem::None) {
        showBox(fileProblemText(check, path));
        return false;
    }
    m_file = path;
    m_fileLabel->setPath(shownText(QDir::toNativeSeparators(path)));
    m_fileLabel->setToolTip(shownText(QDir::toNativeSeparators(path)));
    updateControls();
    refreshHeld();
    return true;
}

void SeveralRegistersDlg::onChooseFile()
{
    QFileDialog dlg(this, kind() == UploadKind::App ? tr("Choose the application") : tr("Choose the picture"));
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setDirectory(platform::fileDialogFolder());
    platform::keepOnScreen(&dlg);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return;
    platform::rememberFileDialogFolder(dlg.selectedFiles().first());
    chooseFile(dlg.selectedFiles().first());
}

void SeveralRegistersDlg::onKindChanged()
{
    // A file chosen for the other kind has other rules.
    m_file.clear();
    m_fileLabel->setPath(tr("No file chosen"));
    m_fileLabel->setToolTip({});
    updateControls();
    refreshHeld();
}

void SeveralRegistersDlg::onCheck()
{
    // The copy still holds values meant for uploads, so file and record path are cleared here.
    BatchSettings s = m_base;
    s.kind = UploadKind::Scan;
    s.file.clear();
    s.recordPath.clear();
    s.registers.clear();
    // The whole table, ticked or not; allFinished() then unticks those that did not accept.
    for (int row = 0; row < m_table->rowCount(); ++row)
        s.registers.push_back(m_table->registerAt(row));
    s.connectTimeoutMs = kCheckTimeoutMs;
    // No second try: a register silent for the length of the check's timeout counts as not
    // answering.
    s.retries = 0;
    s.jobs = 32;
    s.skipCurrent = s.oneFirst = false;
    run(s);
}

void SeveralRegistersDlg::onStart(bool retry)
{
    if (m_file.isEmpty()) {
        showBox(tr("Choose the file to send first."));
        return;
    }
    BatchSettings s = m_base;
    s.kind = kind();
    s.file = m_file;
    s.registers = m_table->checkedRegisters();
    std::sort(s.registers.begin(), s.registers.end());
    if (s.registers.empty()) {
        showBox(tr("Select the registers to update first."));
        return;
    }
    // Force sends current registers only; one that may be flashing goes
    // only when the operator ticked its row by hand.
    s.skipCurrent = true;
    s.force = m_force->isChecked();
    s.includeUnknownRegisters = m_table->handTickedRegisters();
    s.oneFirst = m_oneFirst->isChecked();
    run(s, retry);
}

// Tied to the very file and kind that failed. Choosing another file turns Retry Failed off, and
// choosing the first one again turns it back on, as m_failedFile is kept until an upload of
// something else begins.
bool SeveralRegistersDlg::retryArmed() const
{
    return m_table->anyFailed() && !m_failedFile.isEmpty() && m_file == m_failedFile && kind() == m_failedKind;
}

void SeveralRegistersDlg::onRetryFailed()
{
    // Only what failed: the file and kind chosen since may be another.
    if (!retryArmed())
        return;
    m_table->checkFailed();
    onStart(true);
}

// Serves both phases: during the reading the flag tells prepare() to give up, later the batch
// itself is stopped. m_cancelled covers the moment between, when the file has been read but the
// finished handler has not yet run.
void SeveralRegistersDlg::onCancel()
{
    m_cancelled = true;
    if (m_reading)
        m_reading->cancel = true;
    if (m_batch && m_batch->running())
        m_batch->stop(true);
}

bool SeveralRegistersDlg::run(BatchSettings settings, bool retry)
{
    if (running())
        return false;
    // Retry Failed leaves out the registers of that run that may be writing
    // their flash: their rows say so once the run begins.
    m_retrying = retry;
    m_heldBack = retry ? m_table->heldBackRegisters(settings.kind, settings.file) : std::vector<int>{};
    m_table->detach();
    m_batch.reset();
    m_cancelled = false;
    // What the last run showed of these registers goes now, while the file
    // is read; the other rows keep theirs.
    m_table->clearResults(settings.registers);
    m_summary->clear();
    auto batch = std::make_unique<Batch>(settings);
    if (settings.kind == UploadKind::Scan) {
        FileCheck check;
        RecordProblem record;
        const bool prepared = batch->prepare(&check, &record);
        begin(std::move(batch), prepared, check, record);
        return true;
    }
    // Taking the file's copy and its SHA-256 takes a while for a large file:
    // on a thread of its own, so that the window keeps painting and Cancel
    // can call it off. Nothing else touches the batch until it is back.
    m_pending = std::move(batch);
    m_reading = std::make_shared<ReadProgress>();
    auto check = std::make_shared<FileCheck>();
    auto record = std::make_shared<RecordProblem>();
    auto prepared = std::make_shared<bool>(false);
    Batch* pending = m_pending.get();
    ReadProgress* progress = m_reading.get();
    m_reader = QThread::create([=] { *prepared = pending->prepare(check.get(), record.get(), progress); });
    connect(m_reader, &QThread::finished, this, [=, this] {
        m_reader->deleteLater();
        m_reader = nullptr;
        m_poll.stop();
        m_reading.reset();
        if (m_cancelled) {
            m_pending.reset();
            m_summary->setText(tr("Cancelled before anything was sent"));
            updateControls();
            emit runFinished();
            return;
        }
        begin(std::move(m_pending), *prepared, *check, *record);
    });
    poll();
    m_poll.start();
    m_reader->start();
    updateControls();
    return true;
}

QString SeveralRegistersDlg::recordProblemText(const RecordProblem& problem) const
{
    const QString reason = RegisterTable::systemErrorText(problem.error);
    if (problem.operation == RecordProblem::Operation::NotMember)
        return tr("Only root and the members of the group %1 may update registers on this computer, and account %2 "
                  "is not one. An administrator adds it with \"adduser %2 %1\"; then log in again. Nothing was sent.")
            .arg(shownText(problem.group), shownText(problem.account));
    if (problem.operation == RecordProblem::Operation::Write)
        return tr("Cannot write the record %1: %2", "record").arg(shownText(problem.path), reason);
    if (problem.error == 0)
        return tr("Line %1 of the record %2 could not be read and was skipped.").arg(problem.line).arg(shownText(problem.path));
    return tr("Cannot read the record %1: %2").arg(shownText(problem.path), reason);
}

void SeveralRegistersDlg::begin(std::unique_ptr<Batch> batch, bool prepared, const FileCheck& check,
                                const RecordProblem& record)
{
    const BatchSettings& settings = batch->settings();
    if (!prepared) {
        m_summary->clear();
        updateControls();
        emit runFinished();
        showBox(record ? recordProblemText(record) : fileProblemText(check, settings.file));
        return;
    }
    m_recordNote.clear();
    if (batch->recordSkippedCount() == 1)
        m_recordNote = recordProblemText(batch->recordSkipped().front());
    else if (batch->recordSkippedCount() > 1)
        m_recordNote = tr("%1 lines of the record %2 could not be read and were skipped; the first is line %3.")
                           .arg(batch->recordSkippedCount())
                           .arg(shownText(batch->recordSkipped().front().path))
                           .arg(batch->recordSkipped().front().line);
    const bool upload = settings.kind != UploadKind::Scan;
    if (upload && (settings.file != m_failedFile || settings.kind != m_failedKind)) {
        // Failures with another file or kind are not this file's to retry.
        m_table->clearFailed();
        m_failedFile.clear();
    }
    m_batch = std::move(batch);
    m_batch->onAllFinished([this] { allFinished(); });
    // Read again at a poll, once for all the results since: a register
    // that took the file now holds it.
    if (upload)
        m_batch->onJobFinished([this](Job&) { m_heldStale = true; });
    m_table->attach(*m_batch);
    m_table->holdBack(m_heldBack);
    m_report.reset();
    m_startedAt = QDateTime::currentDateTime();
    m_clock.start();
    m_poll.start();
    const QString name = shownText(QFileInfo(settings.file).fileName());
    QString text = upload ? tr("Sending %1 to %n registers...", nullptr, int(settings.registers.size())).arg(name)
                          : tr("Checking the registers...");
    if (!m_heldBack.empty())
        text += QLatin1Char(' ') + heldBackText();
    if (!m_recordNote.isEmpty())
        text += QLatin1Char(' ') + m_recordNote;
    m_summary->setText(text);
    m_batch->start();
    updateControls();
}

void SeveralRegistersDlg::allFinished()
{
    m_poll.stop();
    m_lastSeconds = double(m_clock.elapsed()) / 1000.0;
    const bool scan = m_batch->settings().kind == UploadKind::Scan;
    m_table->detach();
    if (!scan) {
        // The registers marked failed now are all this file's.
        m_failedKind = m_batch->settings().kind;
        m_failedFile = m_table->anyFailed() ? m_batch->settings().file : QString();
    }
    if (scan) {
        // Registers that did not answer are left out of the next run.
        for (const auto& job : m_batch->jobs())
            if (job->result() != Result::Accepts)
                m_table->setChecked(job->registerNumber(), false);
    }
    if (!scan)
        refreshHeld();
    QString text = m_table->summary();
    if (text.isEmpty())
        text = tr("Nothing to do");
    text = tr("%1: %2").arg(text, RegisterTable::durationText(m_lastSeconds));
    if (!m_heldBack.empty())
        text = tr("%1. %2").arg(text, heldBackText());
    if (m_batch->recordProblem())
        text += tr(" (the record could not be written: %1)", "record")
                    .arg(RegisterTable::systemErrorText(m_batch->recordProblem().error));
    if (!m_recordNote.isEmpty())
        text = tr("%1. %2").arg(text, m_recordNote);
    m_summary->setText(text);
    m_report = std::make_unique<RunReport>(
        Report::of(*m_batch, *m_table, m_shopFile, m_startedAt, QDateTime::currentDateTime(), m_retrying));
    // The batch is still calling us: let it go once it has returned.
    QMetaObject::invokeMethod(this, [this] {
        if (m_batch && m_batch->finished())
            m_batch.reset();
        updateControls();
    }, Qt::QueuedConnection);
    updateControls();
    emit runFinished();
}

void SeveralRegistersDlg::poll()
{
    if (m_reading && m_pending) {
        const std::uint64_t total = m_reading->total;
        const int pc = total ? int(m_reading->done * 100 / total) : 0;
        m_summary->setText(tr("Reading %1... %2%").arg(shownText(QFileInfo(m_pending->settings().file).fileName())).arg(pc));
        return;
    }
    m_table->refresh();
    if (m_heldStale && (!m_heldRead.isValid() || m_heldRead.elapsed() >= kHeldShare * m_heldCostMs))
        refreshHeld();
}

QString SeveralRegistersDlg::heldBackText() const
{
    QStringList numbers;
    for (int n : m_heldBack)
        numbers << QString::number(n);
    return tr("Registers %1 were held back: they may be writing their flash (ticking them by hand or Force sends them).",
              nullptr, int(m_heldBack.size()))
        .arg(numbers.join(QStringLiteral(", ")));
}

QString SeveralRegistersDlg::summaryText() const
{
    return m_summary->text();
}

void SeveralRegistersDlg::updateControls()
{
    const bool busy = running();
    for (QWidget* w : std::initializer_list<QWidget*>{m_app, m_picture, m_choose, m_check, m_selectAll, m_selectNone,
                                                      m_selectFailed, m_oneFirst, m_force, m_start})
        w->setEnabled(!busy);
    m_retry->setEnabled(!busy && retryArmed());
    m_retry->setToolTip(m_failedFile.isEmpty() ? QString()
                        : tr("Sends %1 again to the registers it failed on").arg(shownText(QFileInfo(m_failedFile).fileName())));
    m_cancel->setEnabled(busy);
    m_saveReport->setEnabled(!busy && m_report);
}

void SeveralRegistersDlg::onSaveReport()
{
    if (!m_report)
        return;
    // Where the last report went, else Documents, else home.
    static QString lastFolder;
    QString folder = lastFolder;
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    QFileDialog dlg(this, tr("Save Report"));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setNameFilter(tr("PDF files (*.pdf)"));
    dlg.setDefaultSuffix(QStringLiteral("pdf"));
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setDirectory(folder);
    dlg.selectFile(Report::defaultFileName(m_report->ended));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return;
    if (saveReport(dlg.selectedFiles().first()))
        lastFolder = QFileInfo(dlg.selectedFiles().first()).absolutePath();
}

bool SeveralRegistersDlg::saveReport(const QString& path)
{
    if (!m_report)
        return false;
    QString error;
    if (Report::write(*m_report, path, &error))
        return true;
    showBox(tr("The report could not be written to %1: %2").arg(shownText(QDir::toNativeSeparators(path)), shownText(error)));
    return false;
}

bool SeveralRegistersDlg::mayEnd(QWidget* askOver)
{
    if (m_reader) {
        m_cancelled = true;    // nothing was sent yet: no need to ask
        m_reading->cancel = true;
    }
    else if (running() && m_batch->settings().kind == UploadKind::Scan)
        m_batch->stop(true);   // a check sends nothing: no need to ask
    if (!m_reader && running()) {
        QMessageBox box(QMessageBox::Question, platform::applicationTitle(),
                        tr("Uploads are under way. Cancel them and close the window?"),
                        QMessageBox::Yes | QMessageBox::No, askOver);
        box.setDefaultButton(QMessageBox::No);
        box.setWindowModality(Qt::WindowModal);
        platform::keepCaptionWhole(&box);
        if (box.exec() != QMessageBox::Yes)
            return false;
        // The run may have ended while the question was open.
        if (m_batch && m_batch->running()) {
            m_cancelled = true;
            m_batch->stop(true);
        }
    }
    return true;
}

// With no window open there is nothing to stop. `askOver` becomes the question's parent, so it can
// appear over another window than this one.
bool SeveralRegistersDlg::programMayEnd(QWidget* askOver)
{
    return !g_window || g_window->mayEnd(askOver);
}

void SeveralRegistersDlg::closeEvent(QCloseEvent* e)
{
    if (!mayEnd(this)) {
        // An ignored close leaves window and run as they are. An accepted one deletes the window,
        // and the destructor stops what is still going.
        e->ignore();
        return;
    }
    e->accept();
}

bool SeveralRegistersDlg::event(QEvent* e)
{
    // An X window manager frames a window only after it is shown: at 800 x 600
    // its title bar pushed the summary line off the bottom. Once the frame is
    // there (the manager moves the window into it), the window is placed again.
    if (m_frameUnknown && (e->type() == QEvent::Move || e->type() == QEvent::Resize || e->type() == QEvent::WindowActivate)
        && windowHandle() && windowHandle()->frameMargins() != m_placedFrame) {
        m_frameUnknown = false;
        place();
    }
    // Another program or the main window may have updated registers since.
    if (e->type() == QEvent::WindowActivate && !running())
        refreshHeld();
    return QWidget::event(e);
}

void SeveralRegistersDlg::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        // Goes through close() and so through closeEvent(), which asks first if uploads are under
        // way. With a modifier held the key is passed on.
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}
