/*
 * Feeds a Qt table view with one row per register, and words the results of upload and scan runs
 * for it and for summaries and tooltips. Each row keeps a View, a snapshot of its job: attach()
 * links rows to a batch's jobs, refresh() takes new snapshots while they run, and detach() takes
 * the last one, settles the failed marks and ticks, and lets the jobs go. data() reads the
 * snapshots, not the jobs, so results stay on show after the batch has ended. What the record says
 * a register holds comes in separately through setHeld() and fills the Holds column.
 * ProgressDelegate at the end draws the percentage that data() gives as a bar.
 */
#include "RegisterTable.h"

#include "Batch.h"
#include "ShownText.h"
#include "UpdateProtocol.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QLocale>
#include <QPainter>
#include <QStyleOptionProgressBar>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

namespace {

// Rows made when the shop names no registers of its own: they are then numbered 1 to 32.
constexpr int kRegisters = 32;

// The unit changes at 1024 and at 1024 * 1024 bytes: 1023 gives "1023 B", 1536 gives "1.5 KiB" and
// 5242880 gives "5.0 MiB".
QString sizeText(std::uint64_t bytes)
{
    if (bytes < 1024)
        return RegisterTable::tr("%1 B").arg(bytes);
    if (bytes < 1024 * 1024)
        return RegisterTable::tr("%1 KiB").arg(double(bytes) / 1024.0, 0, 'f', 1);
    return RegisterTable::tr("%1 MiB").arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

// Who holds the register, whose upload left it as it is, or who sent a
// file: the program, and "pid N, account A" as far as known.
std::pair<QString, QString> holderWords(const LockHolder& holder)
{
    // The program always gets a word, "another program" if need be, but the facts may come back
    // empty. Callers test them before they put them in brackets.
    const HolderFacts w = holderFacts(holder, RegisterTable::tr("pid %1"), RegisterTable::tr("account %1"));
    return std::pair{w.program.isEmpty() ? RegisterTable::tr("another program") : w.program,
                     w.facts.join(QStringLiteral(", "))};
}

// Colour goes with the words, never instead of them: each result has one of
// its own, light enough for black text on it.
QColor stateColour(Result result, bool underWay)
{
    // Under way wins over the result, which is still Pending then. A job that is only queued comes
    // here with underWay false and gets queuedColour() from the switch.
    if (underWay)
        return QColor(0xd4, 0xe6, 0xfa);
    switch (result) {
    case Result::Pending: return RegisterTable::queuedColour();
    case Result::Ok:
    case Result::Accepts: return QColor(0xb8, 0xe6, 0xb8);
    case Result::AlreadyCurrent: return QColor(0xb5, 0xe3, 0xdc);
    case Result::Fail: return QColor(0xf4, 0xa6, 0xa6);
    case Result::EarlyOk: return QColor(0xf2, 0xb6, 0xe0);
    case Result::FileChanged: return QColor(0xd6, 0xbf, 0xf0);
    case Result::NoConnection: return QColor(0xf8, 0xce, 0x9a);
    case Result::LinkLost: return QColor(0xe8, 0xc9, 0xae);
    case Result::NoVerdict: return QColor(0xf7, 0xe8, 0x8a);
    case Result::VerdictUnknown: return QColor(0xdd, 0xd6, 0x9b);
    case Result::Busy: return QColor(0xa9, 0xcc, 0xee);
    case Result::NotStarted: return QColor(0xdc, 0xdc, 0xdc);
    case Result::Interrupted: return QColor(0xc8, 0xc8, 0xa8);
    }
    // Reached only by a value outside the enumerators above; it looks like NotStarted.
    return QColor(0xdc, 0xdc, 0xdc);
}

} // namespace

QString RegisterTable::bytesText(std::uint64_t bytes)
{
    return sizeText(bytes);
}

QString RegisterTable::durationText(double seconds)
{
    // The bound is where one decimal would round up to "60.0 s": 59.94 still gives "59.9 s", while
    // 59.96 goes on to be rounded to whole seconds and gives "1 min".
    if (seconds < 59.95)
        return tr("%1 s").arg(seconds, 0, 'f', 1);
    // Rounding comes before the split into units, so that a carry reaches the next one: 3599.6
    // becomes 3600 and reads "1 h 0 min", not "59 min 60 s". 90 reads "1 min 30 s" and 3725 reads
    // "1 h 2 min", its last 5 seconds dropped.
    const qint64 whole = qint64(seconds + 0.5);
    if (whole < 3600)
        return whole % 60 ? tr("%1 min %2 s").arg(whole / 60).arg(whole % 60) : tr("%1 min").arg(whole / 60);
    return tr("%1 h %2 min").arg(whole / 3600).arg(whole % 3600 / 60);
}

QColor RegisterTable::resultColour(Result result)
{
    // The colour of a finished result, from the same table as the State cells, so that whatever
    // else shows a result matches them.
    return stateColour(result, false);
}

// Waiting its turn: neither under way nor any result's colour.
QColor RegisterTable::queuedColour()
{
    return QColor(0xee, 0xea, 0xf6);
}

QString RegisterTable::labelOf(int registerNumber) const
{
    const int row = rowOf(registerNumber);
    // An unknown register gives an empty string, the same as one without a label.
    return row < 0 ? QString() : shownText(m_rows[std::size_t(row)].label);
}

QString RegisterTable::systemErrorText(int error)
{
    // The system's own words are English where its Korean catalogue is not
    // installed: the errors a shop meets are worded here.
    switch (error) {
    // No error gives no words, so a caller can pass on an error number that was never set.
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
    // Errors not worded above keep the system's own text, which comes in the locale's 8-bit
    // encoding and is converted from it.
    return QString::fromLocal8Bit(std::strerror(error));
}

RegisterTable::RegisterTable(const std::vector<ShopRegister>& shop, QObject* parent) : QAbstractTableModel(parent)
{
    for (const ShopRegister& r : shop) {
        Row row;
        row.number = r.number;
        row.label = r.label;
        m_rows.push_back(row);
    }
    // Without a configured shop the rows have numbers but no labels. Either way the table has at
    // least one row from here on, and no method here adds or removes any. The dataChanged ranges
    // below, from row 0 to rowCount() - 1, rely on that.
    if (shop.empty())
        for (int n = 1; n <= kRegisters; ++n) {
            Row row;
            row.number = n;
            m_rows.push_back(row);
        }
}

int RegisterTable::rowCount(const QModelIndex& parent) const
{
    // The table is flat: Qt asks for the children of a cell with a valid parent, and the answer
    // must be 0, or a view could take the cells for branches.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int RegisterTable::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

int RegisterTable::rowOf(int registerNumber) const
{
    // Rows are found by register number, which need not be the row plus one when the shop lists
    // its own. If a number is listed twice the first row wins; -1 means the table has no such
    // register, and callers check for it before they index m_rows.
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].number == registerNumber)
            return int(i);
    return -1;
}

// Share of the file delivered, or -1 where a bar would mean nothing; the delegate and the Progress
// text both leave the cell without one on -1. The length is tested for zero here, before the
// division.
int RegisterTable::percent(const View& v) const
{
    if (!v.active || v.kind == UploadKind::Scan || v.length == 0)
        return -1;
    // This leans on the order in which Job::Phase declares its values: those before Pause are the
    // ones with nothing sent yet. A phase added to that enum has to go on the right side of Pause.
    if (v.result == Result::Pending && v.phase < Job::Phase::Pause)
        return -1;
    // These two sent nothing in this run, so they show no bar rather than one at 0%. A run that
    // broke off keeps its bar where it stopped.
    if (v.result == Result::NotStarted || v.result == Result::AlreadyCurrent)
        return -1;
    // Multiplied before dividing, since whole numbers would otherwise give 0 until the end. The
    // fraction is dropped: 999 of 1000 bytes is 99, and 100 appears only when every byte is
    // delivered.
    return int(v.bytes * 100 / v.length);
}

// Phase, percent and tries matter only while the result is Pending; a finished result is worded
// from itself, and NoConnection from the kind as well. That is why callers with only a result can
// pass Phase::Done, -1 and 0.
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
        // percent() may have answered -1, for a file of length 0 for instance; that reads as 0%
        // here instead of "-1%".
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
    // Only the low byte of the verdict is shown, always as two hex digits: 6 reads "0x06".
    const QString code = QStringLiteral("0x%1").arg(verdict & 0xFF, 2, 16, QLatin1Char('0'));
    QString text;
    switch (reason) {
    case Reason::None: break;
    case Reason::Verdict:
        // An OK needs no explanation, so its reason stays empty and the Reason cell blank.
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
        // Without a known holder the sentence names nobody. With one, the brackets appear only if
        // there are facts to put in them.
        if (!holder.known()) {
            text = tr("another program or window is uploading to this register");
        } else {
            const auto [who, facts] = holderWords(holder);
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
    case Reason::RecordNotWritten:
        text = tr("its start could not be written to the record (%1), so nothing was sent").arg(systemErrorText(error));
        break;
    case Reason::MayBeFlashing:
        if (!holder.known()) {
            text = tr("had the whole file last time but gave no verdict; it may be writing its flash "
                      "(ticking it by hand sends it)");
        } else {
            // Another account's upload left it so: named as a BUSY register's holder is.
            const auto [who, facts] = holderWords(holder);
            text = tr("its last upload, by %1 (%2), had the whole file but gave no verdict; it may be writing its "
                      "flash (ticking it by hand sends it)")
                       .arg(who, facts);
        }
        break;
    }
    // The count of tries is added only to a reason that has words, so an OK that took three tries
    // still shows an empty Reason cell.
    if (!text.isEmpty() && tries > 1)
        text = tr("%1 (%2 tries)").arg(text).arg(tries);
    return text;
}

namespace {
// A wait under way: its bound and what is left of it ("at most 5 min, 3:12 left").
QString waitText(int boundS, int leftS)
{
    // The seconds are padded to two digits: 65 left reads "1:05 left".
    return RegisterTable::tr("at most %1, %2:%3 left")
        .arg(RegisterTable::durationText(boundS))
        .arg(leftS / 60)
        .arg(leftS % 60, 2, 10, QLatin1Char('0'));
}
} // namespace

// Answers by role first: tick box, progress number, state colour, tooltips and alignment each
// return early. What is left is the text of a cell, which screen readers get too through
// AccessibleTextRole. Roles not handled give an empty QVariant, which leaves the view to its
// defaults.
QVariant RegisterTable::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row& row = m_rows[std::size_t(index.row())];
    const View& v = row.view;
    const int pc = percent(v);
    if (role == Qt::CheckStateRole && index.column() == ColRegister)
        return row.checked ? Qt::Checked : Qt::Unchecked;
    // The bare number for ProgressDelegate, -1 included; the display text of the same cell is the
    // "42%" drawn on the bar.
    if (role == ProgressRole && index.column() == ColProgress)
        return pc;
    // A Pending job counts as under way once it has left Queued. Rows with no result get no brush
    // and keep the view's own background.
    if (role == Qt::BackgroundRole && index.column() == ColState && v.active)
        return QBrush(stateColour(v.result, v.result == Result::Pending && v.phase != Job::Phase::Queued));
    // A cell too narrow for its text is elided: the tooltip holds it whole,
    // as plain text (the window shows it literally, never as markup).
    if (role == Qt::ToolTipRole && index.column() == ColHeld) {
        const QString tip = heldTip(index.row());
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    if (role == Qt::ToolTipRole && (index.column() == ColReason || index.column() == ColState || index.column() == ColRegister)) {
        // The tooltip asks this same method for the display text, so the two cannot differ. An
        // empty text becomes an empty QVariant, so that no blank tooltip opens.
        const QString text = data(index, Qt::DisplayRole).toString();
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    if (role == Qt::TextAlignmentRole && (index.column() == ColBytes || index.column() == ColSpeed || index.column() == ColTime))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    switch (index.column()) {
    case ColRegister:
        // The number goes in before the label: arg() replaces the lowest marker left in the text,
        // so a label that itself contained "%1" would take the number if it went in first.
        return row.label.isEmpty() ? QString::number(row.number) : tr("%1 (%2)").arg(row.number).arg(shownText(row.label));
    case ColAddress: return QString::fromStdString(registerAddress(row.number));
    case ColState: return v.active ? stateText(v.result, v.phase, pc, v.kind, v.tries) : QString();
    case ColProgress: return pc < 0 ? QString() : tr("%1%").arg(pc);
    case ColBytes:
        // A scan has no file to count. An upload that ended other than OK with nothing delivered
        // stays blank too, while one that is pending or OK shows its count even at 0 B.
        if (!v.active || v.kind == UploadKind::Scan || (v.bytes == 0 && v.result != Result::Pending && v.result != Result::Ok))
            return {};
        return tr("%1 of %2").arg(sizeText(v.bytes), sizeText(v.length));
    // Sizes and speeds in one family of units: KiB, MiB, MiB/s.
    case ColSpeed: return v.active && v.speedKiBps > 0 ? tr("%1 MiB/s").arg(v.speedKiBps / 1024.0, 0, 'f', 1) : QString();
    case ColTime:
        return v.active && v.tenthsOfSecond > 0 ? durationText(v.tenthsOfSecond / 10.0) : QString();
    case ColHeld: return heldText(index.row());
    case ColReason:
        // While a job waits, this column shows the countdown, and once the job has ended, the
        // reason. A negative bound means that there is no wait worth telling, so a pending job's
        // cell is then empty.
        if (v.active && v.result == Result::Pending && v.waitBoundS >= 0)
            return waitText(v.waitBoundS, v.waitLeftS);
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
    // A tick made here is marked as the operator's own, which handTickedRegisters() reports;
    // taking the tick away clears the mark with it.
    r.checked = value.toInt() == Qt::Checked;
    r.byHand = r.checked;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags RegisterTable::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Only the register column has a box. This must agree with setData(), which refuses every
    // other column, or a box would show that cannot be ticked.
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
    case ColHeld: return tr("Holds");
    case ColReason: return tr("Reason");
    }
    return {};
}

std::vector<int> RegisterTable::checkedRegisters() const
{
    // In the order of the rows, whoever set the tick.
    std::vector<int> out;
    for (const Row& r : m_rows)
        if (r.checked)
            out.push_back(r.number);
    return out;
}

std::set<int> RegisterTable::handTickedRegisters() const
{
    // The part of checkedRegisters() that the operator ticked in the view; ticks set by
    // setChecked(), checkAll() or checkFailed() are not in it.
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
    // A tick set by the program is never a hand tick, even where the operator had ticked the same
    // box before. The mark asks for a register that may be flashing to be sent to, so only
    // setData() may set it.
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
        // Replaces the whole selection: a register without a failed mark loses its tick.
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
    // Only the result shown is cleared. The ticks, the failed mark and what the record says the
    // register holds all stay, and numbers the table does not know are passed over.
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

// Copies all that the table shows of a job into a plain value. refresh() compares two such values
// to see whether a row changed, so a new field has to be filled here and take part in View's
// comparison, or its changes will not be painted.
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
        // Speed is worked out only after 0.2 s of streaming, as a shorter time would divide by
        // almost nothing and give a wild figure. 52428800 bytes in 4 s make 12800 KiB/s, which the
        // Speed column shows as "12.5 MiB/s".
        const double stream = job.streamSeconds();
        if (stream > 0.2 && v.bytes > 0)
            v.speedKiBps = int(double(v.bytes) / stream / 1024.0);
    }
    // A job that never began or still waits its turn has no time to show. Tenths are all the
    // column shows; held as a whole number, they leave the View unchanged, and the row unpainted,
    // until the next tenth.
    if (v.result != Result::NotStarted && v.result != Result::AlreadyCurrent
        && (v.result != Result::Pending || v.phase != Job::Phase::Queued))
        v.tenthsOfSecond = int(job.seconds() * 10.0);
    // Only waits worth telling: a check's second of connecting is not one.
    if (const int bound = job.waitBoundMs(); bound >= 5000 && v.result == Result::Pending) {
        // The bound is rounded to the nearest second and the time left is rounded up, so 0:00
        // appears only when nothing is left: 1 ms still reads 0:01. A timer with 5003 ms left on a
        // bound of 5000 would round up to 6 and is clamped to 5.
        v.waitBoundS = (bound + 500) / 1000;
        // A coarse timer may be set a little past its bound: never more than the bound is left.
        v.waitLeftS = std::clamp((job.waitLeftMs() + 999) / 1000, 0, v.waitBoundS);
    }
    return v;
}

void RegisterTable::attach(const Batch& batch)
{
    const UploadKind kind = batch.settings().kind;
    // These marks belong to one run, so they are cleared on every row before the batch sets its
    // own. A row outside the batch keeps its earlier view but no longer counts in summary().
    for (Row& r : m_rows)
        r.inLastRun = r.heldBack = false;
    for (const auto& job : batch.jobs()) {
        const int row = rowOf(job->registerNumber());
        if (row < 0)
            continue;
        Row& r = m_rows[std::size_t(row)];
        // A borrowed pointer: the batch owns the job and has to outlive the link. Call detach()
        // before the batch is destroyed, as refresh() reads through this pointer.
        r.job = job.get();
        r.inLastRun = true;
        // The file is kept beside the result so that heldBackRegisters() can later tell whether
        // that result was for the same file.
        r.file = kind == UploadKind::Scan ? QString() : batch.settings().file;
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
    // The first and last changed rows bound the signal. If only rows 3 and 7 changed, rows 3 to 7
    // are repainted; if none did, nothing is sent.
    int first = -1, last = -1;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        Row& r = m_rows[i];
        if (!r.job)
            continue;
        // The kind is taken from the view that attach() filled, since it is a setting of the batch
        // and is not asked of the job.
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
    // The last snapshot has to come first, while the jobs are still there: the failed marks and
    // the ticks below are decided from it.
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
        // Cleared last, because both tests above use the pointer to tell which rows took part in
        // this run. A scan leaves the failed marks of the last upload as they were.
        r.job = nullptr;
    }
    // Only the boxes can have changed here; refresh() has already announced the rest.
    emit dataChanged(index(0, ColRegister), index(rowCount() - 1, ColRegister), {Qt::CheckStateRole});
}

QString RegisterTable::summary() const
{
    // Counts the rows of the last run, those marked by holdBack() included, and leaves out the
    // ones still pending. One kind serves for the whole line, as all jobs of a run share it.
    std::vector<Result> results;
    UploadKind kind = UploadKind::Scan;
    for (const Row& r : m_rows) {
        if (!r.inLastRun || r.view.result == Result::Pending)
            continue;
        results.push_back(r.view.result);
        kind = r.view.kind;
    }
    return countsText(results, kind);
}

QString RegisterTable::countsText(const std::vector<Result>& results, UploadKind kind)
{
    std::map<int, std::pair<QString, int>> counts;   // by result, in the engine's order
    for (Result result : results) {
        // The key sorts the parts, and -1 puts Accepts ahead of the rest. A scan with three
        // Accepts and one NoConnection reads "3 reachable, 1 unreachable".
        auto& c = counts[result == Result::Accepts ? -1 : int(result)];
        c.first = summaryText(result, kind);
        ++c.second;
    }
    QStringList parts;
    for (const auto& [result, c] : counts)
        parts << tr("%1 %2").arg(c.second).arg(c.first);
    return parts.join(QStringLiteral(", "));
}

// Registers whose last result was for this same kind and file, did not succeed, and left them
// perhaps still writing. The failed mark has to be absent, and detach() settles that mark, so ask
// after a run has been detached. A scan holds nothing back.
std::vector<int> RegisterTable::heldBackRegisters(UploadKind kind, const QString& file) const
{
    std::vector<int> out;
    for (const Row& r : m_rows) {
        const View& v = r.view;
        if (v.active && kind != UploadKind::Scan && v.kind == kind && r.file == file && v.result != Result::Pending
            && !isSuccess(v.result) && !r.failed && mayBeFlashing(v.result, v.reason))
            out.push_back(r.number);
    }
    return out;
}

void RegisterTable::holdBack(const std::vector<int>& registers)
{
    for (int n : registers) {
        const int row = rowOf(n);
        if (row < 0)
            continue;
        Row& r = m_rows[std::size_t(row)];
        // Said as a Start without Force says it; whose upload it was stays named.
        View v;
        // The view is built anew, so the bytes, times and speed of the earlier run do not show
        // beside "not started". Kind, length and holder are carried over; reasonText() uses the
        // holder to name whose upload it was.
        v.active = true;
        v.kind = r.view.kind;
        v.result = Result::NotStarted;
        v.phase = Job::Phase::Done;
        v.reason = Reason::MayBeFlashing;
        v.holder = r.view.holder;
        v.length = r.view.length;
        r.view = v;
        // Marked as part of the last run although no job was made for it, so that summary() counts
        // it as not started.
        r.inLastRun = r.heldBack = true;
        // Unticked as in detach(): a tick by hand afterwards is then a fresh decision by the
        // operator.
        r.checked = r.byHand = false;
    }
    emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

// A copy of one row's facts for code outside the model, which stays valid when the row changes
// later. The row is not checked here, so it must lie between 0 and rowCount() - 1.
RegisterTable::Facts RegisterTable::factsAt(int row) const
{
    const Row& r = m_rows[std::size_t(row)];
    const View& v = r.view;
    Facts f;
    f.number = r.number;
    f.label = shownText(r.label);
    f.shown = v.active;
    f.inLastRun = r.inLastRun;
    f.heldBack = r.heldBack;
    f.kind = v.kind;
    f.file = r.file;
    f.result = v.result;
    f.reason = v.reason;
    f.error = v.error;
    f.verdict = v.verdict;
    f.tries = v.tries;
    f.holder = v.holder;
    f.bytes = v.bytes;
    f.tenthsOfSecond = v.tenthsOfSecond;
    return f;
}

QString RegisterTable::detailText(int row) const
{
    if (row < 0 || row >= rowCount())
        return {};
    const QString reg = data(index(row, ColRegister), Qt::DisplayRole).toString();
    const QString address = data(index(row, ColAddress), Qt::DisplayRole).toString();
    QString text = tr("Register %1, %2").arg(reg, address);
    if (const QString held = heldPhrase(row); !held.isEmpty())
        text = tr("%1 (%2)").arg(text, held);
    const QString state = data(index(row, ColState), Qt::DisplayRole).toString();
    // Without a state there is no result, so the line ends with the address and what the register
    // holds.
    if (state.isEmpty())
        return text;
    text = tr("%1: %2").arg(text, state);
    // What the register has had of the file, and how long it took.
    const QString bytes = data(index(row, ColBytes), Qt::DisplayRole).toString();
    if (!bytes.isEmpty())
        text = tr("%1, %2").arg(text, bytes);
    const QString time = data(index(row, ColTime), Qt::DisplayRole).toString();
    if (!time.isEmpty())
        text = tr("%1, %2").arg(text, time);
    const QString reason = data(index(row, ColReason), Qt::DisplayRole).toString();
    if (!reason.isEmpty())
        text = tr("%1 — %2").arg(text, reason);
    return text;
}

QString RegisterTable::recordTimeText(qint64 ms, bool seconds)
{
    // 0 stands for a time that is not known and gives no text, not the first day of 1970.
    if (ms == 0)
        return {};
    // Shown in the PC's local time, but in the C locale, so the digits and their order are the
    // same in every language.
    return QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime(),
                                 seconds ? QStringLiteral("yyyy-MM-dd HH:mm:ss") : QStringLiteral("yyyy-MM-dd HH:mm"));
}

namespace {

// A file as the Holds column names it: its name and when it was sent.
QString fileText(const RecordedFile& f, bool seconds = false)
{
    // A line without a name (an old one brought over) still has its SHA-256.
    const QString name = !f.name.isEmpty() ? f.name : !f.sha256.isEmpty() ? f.sha256.left(12) : QStringLiteral("?");
    const QString when = RegisterTable::recordTimeText(f.timeMs, seconds);
    return when.isEmpty() ? name : RegisterTable::tr("%1, %2").arg(name, when);
}

// A file whole, for a tooltip: what fileText() says, with `heading` if
// any, then its SHA-256, size and sender, a line each.
QStringList fileLines(const RecordedFile& f, const QString& heading)
{
    // A heading is a pattern with a %1 for the file's text, such as "Holds: %1"; an empty one
    // leaves the file's text alone on the first line. Times have their seconds here, unlike in the
    // column.
    QStringList lines{heading.isEmpty() ? fileText(f, true) : heading.arg(fileText(f, true))};
    if (!f.sha256.isEmpty())
        lines << RegisterTable::tr("SHA-256 %1").arg(f.sha256);
    // Below 1024 the short form is already exact, so the count is not repeated; above it 1536
    // reads "1.5 KiB" with the full count in brackets, grouped as the user's locale does. A size
    // recorded as 0 is still shown.
    if (f.size)
        lines << (*f.size < 1024 ? RegisterTable::bytesText(*f.size)
                                 : RegisterTable::tr("%1 (%2 bytes)")
                                       .arg(RegisterTable::bytesText(*f.size), QLocale().toString(qulonglong(*f.size))));
    if (f.sender.known()) {
        const auto [who, facts] = holderWords(f.sender);
        lines << (facts.isEmpty() ? RegisterTable::tr("sent by %1").arg(who)
                                  : RegisterTable::tr("sent by %1 (%2)").arg(who, facts));
    }
    return lines;
}

} // namespace

void RegisterTable::setHeld(const std::vector<KindStatus>& statuses, UploadKind kind, const QString& pictureName,
                            const QString& problem)
{
    m_heldKind = kind;
    m_heldName = kind == UploadKind::Picture ? pictureName : QString();
    m_heldProblem = problem;
    // All rows are emptied first, so a register missing from the new statuses shows nothing rather
    // than what an earlier call left there.
    for (Row& r : m_rows)
        r.held.reset();
    for (const KindStatus& s : statuses)
        if (const int row = rowOf(s.registerNumber); row >= 0 && s.kind == kind)
            m_rows[std::size_t(row)].held = s;
    emit dataChanged(index(0, ColHeld), index(rowCount() - 1, ColHeld), {Qt::DisplayRole, Qt::ToolTipRole});
}

// Picks the words for the Holds column, and heldPhrase() and heldTip() build on the same choice.
// In order: the last upload may still be being written; a held file that fits; other pictures; how
// the last upload ended; never updated. The file pointer in the answer points into s.holds, so it
// is good only as long as the status passed in.
RegisterTable::HeldShown RegisterTable::heldShown(const KindStatus& s) const
{
    const bool picture = s.kind == UploadKind::Picture;
    const bool named = picture && !m_heldName.isEmpty();
    HeldShown out;
    // Pictures are kept by name: an upload of another name says nothing of this one.
    out.lastIsThis = s.lastAttempt && (!named || s.lastAttempt->name == m_heldName);
    if (out.lastIsThis && s.state == HeldState::MayBeFlashing) {
        out.text = tr("may be flashing");
        return out;
    }
    if (!picture && !s.holds.empty())
        out.file = &s.holds.front();
    // For a named picture this finds the entry of that name; with no name given, a picture is
    // chosen only if it is the only one. For other kinds neither side holds, and the first entry
    // taken above stands.
    for (const RecordedFile& f : s.holds)
        if (named ? f.name == m_heldName : picture && s.holds.size() == 1)
            out.file = &f;
    if (out.file) {
        out.text = fileText(*out.file);
        return out;
    }
    if (picture && !s.holds.empty()) {
        const int n = int(s.holds.size());
        QStringList names;
        for (const RecordedFile& f : s.holds)
            names << f.name;
        // With "a.png" asked for and only b.png and c.png held, this reads "2 other pictures, not
        // this one"; with no name asked for, it lists both. The %n also picks the plural form in
        // the translation. No file is set, as no single one is meant.
        out.text = named ? tr("%n other pictures, not this one", nullptr, n)
                         : tr("%n pictures: %1", nullptr, n).arg(names.join(QStringLiteral(", ")));
        return out;
    }
    if (out.lastIsThis && s.state == HeldState::Failed)
        out.text = tr("last upload failed");
    else if (out.lastIsThis && s.state == HeldState::Unfinished)
        out.text = tr("last upload has no result");
    else
        out.text = tr("never updated here");
    return out;
}

QString RegisterTable::heldText(int row) const
{
    // One unreadable record spoils the answer for every row, so the problem is told before any
    // status is looked at.
    if (!m_heldProblem.isEmpty())
        return tr("record not readable");
    const Row& r = m_rows[std::size_t(row)];
    return r.held ? heldShown(*r.held).text : QString();
}

QString RegisterTable::heldPhrase(int row) const
{
    const Row& r = m_rows[std::size_t(row)];
    if (!m_heldProblem.isEmpty() || !r.held)
        return heldText(row);
    const HeldShown shown = heldShown(*r.held);
    // "holds" goes only before a file's name: before "never updated here" or "may be flashing" it
    // would make no sense.
    return shown.file ? tr("holds %1").arg(shown.text) : shown.text;
}

// The whole story behind a Holds cell, in blocks set apart by a blank line: first how the last
// upload ended, if that bears on the cell, then each file held with its SHA-256, size and sender
// as far as known.
QString RegisterTable::heldTip(int row) const
{
    if (!m_heldProblem.isEmpty())
        return m_heldProblem;
    const Row& r = m_rows[std::size_t(row)];
    if (!r.held)
        return {};
    const KindStatus& s = *r.held;
    const HeldShown shown = heldShown(s);
    QStringList blocks;
    // How its last upload of this file ended, where that is why the column
    // says what it says.
    if (shown.lastIsThis && s.state != HeldState::Current && s.state != HeldState::Never) {
        const auto [who, facts] = holderWords(s.flashingBy);
        const QString by = facts.isEmpty() ? who : tr("%1 (%2)").arg(who, facts);
        // A run that held it back since wrote a line of its own, of a file
        // it never sent: the upload that may be flashing is named, not that file.
        const bool heldBack = s.lastAttempt->result == Result::NotStarted;
        // lastIsThis is true only where there is a last attempt, so it can be read here. For an
        // upload that was held back its file's lines are left out below, because they would
        // describe a file that was not sent.
        QString what;
        if (s.state == HeldState::MayBeFlashing && heldBack)
            what = tr("An upload by %1 had the whole file but gave no verdict, and runs since held it back: it may be "
                      "writing its flash.").arg(by);
        else if (s.state == HeldState::MayBeFlashing)
            what = tr("Its last upload, by %1, had the whole file but gave no verdict: it may be writing its flash, "
                      "and holds either that file or what it held before.").arg(by);
        else if (s.state == HeldState::Unfinished)
            what = tr("Its last upload has no result: it is under way, or was cut off.");
        else
            what = tr("Its last upload did not succeed: %1.")
                       .arg(stateText(*s.lastAttempt->result, Job::Phase::Done, -1, s.kind, 0));
        blocks << (s.state == HeldState::MayBeFlashing && heldBack
                       ? what
                       : what + QLatin1Char('\n') + fileLines(*s.lastAttempt, tr("Last upload: %1")).join(QLatin1Char('\n')));
    }
    // The files it holds: of the picture's name alone where it has that
    // one; else every picture, so that the tooltip says which.
    const bool named = s.kind == UploadKind::Picture && !m_heldName.isEmpty();
    const bool flashing = shown.lastIsThis && s.state == HeldState::MayBeFlashing;
    std::vector<const RecordedFile*> files;
    for (const RecordedFile& f : s.holds)
        if (!named || f.name == m_heldName)
            files.push_back(&f);
    // The picture asked for is not held, so all the others are listed instead. While it may be
    // flashing they are not: "Held before" would then tell of pictures with other names.
    if (files.empty() && named && !flashing)
        for (const RecordedFile& f : s.holds)
            files.push_back(&f);
    // A single file with nothing above it needs no heading. After a block about the last upload,
    // or among several files, each is marked, so that what is held is not taken for what was last
    // sent.
    const QString heading = flashing ? tr("Held before: %1") : blocks.isEmpty() && files.size() == 1 ? QString() : tr("Holds: %1");
    for (const RecordedFile* f : files)
        blocks << fileLines(*f, heading).join(QLatin1Char('\n'));
    // Nothing to add, as for a register never updated: the tooltip repeats the cell's words.
    if (blocks.isEmpty())
        return shown.text;
    // The cell did not name one file, for example when it counts several pictures, so its words go
    // first to explain the list that follows.
    if (!shown.file && !files.empty() && !flashing)
        blocks.prepend(shown.text);
    return blocks.join(QStringLiteral("\n\n"));
}

QString RegisterTable::summaryText(Result result, UploadKind kind)
{
    // "2 sent, verdict unknown" would read as two counts.
    if (result == Result::VerdictUnknown)
        return tr("verdict unknown");
    // The phase, percent and tries passed here are fillers that stateText() does not read for a
    // finished result.
    return stateText(result, Job::Phase::Done, -1, kind, 0);
}

void ProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The model answers this role only in its Progress column. Elsewhere the QVariant is empty and
    // toInt() gives 0, not -1, which would paint a bar at 0%, so the delegate belongs on that
    // column alone.
    const int pc = index.data(RegisterTable::ProgressRole).toInt();
    if (pc < 0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // Painted through the style, with no widget made for each row. The bar stands 2 pixels inside
    // the cell on every side, so bars of neighbouring rows do not touch.
    QStyleOptionProgressBar bar;
    bar.rect = option.rect.adjusted(2, 2, -2, -2);
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = pc;
    bar.text = index.data(Qt::DisplayRole).toString();
    bar.textVisible = true;
    // The style reads the bar's direction from State_Horizontal; the other flags, such as enabled
    // and selected, come from the cell.
    bar.state = option.state | QStyle::State_Horizontal;
    // The view's own style is used where the option names a widget, and the application's where it
    // does not.
    const QWidget* w = option.widget;
    (w ? w->style() : QApplication::style())->drawControl(QStyle::CE_ProgressBar, &bar, painter, w);
}
