#include "SeveralRegistersDlg.h"

#include <QThread>

#include "RegisterTable.h"
#include "Shop.h"
#include "platform/Application.h"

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
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace {
// Rows repaint at most this often, however fast the bytes move.
constexpr int kPollMs = 100;
QPointer<SeveralRegistersDlg> g_window;
} // namespace

SeveralRegistersDlg::SeveralRegistersDlg(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(tr("QALDREN Update Several Registers"));
    setAttribute(Qt::WA_DeleteOnClose);

    m_app = new QRadioButton(tr("&Application"));
    m_picture = new QRadioButton(tr("&Picture"));
    m_app->setChecked(true);
    auto* kinds = new QButtonGroup(this);
    kinds->addButton(m_app);
    kinds->addButton(m_picture);
    m_choose = new QPushButton(tr("Choose &File..."));
    m_fileLabel = new QLabel(tr("No file chosen"));
    m_fileLabel->setTextFormat(Qt::PlainText);
    m_fileLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    QString shopError;
    const std::optional<Shop> shop = Shop::load(&shopError);
    m_table = new RegisterTable(shop ? shop->registers() : std::vector<ShopRegister>{}, this);
    m_view = new QTableView;
    m_view->setModel(m_table);
    m_view->setItemDelegateForColumn(RegisterTable::ColProgress, new ProgressDelegate(m_view));
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setTabKeyNavigation(false);   // Tab leaves the table for the next control
    m_view->verticalHeader()->hide();
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 6);
    m_view->horizontalHeader()->setStretchLastSection(true);
    m_view->setColumnWidth(RegisterTable::ColRegister, m_view->fontMetrics().horizontalAdvance("Register") + 36);
    m_view->setColumnWidth(RegisterTable::ColAddress, m_view->fontMetrics().horizontalAdvance("192.168.0.42") + 16);
    m_view->setColumnWidth(RegisterTable::ColState, m_view->fontMetrics().horizontalAdvance("sent, verdict unknown") + 16);
    m_view->setColumnWidth(RegisterTable::ColProgress, 110);
    m_view->setColumnWidth(RegisterTable::ColBytes, m_view->fontMetrics().horizontalAdvance("999.9 KiB of 999.9 KiB") + 16);
    m_view->setColumnWidth(RegisterTable::ColSpeed, m_view->fontMetrics().horizontalAdvance("100.0 MB/s") + 16);
    m_view->setColumnWidth(RegisterTable::ColTime, m_view->fontMetrics().horizontalAdvance("1000.0 s") + 16);
    m_view->setCurrentIndex(m_table->index(0, RegisterTable::ColRegister));
    auto* tableLabel = new QLabel(tr("Re&gisters:"));
    tableLabel->setBuddy(m_view);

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
    m_summary = new QLabel;
    m_summary->setTextFormat(Qt::PlainText);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("Kind:")));
    top->addWidget(m_app);
    top->addWidget(m_picture);
    top->addSpacing(16);
    top->addWidget(m_choose);
    top->addWidget(m_fileLabel, 1);

    auto* selection = new QHBoxLayout;
    selection->addWidget(m_check);
    selection->addSpacing(16);
    selection->addWidget(m_selectAll);
    selection->addWidget(m_selectNone);
    selection->addWidget(m_selectFailed);
    selection->addStretch(1);
    selection->addWidget(m_oneFirst);
    selection->addWidget(m_force);

    auto* actions = new QHBoxLayout;
    actions->addWidget(m_start);
    actions->addWidget(m_cancel);
    actions->addWidget(m_retry);
    actions->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(tableLabel);
    layout->addWidget(m_view, 1);
    layout->addLayout(selection);
    layout->addLayout(actions);
    layout->addWidget(m_summary);

    // Reading order: left to right, top to bottom.
    QWidget* order[] = {m_app, m_picture, m_choose, m_view, m_check, m_selectAll, m_selectNone,
                        m_selectFailed, m_oneFirst, m_force, m_start, m_cancel, m_retry};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    connect(m_app, &QRadioButton::toggled, this, [this] { onKindChanged(); });
    connect(m_choose, &QPushButton::clicked, this, [this] { onChooseFile(); });
    connect(m_check, &QPushButton::clicked, this, [this] { onCheck(); });
    connect(m_selectAll, &QPushButton::clicked, this, [this] { m_table->checkAll(true); });
    connect(m_selectNone, &QPushButton::clicked, this, [this] { m_table->checkAll(false); });
    connect(m_selectFailed, &QPushButton::clicked, this, [this] { m_table->checkFailed(); });
    connect(m_start, &QPushButton::clicked, this, [this] { onStart(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { onCancel(); });
    connect(m_retry, &QPushButton::clicked, this, [this] { onRetryFailed(); });

    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, [this] { poll(); });

    m_base.recordPath = RecordLog::defaultPath();
    resize(1000, 760);
    updateControls();
    if (!shop)
        m_summary->setText(tr("The shop file cannot be read (%1); showing registers 1 to 32.").arg(shopError));
}

SeveralRegistersDlg::~SeveralRegistersDlg()
{
    // The program is ending under a run: stop it, so that every register
    // started has its line in the record.
    if (m_reader) {
        m_cancelled = true;
        m_reader->wait();
    }
    if (m_batch && m_batch->running())
        m_batch->stop(true);
}

SeveralRegistersDlg* SeveralRegistersDlg::open(QWidget* owner)
{
    if (!g_window) {
        g_window = new SeveralRegistersDlg(owner);
        if (owner) {
            QRect g(QPoint(0, 0), g_window->size());
            g.moveCenter(owner->geometry().center());
            g_window->move(g.topLeft());
        }
    }
    g_window->show();
    g_window->raise();
    g_window->activateWindow();
    return g_window;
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
    box.exec();
}

QString SeveralRegistersDlg::fileProblemText(const FileCheck& check, const QString& path) const
{
    const QString name = QFileInfo(path).fileName();
    const QString error = check.error ? QString::fromLocal8Bit(std::strerror(check.error)) : QString();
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
    m_fileLabel->setText(QDir::toNativeSeparators(path));
    updateControls();
    return true;
}

void SeveralRegistersDlg::onChooseFile()
{
    QFileDialog dlg(this, kind() == UploadKind::App ? tr("Choose the application") : tr("Choose the picture"));
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    if (!m_file.isEmpty())
        dlg.setDirectory(QFileInfo(m_file).absolutePath());
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return;
    chooseFile(dlg.selectedFiles().first());
}

void SeveralRegistersDlg::onKindChanged()
{
    // A file chosen for the other kind has other rules.
    m_file.clear();
    m_fileLabel->setText(tr("No file chosen"));
    updateControls();
}

void SeveralRegistersDlg::onCheck()
{
    BatchSettings s = m_base;
    s.kind = UploadKind::Scan;
    s.file.clear();
    s.recordPath.clear();
    s.registers.clear();
    for (int row = 0; row < m_table->rowCount(); ++row)
        s.registers.push_back(m_table->registerAt(row));
    s.connectTimeoutMs = kCheckTimeoutMs;
    s.retries = 0;
    s.jobs = 32;
    s.skipCurrent = s.oneFirst = false;
    run(s);
}

void SeveralRegistersDlg::onStart()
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
    s.skipCurrent = !m_force->isChecked();
    s.oneFirst = m_oneFirst->isChecked();
    run(s);
}

void SeveralRegistersDlg::onRetryFailed()
{
    m_table->checkFailed();
    onStart();
}

void SeveralRegistersDlg::onCancel()
{
    m_cancelled = true;
    if (m_batch && m_batch->running())
        m_batch->stop(true);
}

bool SeveralRegistersDlg::run(BatchSettings settings)
{
    if (running())
        return false;
    m_table->detach();
    m_batch.reset();
    m_cancelled = false;
    auto batch = std::make_unique<Batch>(settings);
    if (settings.kind == UploadKind::Scan) {
        FileCheck check;
        int recordError = 0;
        const bool prepared = batch->prepare(&check, &recordError);
        begin(std::move(batch), prepared, check, recordError);
        return true;
    }
    // Taking the file's copy and its SHA-256 takes a while for a large file:
    // on a thread of its own, so that the window keeps painting. Nothing else
    // touches the batch until it is back.
    m_summary->setText(tr("Reading %1...").arg(QFileInfo(settings.file).fileName()));
    m_pending = std::move(batch);
    auto check = std::make_shared<FileCheck>();
    auto recordError = std::make_shared<int>(0);
    auto prepared = std::make_shared<bool>(false);
    Batch* pending = m_pending.get();
    m_reader = QThread::create([=] { *prepared = pending->prepare(check.get(), recordError.get()); });
    connect(m_reader, &QThread::finished, this, [=, this] {
        m_reader->deleteLater();
        m_reader = nullptr;
        if (m_cancelled) {
            m_pending.reset();
            m_summary->setText(tr("Cancelled"));
            updateControls();
            emit runFinished();
            return;
        }
        begin(std::move(m_pending), *prepared, *check, *recordError);
    });
    m_reader->start();
    updateControls();
    return true;
}

void SeveralRegistersDlg::begin(std::unique_ptr<Batch> batch, bool prepared, const FileCheck& check, int recordError)
{
    const BatchSettings& settings = batch->settings();
    if (!prepared) {
        m_summary->clear();
        updateControls();
        if (recordError)
            showBox(tr("Cannot write the record %1: %2")
                        .arg(settings.recordPath, QString::fromLocal8Bit(std::strerror(recordError))));
        else
            showBox(fileProblemText(check, settings.file));
        return;
    }
    const bool upload = settings.kind != UploadKind::Scan;
    m_batch = std::move(batch);
    m_batch->onAllFinished([this] { allFinished(); });
    m_table->attach(*m_batch);
    m_clock.start();
    m_poll.start();
    const QString name = QFileInfo(settings.file).fileName();
    m_summary->setText(!upload                            ? tr("Checking the registers...")
                       : settings.registers.size() == 1 ? tr("Sending %1 to 1 register...").arg(name)
                                                        : tr("Sending %1 to %2 registers...").arg(name).arg(settings.registers.size()));
    m_batch->start();
    updateControls();
}

void SeveralRegistersDlg::allFinished()
{
    m_poll.stop();
    m_lastSeconds = double(m_clock.elapsed()) / 1000.0;
    const bool scan = m_batch->settings().kind == UploadKind::Scan;
    m_table->detach();
    if (scan) {
        // Registers that did not answer are left out of the next run.
        for (const auto& job : m_batch->jobs())
            if (job->result() != Result::Accepts)
                m_table->setChecked(job->registerNumber(), false);
    }
    QString text = m_table->summary();
    if (text.isEmpty())
        text = tr("Nothing to do");
    text = tr("%1: %2 s").arg(text).arg(m_lastSeconds, 0, 'f', 1);
    if (!m_batch->recordOk())
        text += tr(" (the record could not be written: %1)")
                    .arg(QString::fromLocal8Bit(std::strerror(m_batch->recordError())));
    m_summary->setText(text);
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
    m_table->refresh();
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
    m_retry->setEnabled(!busy && m_table->anyFailed() && !m_file.isEmpty());
    m_cancel->setEnabled(busy);
}

void SeveralRegistersDlg::closeEvent(QCloseEvent* e)
{
    if (m_reader)
        m_cancelled = true;    // nothing was sent yet: no need to ask
    else if (running() && m_batch->settings().kind == UploadKind::Scan)
        m_batch->stop(true);   // a check sends nothing: no need to ask
    if (!m_reader && running()) {
        QMessageBox box(QMessageBox::Question, platform::applicationTitle(),
                        tr("Uploads are under way. Cancel them and close the window?"),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setDefaultButton(QMessageBox::No);
        box.setWindowModality(Qt::WindowModal);
        if (box.exec() != QMessageBox::Yes) {
            e->ignore();
            return;
        }
        // The run may have ended while the question was open.
        if (m_batch && m_batch->running()) {
            m_cancelled = true;
            m_batch->stop(true);
        }
    }
    e->accept();
}

void SeveralRegistersDlg::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}
