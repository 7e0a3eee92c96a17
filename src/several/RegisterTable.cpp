#include "RegisterTable.h"

#include "Batch.h"
#include "UpdateProtocol.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QPainter>
#include <QStyleOptionProgressBar>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

namespace {

constexpr int kRegisters = 32;

QString sizeText(std::uint64_t bytes)
{
    if (bytes < 1024)
        return RegisterTable::tr("%1 B").arg(bytes);
    if (bytes < 1024 * 1024)
        return RegisterTable::tr("%1 KiB").arg(double(bytes) / 1024.0, 0, 'f', 1);
    return RegisterTable::tr("%1 MiB").arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

// Colour goes with the words, never instead of them.
QColor stateColour(Result result, bool underWay)
{
    if (underWay)
        return QColor(0xd4, 0xe6, 0xfa);
    switch (result) {
    case Result::Ok:
    case Result::AlreadyCurrent:
    case Result::Accepts: return QColor(0xc9, 0xef, 0xc9);
    case Result::Fail:
    case Result::EarlyOk:
    case Result::FileChanged: return QColor(0xf6, 0xc4, 0xc4);
    case Result::NotStarted: return QColor(0xe2, 0xe2, 0xe2);
    default: return QColor(0xfa, 0xe3, 0xa8);
    }
}

} // namespace

QString RegisterTable::bytesText(std::uint64_t bytes)
{
    return sizeText(bytes);
}

QColor RegisterTable::resultColour(Result result)
{
    return stateColour(result, false);
}

QString RegisterTable::labelOf(int registerNumber) const
{
    const int row = rowOf(registerNumber);
    return row < 0 ? QString() : m_rows[std::size_t(row)].label;
}

QString RegisterTable::systemErrorText(int error)
{
    // The system's own words are English where its Korean catalogue is not
    // installed: the errors a shop meets are worded here.
    switch (error) {
    case 0: return {};
    case ECONNREFUSED: return tr("connection refused");
    case EHOSTUNREACH: return tr("no route to the register");
    case ENETUNREACH: return tr("the network is unreachable");
    case ENETDOWN: return tr("the network is down");
    case EHOSTDOWN: return tr("the register is down");
    case ETIMEDOUT: return tr("timed out");
    case ECONNRESET: return tr("connection reset by the register");
    case ECONNABORTED: return tr("connection aborted");
    case EPIPE: return tr("the connection is closed");
    case EADDRNOTAVAIL: return tr("this PC has no address for the shop network");
    case ENOENT: return tr("no such file or folder");
    case EACCES:
    case EPERM: return tr("permission denied");
    case EISDIR: return tr("it is a folder");
    case ENOSPC: return tr("no space left on the disk");
    case EDQUOT: return tr("disk quota exceeded");
    case EROFS: return tr("the disk is read-only");
    case EIO: return tr("input/output error");
    case ENOMEM: return tr("not enough memory");
    case EMFILE:
    case ENFILE: return tr("too many open files");
    }
    return QString::fromLocal8Bit(std::strerror(error));
}

RegisterTable::RegisterTable(const std::vector<ShopRegister>& shop, QObject* parent) : QAbstractTableModel(parent)
{
    for (const ShopRegister& r : shop)
        m_rows.push_back(Row{r.number, r.label, true, false, false, false, nullptr, {}});
    if (shop.empty())
        for (int n = 1; n <= kRegisters; ++n)
            m_rows.push_back(Row{n, {}, true, false, false, false, nullptr, {}});
}

int RegisterTable::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int RegisterTable::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

int RegisterTable::rowOf(int registerNumber) const
{
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].number == registerNumber)
            return int(i);
    return -1;
}

int RegisterTable::percent(const View& v) const
{
    if (!v.active || v.kind == UploadKind::Scan || v.length == 0)
        return -1;
    if (v.result == Result::Pending && v.phase < Job::Phase::Pause)
        return -1;
    if (v.result == Result::NotStarted || v.result == Result::AlreadyCurrent)
        return -1;
    return int(v.bytes * 100 / v.length);
}

QString RegisterTable::stateText(Result result, Job::Phase phase, int percent, UploadKind kind, int tries)
{
    switch (result) {
    case Result::Pending:
        switch (phase) {
        case Job::Phase::Queued: return tr("queued");
        case Job::Phase::Connecting:
        case Job::Phase::RetryPause: return tries > 1 ? tr("connecting (try %1)").arg(tries) : tr("connecting");
        // Connected, announced, and the register has not asked for the file yet.
        case Job::Phase::AwaitAsk:
            return tries > 1 ? tr("waiting for the register to ask (try %1)").arg(tries) : tr("waiting for the register to ask");
        case Job::Phase::Pause:
        case Job::Phase::Streaming:
        case Job::Phase::Draining: return tr("sending %1%").arg(std::max(percent, 0));
        case Job::Phase::AwaitVerdict: return tr("awaiting verdict");
        case Job::Phase::Done: return {};
        }
        return {};
    case Result::Ok: return tr("OK");
    case Result::Fail: return tr("FAIL");
    case Result::NoConnection: return kind == UploadKind::Scan ? tr("unreachable") : tr("no connection");
    case Result::LinkLost: return tr("link lost");
    case Result::NoVerdict: return tr("no verdict");
    case Result::VerdictUnknown: return tr("sent, verdict unknown");
    case Result::EarlyOk: return tr("early OK (not an OK)");
    case Result::FileChanged: return tr("file changed");
    case Result::Busy: return tr("busy");
    case Result::AlreadyCurrent: return tr("already current");
    case Result::NotStarted: return tr("not started");
    case Result::Interrupted: return tr("interrupted");
    case Result::Accepts: return tr("reachable");
    }
    return {};
}

QString RegisterTable::reasonText(Result result, Reason reason, int error, int verdict, std::uint64_t bytes, int tries,
                                  int registerNumber, const LockHolder& holder)
{
    const QString code = QStringLiteral("0x%1").arg(verdict & 0xFF, 2, 16, QLatin1Char('0'));
    // Who holds the register, or whose upload left it as it is: the program,
    // and "pid N, account A" as far as known.
    const auto holderWords = [&holder] {
        QStringList facts;
        if (holder.pid > 0)
            facts << tr("pid %1").arg(holder.pid);
        if (!holder.account.isEmpty())
            facts << tr("account %1").arg(holder.account);
        return std::pair{holder.program.isEmpty() ? tr("another program") : holder.program, facts.join(QStringLiteral(", "))};
    };
    QString text;
    switch (reason) {
    case Reason::None: break;
    case Reason::Verdict:
        if (result != Result::Ok)
            text = tr("the register answered FAIL (%1)").arg(code);
        break;
    case Reason::OtherKindVerdict: text = tr("the register answered with the other kind of upload's verdict (%1)").arg(code); break;
    case Reason::ConnectFailed: text = tr("could not connect: %1").arg(systemErrorText(error)); break;
    case Reason::ConnectTimedOut: text = tr("no answer to the connection in time"); break;
    case Reason::ClosedBeforeAsk: text = tr("the register closed the connection before it asked for the file"); break;
    case Reason::LostBeforeAsk: text = tr("the connection broke before the register asked for the file: %1").arg(systemErrorText(error)); break;
    case Reason::NoAsk: text = tr("the register did not ask for the file"); break;
    case Reason::ClosedMidStream: text = tr("the register closed the connection after %1 of the file").arg(sizeText(bytes)); break;
    case Reason::LostMidStream: text = tr("the connection broke after %1 of the file: %2").arg(sizeText(bytes), systemErrorText(error)); break;
    case Reason::Stalled: text = tr("the file stood still too long"); break;
    case Reason::FileUnreadable: text = tr("the file could not be read: %1").arg(systemErrorText(error)); break;
    case Reason::ClosedAfterFile: text = tr("the register had the whole file, then closed without a verdict"); break;
    case Reason::LostAfterFile: text = tr("the connection broke after the whole file, before a verdict: %1").arg(systemErrorText(error)); break;
    case Reason::AskedAgain: text = tr("the register asked for the file again; it is never sent twice"); break;
    case Reason::NoVerdictInTime: text = tr("no verdict came in time"); break;
    case Reason::OkBeforeFile: text = tr("the register said OK (%1) before it had the whole file").arg(code); break;
    case Reason::RegisterBusy:
        if (!holder.known()) {
            text = tr("another program or window is uploading to this register");
        } else {
            const auto [who, facts] = holderWords();
            text = facts.isEmpty() ? tr("%1 is uploading to this register").arg(who)
                                   : tr("%1 (%2) is uploading to this register").arg(who, facts);
        }
        break;
    case Reason::LockUnavailable:
        text = tr("its lock cannot be taken (%1: %2); nothing was sent").arg(RegisterLock::path(registerNumber), systemErrorText(error));
        break;
    case Reason::SameFileRecorded: text = tr("the record says it already has this very file"); break;
    case Reason::Cancelled: text = tr("cancelled before it began"); break;
    case Reason::FirstNotOk: text = tr("the first register did not answer OK"); break;
    case Reason::StoppedBeforeFile: text = tr("stopped before the whole file had gone"); break;
    case Reason::StoppedAfterFile: text = tr("stopped after the whole file had gone; the register may be writing it"); break;
    case Reason::MayBeFlashing:
        if (!holder.known()) {
            text = tr("had the whole file last time but gave no verdict; it may be writing its flash "
                      "(ticking it by hand sends it)");
        } else {
            // Another account's upload left it so: named as a BUSY register's holder is.
            const auto [who, facts] = holderWords();
            text = tr("its last upload, by %1 (%2), had the whole file but gave no verdict; it may be writing its "
                      "flash (ticking it by hand sends it)")
                       .arg(who, facts);
        }
        break;
    }
    if (!text.isEmpty() && tries > 1)
        text = tr("%1 (%2 tries)").arg(text).arg(tries);
    return text;
}

QVariant RegisterTable::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row& row = m_rows[std::size_t(index.row())];
    const View& v = row.view;
    const int pc = percent(v);
    if (role == Qt::CheckStateRole && index.column() == ColRegister)
        return row.checked ? Qt::Checked : Qt::Unchecked;
    if (role == ProgressRole && index.column() == ColProgress)
        return pc;
    if (role == Qt::BackgroundRole && index.column() == ColState && v.active)
        return QBrush(stateColour(v.result, v.result == Result::Pending && v.phase != Job::Phase::Queued));
    // A cell too narrow for its text is elided: the tooltip holds it whole.
    if (role == Qt::ToolTipRole && (index.column() == ColReason || index.column() == ColState || index.column() == ColRegister)) {
        const QString text = data(index, Qt::DisplayRole).toString();
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    if (role == Qt::TextAlignmentRole && (index.column() == ColBytes || index.column() == ColSpeed || index.column() == ColTime))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    switch (index.column()) {
    case ColRegister:
        return row.label.isEmpty() ? QString::number(row.number) : tr("%1 (%2)").arg(row.number).arg(row.label);
    case ColAddress: return QString::fromStdString(registerAddress(row.number));
    case ColState: return v.active ? stateText(v.result, v.phase, pc, v.kind, v.tries) : QString();
    case ColProgress: return pc < 0 ? QString() : tr("%1%").arg(pc);
    case ColBytes:
        if (!v.active || v.kind == UploadKind::Scan || (v.bytes == 0 && v.result != Result::Pending && v.result != Result::Ok))
            return {};
        return tr("%1 of %2").arg(sizeText(v.bytes), sizeText(v.length));
    case ColSpeed: return v.active && v.speedKBps > 0 ? tr("%1 MB/s").arg(v.speedKBps / 1000.0, 0, 'f', 1) : QString();
    case ColTime:
        return v.active && v.tenthsOfSecond > 0 ? tr("%1 s").arg(v.tenthsOfSecond / 10.0, 0, 'f', 1) : QString();
    case ColReason:
        return v.active && v.result != Result::Pending
            ? reasonText(v.result, v.reason, v.error, v.verdict, v.bytes, v.tries, row.number, v.holder) : QString();
    }
    return {};
}

// Only the view calls this, for the operator's click or Space on a row's
// box; the window's own ticks go through setChecked().
bool RegisterTable::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != ColRegister || role != Qt::CheckStateRole)
        return false;
    Row& r = m_rows[std::size_t(index.row())];
    r.checked = value.toInt() == Qt::Checked;
    r.byHand = r.checked;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags RegisterTable::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == ColRegister)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant RegisterTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case ColRegister: return tr("Register");
    case ColAddress: return tr("Address");
    case ColState: return tr("State");
    case ColProgress: return tr("Progress");
    case ColBytes: return tr("Bytes");
    case ColSpeed: return tr("Speed");
    case ColTime: return tr("Time");
    case ColReason: return tr("Reason");
    }
    return {};
}

std::vector<int> RegisterTable::checkedRegisters() const
{
    std::vector<int> out;
    for (const Row& r : m_rows)
        if (r.checked)
            out.push_back(r.number);
    return out;
}

std::set<int> RegisterTable::handTickedRegisters() const
{
    std::set<int> out;
    for (const Row& r : m_rows)
        if (r.checked && r.byHand)
            out.insert(r.number);
    return out;
}

void RegisterTable::setChecked(int registerNumber, bool on)
{
    const int row = rowOf(registerNumber);
    if (row < 0)
        return;
    m_rows[std::size_t(row)].checked = on;
    m_rows[std::size_t(row)].byHand = false;
    const QModelIndex i = index(row, ColRegister);
    emit dataChanged(i, i, {Qt::CheckStateRole});
}

void RegisterTable::checkAll(bool on)
{
    for (Row& r : m_rows) {
        r.checked = on;
        r.byHand = false;
    }
    emit dataChanged(index(0, ColRegister), index(rowCount() - 1, ColRegister), {Qt::CheckStateRole});
}

void RegisterTable::checkFailed()
{
    for (Row& r : m_rows) {
        r.checked = r.failed;
        r.byHand = false;
    }
    emit dataChanged(index(0, ColRegister), index(rowCount() - 1, ColRegister), {Qt::CheckStateRole});
}

bool RegisterTable::anyFailed() const
{
    for (const Row& r : m_rows)
        if (r.failed)
            return true;
    return false;
}

void RegisterTable::clearResults(const std::vector<int>& registers)
{
    for (int n : registers)
        if (const int row = rowOf(n); row >= 0)
            m_rows[std::size_t(row)].view = {};
    emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

void RegisterTable::clearFailed()
{
    for (Row& r : m_rows)
        r.failed = false;
}

RegisterTable::View RegisterTable::viewOf(const Job& job, UploadKind kind)
{
    View v;
    v.active = true;
    v.kind = kind;
    v.result = job.result();
    v.phase = job.phase();
    v.reason = job.reason();
    v.error = job.error();
    v.holder = job.lockHolder();
    v.verdict = job.verdict();
    v.tries = job.tries();
    v.length = job.length();
    if (kind != UploadKind::Scan) {
        v.bytes = job.bytesDelivered();
        const double stream = job.streamSeconds();
        if (stream > 0.2 && v.bytes > 0)
            v.speedKBps = int(double(v.bytes) / stream / 1000.0);
    }
    if (v.result != Result::NotStarted && v.result != Result::AlreadyCurrent
        && (v.result != Result::Pending || v.phase != Job::Phase::Queued))
        v.tenthsOfSecond = int(job.seconds() * 10.0);
    return v;
}

void RegisterTable::attach(const Batch& batch)
{
    const UploadKind kind = batch.settings().kind;
    for (Row& r : m_rows)
        r.inLastRun = false;
    for (const auto& job : batch.jobs()) {
        const int row = rowOf(job->registerNumber());
        if (row < 0)
            continue;
        Row& r = m_rows[std::size_t(row)];
        r.job = job.get();
        r.inLastRun = true;
        r.view = viewOf(*job, kind);
        // A hand tick counts for the one upload run it was made for: a
        // register that comes out of it with no verdict again is not sent a
        // second stream by the next Start unless it is ticked again.
        if (kind != UploadKind::Scan)
            r.byHand = false;
    }
    emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

void RegisterTable::refresh()
{
    int first = -1, last = -1;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        Row& r = m_rows[i];
        if (!r.job)
            continue;
        const View v = viewOf(*r.job, r.view.kind);
        if (v == r.view)
            continue;
        r.view = v;
        if (first < 0)
            first = int(i);
        last = int(i);
    }
    // One signal for the rows that changed: the view repaints them together.
    if (first >= 0)
        emit dataChanged(index(first, 0), index(last, ColumnCount - 1), {Qt::DisplayRole, Qt::BackgroundRole, ProgressRole});
}

void RegisterTable::detach()
{
    refresh();
    for (Row& r : m_rows) {
        // A register that had the whole file may be writing it: as with
        // qaldren-push --only-failed, it is not sent again unless the
        // operator ticks it by hand.
        if (r.job && r.view.kind != UploadKind::Scan)
            r.failed = retryAfter(r.view.result, r.view.reason, false);
        // Left out because it may be flashing: unticked, so that the box
        // shows what the next Start sends and one tick by hand includes it.
        if (r.job && r.view.reason == Reason::MayBeFlashing)
            r.checked = r.byHand = false;
        r.job = nullptr;
    }
    emit dataChanged(index(0, ColRegister), index(rowCount() - 1, ColRegister), {Qt::CheckStateRole});
}

QString RegisterTable::summary() const
{
    std::map<int, std::pair<QString, int>> counts;   // by result, in the engine's order
    for (const Row& r : m_rows) {
        if (!r.inLastRun || r.view.result == Result::Pending)
            continue;
        auto& c = counts[r.view.result == Result::Accepts ? -1 : int(r.view.result)];
        c.first = summaryText(r.view.result, r.view.kind);
        ++c.second;
    }
    QStringList parts;
    for (const auto& [result, c] : counts)
        parts << tr("%1 %2").arg(c.second).arg(c.first);
    return parts.join(QStringLiteral(", "));
}

QString RegisterTable::summaryText(Result result, UploadKind kind)
{
    // "2 sent, verdict unknown" would read as two counts.
    if (result == Result::VerdictUnknown)
        return tr("verdict unknown");
    return stateText(result, Job::Phase::Done, -1, kind, 0);
}

void ProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int pc = index.data(RegisterTable::ProgressRole).toInt();
    if (pc < 0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionProgressBar bar;
    bar.rect = option.rect.adjusted(2, 2, -2, -2);
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = pc;
    bar.text = index.data(Qt::DisplayRole).toString();
    bar.textVisible = true;
    bar.state = option.state | QStyle::State_Horizontal;
    const QWidget* w = option.widget;
    (w ? w->style() : QApplication::style())->drawControl(QStyle::CE_ProgressBar, &bar, painter, w);
}
