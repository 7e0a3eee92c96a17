/*
 * Turns a reading of the record into the bytes that go to standard output, either as a table with
 * a summary or as JSON lines. writeStatusChange runs while the record is still being read and
 * writes one line per call without flushing; writeStatus comes after it, gathers its whole output
 * in one buffer, writes it once and flushes, which also pushes out the change lines. Both forms
 * draw on the same small helpers, where an unknown value becomes an empty string: the table leaves
 * it out, the JSON turns it into null.
 */
#include "StatusOutput.h"

#include "Columns.h"
#include "ShownText.h"
#include "UpdateProtocol.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QMap>

#include <cstdio>

namespace {

constexpr int kColumns = 80;
// The register column's 3 places and the 2 spaces after it, so indented lines start under KIND.
constexpr int kIndent = 5;
constexpr int kNameColumns = 19;   // a picture's name fits in 19 bytes of code page 949, as many columns

// The table's word for a state; the JSON has heldStateCode().
QString stateWords(HeldState s)
{
    // The longest of these, "may be flashing", has 15 characters, the width table() gives the
    // STATE column; a longer one would push the rest of its row to the right.
    switch (s) {
    case HeldState::Never: return QStringLiteral("never updated");
    case HeldState::Current: return QStringLiteral("current");
    case HeldState::MayBeFlashing: return QStringLiteral("may be flashing");
    case HeldState::Failed: return QStringLiteral("failed");
    case HeldState::Unfinished: return QStringLiteral("unfinished");
    }
    return {};
}

// Zero stands for no time and gives an empty string, not 1970. People get local time to the
// minute; JSON gets UTC with milliseconds, so 1000 becomes 1970-01-01T00:00:01.000Z.
QString timeText(qint64 ms, bool forPeople)
{
    if (ms == 0)
        return {};
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    return forPeople ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : t.toString(Qt::ISODateWithMs);
}

// Counts terminal columns, not characters, so wide letters keep the table aligned: a text 4
// columns wide padded to 19 gets 15 spaces. A text that is already too wide is returned whole, not
// cut.
QString padded(const QString& text, int columns)
{
    return text + QString(std::max(0, columns - columnsOf(text)), QLatin1Char(' '));
}

// Within the table's width, indented under its row.
QString laidOut(const QString& text, int indent = kIndent)
{
    return wrapped(text, kColumns - 1, indent);
}

// The key stays in the object with a null value, so a reader finds the same keys on every line.
QJsonValue orNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

QJsonObject holderJson(const LockHolder& h)
{
    return QJsonObject{{"program", orNull(shownText(h.program))},
                       {"pid", h.pid > 0 ? QJsonValue(double(h.pid)) : QJsonValue()},
                       {"account", orNull(shownText(h.account))}};
}

// Starts from the sender's keys and adds the file's own to the same object. A size of 0 stays 0;
// only a size that is not known becomes null.
QJsonObject fileJson(const RecordedFile& f)
{
    QJsonObject o = holderJson(f.sender);
    o["name"] = orNull(shownText(f.name));
    o["sha256"] = orNull(shownText(f.sha256));
    o["size"] = f.size ? QJsonValue(double(*f.size)) : QJsonValue();
    o["time"] = orNull(timeText(f.timeMs, false));
    o["result"] = f.result ? QJsonValue(resultName(*f.result)) : QJsonValue();
    o["reason"] = orNull(reasonCode(f.reason));
    return o;
}

QJsonObject registerJson(const KindStatus& s)
{
    QJsonArray holds;
    for (const RecordedFile& f : s.holds)
        holds.append(fileJson(f));
    QJsonObject o{{"type", "register"},
                  {"register", s.registerNumber},
                  {"address", QString::fromStdString(registerAddress(s.registerNumber))},
                  {"kind", uploadKindName(s.kind)},
                  {"state", heldStateCode(s.state)},
                  {"holds", holds},
                  {"last", s.lastAttempt ? QJsonValue(fileJson(*s.lastAttempt)) : QJsonValue()}};
    // The one key that depends on the state: it is absent, not null, in the others.
    if (s.state == HeldState::MayBeFlashing)
        o["flashing_by"] = holderJson(s.flashingBy);
    return o;
}

// Gives for instance "by till with qaldren-push (pid 412)". Unknown parts drop out, and with none
// known the result is empty, which callers test before adding words around it.
QString senderWords(const LockHolder& h)
{
    QStringList words;
    if (!h.account.isEmpty())
        words << QStringLiteral("by %1").arg(shownText(h.account));
    if (!h.program.isEmpty())
        words << QStringLiteral("with %1").arg(shownText(h.program));
    if (h.pid > 0)
        words << QStringLiteral("(pid %1)").arg(h.pid);
    return words.join(' ');
}

// A file's row: its name, size and time in the table's columns; its SHA-256
// and sender on lines of their own.
QString fileRows(const QString& head, const RecordedFile& f)
{
    // A missing size still fills its 10 places, so the time stays under SENT. Ten digits hold
    // 4294967295, the largest size below 4 GiB.
    QString row = QStringLiteral("%1%2 %3  %4")
                      .arg(head, padded(shownText(f.name), kNameColumns))
                      .arg(f.size ? QString::number(*f.size) : QString(), 10)
                      .arg(timeText(f.timeMs, true));
    while (row.endsWith(' '))
        row.chop(1);
    QString out = row + '\n';
    // Not wrapped: 5 of indent, 8 for the label and 64 hex digits make 77 columns, which fit.
    if (!f.sha256.isEmpty())
        out += QString(kIndent, ' ') + QStringLiteral("SHA-256 %1\n").arg(shownText(f.sha256));
    if (const QString who = senderWords(f.sender); !who.isEmpty())
        out += laidOut(QStringLiteral("sent %1").arg(who));
    return out;
}

// Needs lastAttempt to be set; table() checks it before calling.
QString attemptWords(const KindStatus& s)
{
    const RecordedFile& f = *s.lastAttempt;
    QString what = f.result ? resultName(*f.result) : QStringLiteral("started, no result");
    if (const QString reason = reasonCode(f.reason); !reason.isEmpty())
        what += QStringLiteral(" (%1)").arg(reason);
    QString text = QStringLiteral("last upload: %1, %2").arg(what, f.name.isEmpty() ? QStringLiteral("a file") : shownText(f.name));
    if (!f.sha256.isEmpty())
        text += QStringLiteral(" %1").arg(shownText(f.sha256.left(12)));
    if (const QString when = timeText(f.timeMs, true); !when.isEmpty())
        text += QStringLiteral(", %1").arg(when);
    if (const QString who = senderWords(f.sender); !who.isEmpty())
        text += ' ' + who;
    if (s.state == HeldState::MayBeFlashing) {
        const QString who = senderWords(s.flashingBy);
        // The sender that left the register in this state can differ from that of the last
        // attempt; it is named only then, so the same sender is not repeated.
        text += QStringLiteral("; it had the whole file and gave no verdict%1, and it may be writing its flash")
                    .arg(who.isEmpty() || s.flashingBy == f.sender ? QString() : QStringLiteral(" (left so %1)").arg(who));
    }
    return laidOut(text);
}

QString table(const RecordStatusReading& reading)
{
    // Negative widths align left. The head takes 3+2+7+2+15+2 = 31 columns; with 19 for the name,
    // 1+10 for the size and 2+16 for the time, a full row ends at column 79.
    const QString head = QStringLiteral("%1  %2  %3  ").arg("REG", 3).arg("KIND", -7).arg("STATE", -15);
    QString out = padded(head + "FILE", int(head.size()) + kNameColumns)
                  + QStringLiteral(" %1  %2\n").arg("BYTES", 10).arg("SENT");
    for (const KindStatus& s : reading.registers) {
        const QString first = QStringLiteral("%1  %2  %3  ").arg(s.registerNumber, 3).arg(uploadKindName(s.kind), -7)
                                  .arg(stateWords(s.state), -15);
        // Only a register never updated leaves the file column blank; in any other state an empty
        // list means its file is not known, and the row says so.
        if (s.holds.empty()) {
            QString row = first + (s.state == HeldState::Never ? QString() : QStringLiteral("(not known)"));
            while (row.endsWith(' '))
                row.chop(1);
            out += row + '\n';
        }
        // The first file shares the register's row; further ones get blanks of the same width, so
        // their names line up below it.
        for (std::size_t i = 0; i < s.holds.size(); ++i)
            out += fileRows(i == 0 ? first : QString(int(first.size()), ' '), s.holds[i]);
        if (s.lastAttempt)
            out += attemptWords(s);
    }
    return out;
}

} // namespace

// True means only that the stream took the whole line: with buffering, a full disk may not show
// until writeStatus flushes.
bool writeStatusChange(const RecordedChange& change)
{
    const RecordedFile& f = change.file;
    const QJsonObject line{{"type", "change"},
                           {"register", change.registerNumber},
                           {"kind", uploadKindName(change.kind)},
                           {"name", orNull(shownText(f.name))},
                           {"sha256", orNull(shownText(f.sha256))},
                           {"size", f.size ? QJsonValue(double(*f.size)) : QJsonValue()},
                           {"time", orNull(timeText(f.timeMs, false))},
                           {"account", orNull(shownText(f.sender.account))},
                           {"program", orNull(shownText(f.sender.program))}};
    const QByteArray out = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    return std::fwrite(out.constData(), 1, std::size_t(out.size()), stdout) == std::size_t(out.size());
}

bool writeStatus(const RecordStatusReading& reading, const QString& recordPath, bool json)
{
    // A sorted map, so kinds and states come out in the same order on every run. A state that no
    // register is in has no entry, rather than a 0.
    QMap<QString, QMap<QString, int>> counts;   // kind, then state
    for (const KindStatus& s : reading.registers)
        counts[uploadKindName(s.kind)][json ? heldStateCode(s.state) : stateWords(s.state)] += 1;
    QByteArray out;
    // Rests on the reading having two entries for each register: 6 entries count as 3 registers.
    // Another kind of upload would need another divisor.
    const int registers = int(reading.registers.size() / 2);
    if (json) {
        for (const KindStatus& s : reading.registers)
            out += QJsonDocument(registerJson(s)).toJson(QJsonDocument::Compact) + '\n';
        for (const QString& line : reading.tail)
            out += QJsonDocument(QJsonObject{{"type", "line"}, {"text", line}}).toJson(QJsonDocument::Compact) + '\n';
        QJsonObject states;
        for (auto kind = counts.begin(); kind != counts.end(); ++kind) {
            QJsonObject byState;
            for (auto it = kind->begin(); it != kind->end(); ++it)
                byState[it.key()] = it.value();
            states[kind.key()] = byState;
        }
        // Last of all lines, so a program that sees it knows the output is complete. The exit is a
        // fixed 0 because showStatus() comes here only after a successful reading; a failed write
        // shows in the return value alone.
        const QJsonObject summary{{"type", "summary"},
                                  {"command", "status"},
                                  {"record", shownText(recordPath)},
                                  {"registers", registers},
                                  {"states", states},
                                  {"lines", double(reading.lines)},
                                  {"skipped", double(reading.skippedCount)},
                                  {"exit", 0},
                                  {"version", QALDREN_VERSION}};
        out += QJsonDocument(summary).toJson(QJsonDocument::Compact) + '\n';
    } else {
        out += table(reading).toUtf8();
        QStringList parts;
        for (auto kind = counts.begin(); kind != counts.end(); ++kind) {
            QStringList states;
            for (auto it = kind->begin(); it != kind->end(); ++it)
                states << QStringLiteral("%1 %2").arg(it.value()).arg(it.key());
            parts << QStringLiteral("%1: %2").arg(kind.key(), states.join(", "));
        }
        // Indent 0 keeps wrapped lines of the summary at the left edge, apart from the rows'
        // indented details.
        out += laidOut(QStringLiteral("%1 register%2 in %3; %4")
                           .arg(registers).arg(registers == 1 ? "" : "s").arg(shownText(recordPath), parts.join("; ")),
                       0)
                   .toUtf8();
    }
    // The flush is part of the result, since buffered bytes may fail only there. The caller
    // reports errno, so nothing that could change it belongs after this.
    return std::fwrite(out.constData(), 1, std::size_t(out.size()), stdout) == std::size_t(out.size())
        && std::fflush(stdout) == 0;
}
