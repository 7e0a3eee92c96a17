/*
 * Builds a report of a run and writes it as a PDF. Report::of() copies what the batch and the
 * table know into a RunReport, and Report::write() has a Sheet lay that out twice: first with no
 * painter, to learn how many pages there are, then with one, to draw them with that number in each
 * footer. Both passes must break pages at the same places, so the Sheet moves its position m_y and
 * asks for room whether or not it can draw; only the drawing itself depends on the painter. Text
 * is measured against the PDF writer, so its resolution and page layout have to be set before a
 * Sheet is made.
 */
#include "Report.h"

#include "Account.h"

#include "Batch.h"
#include "RegisterTable.h"
#include "ShownText.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPdfWriter>
#include <QRawFont>
#include <QSaveFile>
#include <QSysInfo>
#include <QTextLayout>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// Report::write() gives the writer this same resolution; mm() is right only while the two agree.
constexpr int kDpi = 300;

// Millimetres to the writer's units, with 25.4 mm to the inch: mm(3) is 3 * 300 / 25.4, about
// 35.4.
double mm(double v)
{
    return v * kDpi / 25.4;
}

// Written in the C locale, so that a time reads the same whatever language the window is in; the
// last part is the time zone.
QString timeText(const QDateTime& t)
{
    return QLocale::c().toString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss t"));
}

QString registerText(const ReportRegister& r)
{
    // The label goes in last, so that a "%1" within it is not taken for a place to fill.
    return r.label.isEmpty() ? QString::number(r.number)
                             : RegisterTable::tr("%1 (%2)").arg(r.number).arg(shownText(r.label));
}

// Which run a row's result is of, where the report holds more than one.
QString runMark(const ReportRegister& r)
{
    switch (r.run) {
    case ReportRegister::Run::This: return {};
    case ReportRegister::Run::Retried: return Report::tr("retried");
    case ReportRegister::Run::HeldBack: return Report::tr("held back");
    case ReportRegister::Run::Earlier: return Report::tr("earlier run");
    }
    return {};
}

QString resultText(const RunReport& report, const ReportRegister& r)
{
    // The phase is given as Done with no percent and no tries, so that the words are those of a
    // result and not of a transfer under way.
    return RegisterTable::stateText(r.result, Job::Phase::Done, -1, report.kind, 0);
}

QString secondsText(double seconds)
{
    return RegisterTable::durationText(seconds);
}

// The chart's axis: whole seconds where they are whole.
QString axisText(double seconds)
{
    // The steps of a short axis need the decimal: a top of 1 s in 5 steps reads 0.2 s, 0.4 s and
    // so on, while a top of 5 s reads 1 s, 2 s.
    return RegisterTable::tr("%1 s").arg(seconds, 0, 'f', seconds == std::floor(seconds) ? 0 : 1);
}

// The chart's top, at least `v` and a second: 1, 2 or 5 times a power of
// ten; and how many steps its gridlines make, so that each reads round.
std::pair<double, int> chartScale(double v)
{
    // The lower bound also keeps the logarithm defined when no register has a time.
    v = std::max(v, 1.0);
    // For 37 s the power is 10, so 10, 20 and 50 are tried in turn: the top is 50 s, with 5 steps
    // of 10 s.
    const double p = std::pow(10.0, std::floor(std::log10(v)));
    // The slight tolerance keeps a rounding error in a value that is already round from pushing
    // the scale up to the next size.
    for (auto [m, steps] : {std::pair{1.0, 5}, {2.0, 4}, {5.0, 5}})
        if (m * p >= v * 0.9999)
            return {m * p, steps};
    // Above 5 times the power the next power is the top: 70 s gives 100 s in steps of 20 s.
    return {10 * p, 5};
}


// Lays the report out on pages; run once without a painter to count them.
class Sheet {
public:
    // Width and height are those inside the margins, in the writer's units. `pages` is used in the
    // footer alone, so the counting pass can give 0.
    Sheet(QPdfWriter& writer, QPainter* painter, const RunReport& report, int pages)
        : m_writer(writer), m_p(painter), m_report(report), m_pages(pages),
          m_width(writer.width()), m_height(writer.height())
    {
        m_body = QFont(Report::fontFamily());
        m_body.setPointSizeF(9);
        m_small = m_body;
        m_small.setPointSizeF(7);
        m_bold = m_body;
        m_bold.setBold(true);
        m_heading = m_bold;
        m_heading.setPointSizeF(11.5);
        m_title = m_bold;
        m_title.setPointSizeF(16);
    }

    // Lays out the whole report and returns the number of pages it took. The page count starts at
    // 0 and is not reset, so a Sheet serves for one call.
    int render()
    {
        beginPage();
        title();
        facts();
        chart();
        table();
        return m_page;
    }

private:
    // Measured for the writer and not for the screen, whose resolution would give other heights.
    double lineHeight(const QFont& f) const { return QFontMetricsF(f, &m_writer).height(); }

    // Lays `t` out `width` wide, breaking between words, or within a word too
    // long for a line (a label of Hangul without spaces); draws it at `at`
    // when `draw`. Returns its height.
    double flow(const QFont& f, const QPointF& at, double width, const QString& t, Qt::Alignment align, bool draw)
    {
        // An empty value still takes up one line, so that its row does not collapse.
        if (t.isEmpty())
            return lineHeight(f);
        QTextLayout layout(t, f, &m_writer);
        QTextOption option(align);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        double y = 0;
        // createLine() gives an invalid line once the text is used up. A line's width has to be
        // set before its height is read, as the width decides what goes into it.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        // The height is returned in either case, so the counting pass moves down the page just as
        // the drawing pass does.
        if (draw && m_p) {
            m_p->setPen(Qt::black);
            layout.draw(m_p, at);
        }
        return y;
    }

    // Goes through flow() itself, so the height set aside for a text is the height it has when
    // flow() draws it.
    double textHeight(const QFont& f, double width, const QString& t)
    {
        return flow(f, {}, width, t, Qt::AlignLeft, false);
    }

    // For short texts at a known place. It measures nothing and leaves m_y alone: the caller sets
    // the room aside and moves on.
    void text(const QFont& f, const QRectF& r, const QString& t, int flags = Qt::AlignLeft | Qt::AlignTop)
    {
        if (!m_p)
            return;
        m_p->setFont(f);
        m_p->setPen(Qt::black);
        m_p->drawText(r, flags | Qt::TextWordWrap, t);
    }

    // The lowest point the content may reach: above the footer's line of text by 3 mm, of which
    // the footer's rule, 1 mm above that text, leaves 2 mm clear.
    double bottom() const { return m_height - lineHeight(m_small) - mm(3); }

    void beginPage()
    {
        // The writer starts out on its first page, so a new one is asked for from the second on.
        // Without a painter the writer is not touched and the page is only counted.
        if (m_page > 0 && m_p)
            m_writer.newPage();
        ++m_page;
        m_y = 0;
        if (!m_p)
            return;
        // The footer: which run, and which page of how many.
        const double h = lineHeight(m_small);
        const QRectF foot(0, m_height - h, m_width, h);
        m_p->setPen(QPen(QColor(0x99, 0x99, 0x99), mm(0.2)));
        m_p->drawLine(QPointF(0, foot.top() - mm(1)), QPointF(m_width, foot.top() - mm(1)));
        // A check sends no file, so its footer has the time alone. Both values are filled in by
        // one arg() call, so a "%2" in a file's name stays as it is.
        const QString run = m_report.kind == UploadKind::Scan
            ? timeText(m_report.started)
            : QStringLiteral("%1 · %2").arg(shownText(QFileInfo(m_report.file).fileName()), timeText(m_report.started));
        text(m_small, foot, run);
        text(m_small, foot, Report::tr("Page %1 of %2").arg(m_page).arg(m_pages), Qt::AlignRight | Qt::AlignTop);
    }

    // Room for `h` more on this page, or a new one.
    bool need(double h)
    {
        // The result tells the caller that a page was begun, which table() needs to know to repeat
        // its header.
        if (m_y + h <= bottom())
            return false;
        beginPage();
        return true;
    }

    // The position moves on outside the test for a painter, so that the counting pass sets aside
    // the same room.
    void title()
    {
        const double h = lineHeight(m_title);
        text(m_title, QRectF(0, m_y, m_width, h), Report::tr("QALDREN Update Report"));
        m_y += h + mm(1);
        if (m_p) {
            m_p->setPen(QPen(QColor(0x33, 0x33, 0x33), mm(0.4)));
            m_p->drawLine(QPointF(0, m_y), QPointF(m_width, m_y));
        }
        m_y += mm(4);
    }

    // The rows are gathered first and drawn afterwards, because the key column is as wide as the
    // widest key, and the width left for the values decides how they wrap.
    void facts()
    {
        const RunReport& r = m_report;
        std::vector<std::pair<QString, QString>> rows;
        rows.emplace_back(Report::tr("Registers"),
                          r.shopFile.isEmpty() ? Report::tr("registers 1 to 32 (no shop file)")
                                               : shownText(QDir::toNativeSeparators(r.shopFile)));
        rows.emplace_back(Report::tr("Kind"), r.kind == UploadKind::App       ? Report::tr("application")
                                              : r.kind == UploadKind::Picture ? Report::tr("picture")
                                                                              : Report::tr("check only; nothing was sent"));
        if (r.kind != UploadKind::Scan) {
            const QFileInfo info(r.file);
            rows.emplace_back(Report::tr("File"), shownText(info.fileName()));
            rows.emplace_back(Report::tr("Path"), shownText(QDir::toNativeSeparators(info.absoluteFilePath())));
            rows.emplace_back(Report::tr("Size"), Report::tr("%1 bytes (%2)")
                                                      .arg(QLocale().toString(qulonglong(r.size)), RegisterTable::bytesText(r.size)));
            rows.emplace_back(Report::tr("SHA-256"), QString::fromLatin1(r.sha256Hex));
        }
        rows.emplace_back(Report::tr("Started"), timeText(r.started));
        // The span is taken from the two times in milliseconds, so it covers the run as a whole
        // and not the sum of the registers' times.
        rows.emplace_back(Report::tr("Ended"), Report::tr("%1 (after %2)")
                                                   .arg(timeText(r.ended), secondsText(double(r.started.msecsTo(r.ended)) / 1000.0)));
        rows.emplace_back(Report::tr("Computer"), shownText(r.host));
        rows.emplace_back(Report::tr("Account"), shownText(r.user));
        rows.emplace_back(Report::tr("Totals"), r.totals);
        // Each comparison adds 0 or 1. When no register is retried, held back or from an earlier
        // run, the row below is left out, as the table then has no marks to explain.
        int retried = 0, heldBack = 0, earlier = 0;
        for (const ReportRegister& g : r.registers) {
            retried += g.run == ReportRegister::Run::Retried;
            heldBack += g.run == ReportRegister::Run::HeldBack;
            earlier += g.run == ReportRegister::Run::Earlier;
        }
        if (retried + heldBack + earlier > 0)
            rows.emplace_back(Report::tr("This run"),
                              Report::tr("%1, %2, %3 (each marked in the table)")
                                  .arg(Report::tr("%n registers retried", nullptr, retried),
                                       Report::tr("%n held back as they may be writing their flash", nullptr, heldBack),
                                       Report::tr("%n as an earlier run of this file left them", nullptr, earlier)));

        double keyWidth = 0;
        const QFontMetricsF bold(m_bold, &m_writer);
        for (const auto& [key, value] : rows)
            keyWidth = std::max(keyWidth, bold.horizontalAdvance(key));
        keyWidth += mm(5);
        for (const auto& [key, value] : rows) {
            // A long path can wrap to several lines. The whole height is asked for before anything
            // is drawn, so a key and its value stay on one page.
            const double h = textHeight(m_body, m_width - keyWidth, value) + mm(1);
            need(h);
            text(m_bold, QRectF(0, m_y, keyWidth, h), key);
            flow(m_body, QPointF(keyWidth, m_y), m_width - keyWidth, value, Qt::AlignLeft, true);
            m_y += h;
        }
        m_y += mm(5);
    }

    // `keepWith` is the height of what must follow on the same page, so that a heading is not left
    // alone at the foot of one.
    void heading(const QString& t, double keepWith)
    {
        const double h = lineHeight(m_heading) + mm(2);
        need(h + keepWith);
        text(m_heading, QRectF(0, m_y, m_width, h), t);
        m_y += h;
    }

    void table()
    {
        // Register, result, reason, bytes, time.
        const double pad = mm(0.8);
        const QString head[] = {RegisterTable::tr("Register"), Report::tr("Result"), RegisterTable::tr("Reason"),
                                RegisterTable::tr("Bytes"), RegisterTable::tr("Time")};
        // The result column as wide as this report's widest result, in the
        // language shown (the Korean words are half as long as the English),
        // at most 21 %: the reasons take the rest and wrap less.
        double result = QFontMetricsF(m_bold, &m_writer).horizontalAdvance(head[1]);
        const QFontMetricsF body(m_body, &m_writer);
        for (const ReportRegister& r : m_report.registers)
            result = std::max(result, body.horizontalAdvance(resultText(m_report, r)));
        // The time column as wide as its longest time ("5 min 8 s"), whole on one line.
        double time = QFontMetricsF(m_bold, &m_writer).horizontalAdvance(head[4]);
        for (const ReportRegister& r : m_report.registers)
            if (r.seconds >= 0)
                time = std::max(time, body.horizontalAdvance(secondsText(r.seconds)));
        // The fixed shares and the upper limits come to 19 + 21 + 11 + 14 = 65 %, so the reason
        // column gets at least 35 % of the width. The padding is added on both sides because row()
        // takes it off again before it lays out a cell.
        double widths[5] = {m_width * 0.19, std::min(result + 2 * pad + mm(2), m_width * 0.21), 0, m_width * 0.11,
                            std::min(time + 2 * pad + mm(1), m_width * 0.14)};
        widths[2] = m_width - widths[0] - widths[1] - widths[3] - widths[4];
        const Qt::Alignment align[] = {Qt::AlignLeft, Qt::AlignLeft, Qt::AlignLeft, Qt::AlignRight, Qt::AlignRight};
        const double headH = lineHeight(m_bold) + 2 * pad;

        // Draws one row at m_y and moves m_y below it. The fill comes before the text, which would
        // otherwise be covered; the header passes an invalid colour and so gets no fill.
        const auto row = [&](const QString (&cells)[5], const QFont& f, double h, const QColor& resultColour, bool rule) {
            double x = 0;
            for (int c = 0; c < 5; ++c) {
                if (c == 1 && resultColour.isValid() && m_p)
                    m_p->fillRect(QRectF(x, m_y, widths[c], h), resultColour);
                flow(f, QPointF(x + pad, m_y + pad), widths[c] - 2 * pad, cells[c], align[c], true);
                x += widths[c];
            }
            // Moved on before the line is drawn, so that the line runs along the row's lower edge.
            m_y += h;
            if (m_p) {
                m_p->setPen(QPen(rule ? QColor(0x33, 0x33, 0x33) : QColor(0xcc, 0xcc, 0xcc), mm(rule ? 0.3 : 0.15)));
                m_p->drawLine(QPointF(0, m_y), QPointF(m_width, m_y));
            }
        };
        const auto header = [&] { row(head, m_bold, headH, QColor(), true); };

        // Keeps the heading together with the header and room for a row of one line.
        heading(Report::tr("Registers"), headH + lineHeight(m_body) + 2 * pad);
        header();
        for (const ReportRegister& r : m_report.registers) {
            // A count of 0 is shown for an OK result only; for the others the cell stays empty, as
            // it does throughout a check.
            const bool bytes = m_report.kind != UploadKind::Scan && (r.bytes > 0 || r.result == Result::Ok);
            const QString mark = runMark(r);
            // The line separator puts the mark on a line of its own within the cell, and
            // textHeight() counts that line too.
            const QString cells[5] = {
                mark.isEmpty() ? registerText(r) : registerText(r) + QChar(QChar::LineSeparator) + mark,
                resultText(m_report, r),
                RegisterTable::reasonText(r.result, r.reason, r.error, r.verdict, r.bytes, r.tries, r.number, r.holder),
                bytes ? QLocale().toString(qulonglong(r.bytes)) : QString(),
                r.seconds >= 0 ? secondsText(r.seconds) : QString(),
            };
            double h = 0;
            // The height comes from the register, result and reason cells; bytes and time are not
            // measured for it.
            for (int c = 0; c < 3; ++c)
                h = std::max(h, textHeight(m_body, widths[c] - 2 * pad, cells[c]));
            h += 2 * pad;
            // Asked before the row is drawn, so a row is not split, and each page the table runs
            // on to starts with the header again.
            if (need(h))
                header();
            row(cells, m_body, h, RegisterTable::resultColour(r.result), false);
        }
    }

    // A result's colour with its own hatching, so that the chart and its
    // legend read in black and white too.
    void swatch(const QRectF& r, Result result)
    {
        if (!m_p)
            return;
        const QColor c = RegisterTable::resultColour(result);
        m_p->fillRect(r, c);
        enum Hatch { None, Rising, Falling, Across, Upright, Crossed, Grid, Dots };
        struct Style {
            Hatch hatch;
            bool dense;
        };
        // Pending, OK and Accepts keep this plain fill. Each of the other results has a pair of
        // hatching and density that no other result uses; a new result needs a free pair to stay
        // distinct in black and white.
        Style style{None, false};
        switch (result) {
        case Result::Pending:
        case Result::Ok:
        case Result::Accepts: break;
        case Result::AlreadyCurrent: style = {Dots, false}; break;
        case Result::Fail: style = {Crossed, false}; break;
        case Result::EarlyOk: style = {Rising, true}; break;
        case Result::FileChanged: style = {Upright, false}; break;
        case Result::NoConnection: style = {Across, false}; break;
        case Result::LinkLost: style = {Falling, false}; break;
        case Result::NoVerdict: style = {Rising, false}; break;
        case Result::VerdictUnknown: style = {Grid, false}; break;
        case Result::Busy: style = {Falling, true}; break;
        case Result::NotStarted: style = {Across, true}; break;
        case Result::Interrupted: style = {Upright, true}; break;
        }
        m_p->save();
        // The slanting lines start and end outside the rectangle, and the clip cuts them off at
        // its edges. The restore() further down lifts it again.
        m_p->setClipRect(r);
        m_p->setPen(QPen(c.darker(230), mm(0.15)));
        const double step = style.dense ? mm(0.7) : mm(1.3);
        const double w = r.width(), h = r.height();
        // Each line rises by the full height over an equal width. Starting at -h covers the corner
        // that lines from the left edge onwards would miss.
        if (style.hatch == Rising || style.hatch == Crossed)
            for (double t = -h; t < w; t += step)
                m_p->drawLine(QPointF(r.left() + t, r.bottom()), QPointF(r.left() + t + h, r.top()));
        if (style.hatch == Falling || style.hatch == Crossed)
            for (double t = -h; t < w; t += step)
                m_p->drawLine(QPointF(r.left() + t, r.top()), QPointF(r.left() + t + h, r.bottom()));
        // Lines start half a step in from the edge, so a bar needs to be only a little higher than
        // that to show one: 0.35 mm when dense, 0.65 mm otherwise.
        if (style.hatch == Across || style.hatch == Grid)
            for (double y = r.bottom() - step / 2; y > r.top(); y -= step)
                m_p->drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
        if (style.hatch == Upright || style.hatch == Grid)
            for (double x = r.left() + step / 2; x < r.right(); x += step)
                m_p->drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
        if (style.hatch == Dots) {
            m_p->setBrush(c.darker(230));
            for (double y = r.bottom() - step / 2; y > r.top(); y -= step)
                for (double x = r.left() + step / 2; x < r.right(); x += step)
                    m_p->drawEllipse(QPointF(x, y), mm(0.18), mm(0.18));
        }
        m_p->restore();
        // The frame is drawn after the clip is lifted, so that its full thickness shows, and
        // without a brush, so that it does not paint over the hatching.
        m_p->setPen(QPen(c.darker(200), mm(0.2)));
        m_p->setBrush(Qt::NoBrush);
        m_p->drawRect(r);
    }

    // One bar per register, in the report's order, with the legend below. A report without
    // registers gets neither chart nor heading.
    void chart()
    {
        const auto& regs = m_report.registers;
        if (regs.empty())
            return;
        const double small = lineHeight(m_small);
        // The results shown, in the engine's order, for the legend.
        std::map<int, std::pair<QString, Result>> legend;
        // Only times above 0 count here, as only those get a bar.
        std::vector<double> times;
        for (const ReportRegister& r : regs) {
            legend[int(r.result)] = {resultText(m_report, r), r.result};
            if (r.seconds > 0)
                times.push_back(r.seconds);
        }
        std::sort(times.begin(), times.end());
        const double longest = times.empty() ? 0 : times.back();
        // A few long waits (a silent register's 300 s) would flatten every
        // other bar: the scale is then the short ones', and the long bars are
        // cut at the top, broken, with their time written over them.
        double shortest = longest;
        if (!times.empty()) {
            // The middle time, or the upper of the two middle ones when their number is even.
            const double median = times[times.size() / 2];
            // From here on `shortest` is the longest of the ordinary times, those up to 4 times
            // the median, with a median under 1 s taken as 1 s.
            shortest = 0;
            for (double t : times)
                if (t <= 4 * std::max(median, 1.0))
                    shortest = std::max(shortest, t);
        }
        // With times of 8, 9, 10 and 300 s the median is 10, the limit 40 and `shortest` 10; 300
        // is over 25 and 290 over 10, so the long bar is cut. With 1, 1 and 5 s the difference is
        // only 4 s, and all bars stay whole.
        const bool capped = longest > 2.5 * shortest && longest - shortest > 10;
        const QFontMetricsF sm(m_small, &m_writer);
        double legendWidth = 0;
        for (const auto& [k, v] : legend)
            legendWidth += sm.height() + mm(1.5) + sm.horizontalAdvance(v.first) + mm(5);
        const int legendLines = int(std::ceil(legendWidth / m_width));
        const double plotH = mm(55);
        // Room above the plot for the two staggered lines of times over the cut bars.
        const double headroom = capped ? 2 * small + mm(1) : 0;
        // The heading, the plot and the estimated legend are asked for as one piece, because
        // nothing further down starts a new page.
        const double total = headroom + plotH + small * 2 + mm(3) + legendLines * (small + mm(1.5));
        heading(Report::tr("Time per register"), total);

        // When bars are cut, the scale leaves 15 % above the longest ordinary one: 10 s gives
        // 11.5, and so a top of 20 s.
        const auto [top, steps] = chartScale(capped ? shortest * 1.15 : longest);
        const QFontMetricsF fm(m_small, &m_writer);
        const double axisW = fm.horizontalAdvance(axisText(top)) + mm(2);
        // The plot starts half a line lower, as the topmost axis text is centred on its gridline
        // and reaches above it.
        const QRectF plot(axisW, m_y + headroom + small / 2, m_width - axisW, plotH);
        if (m_p) {
            m_p->setPen(QPen(QColor(0xdd, 0xdd, 0xdd), mm(0.15)));
            for (int i = 0; i <= steps; ++i) {
                const double y = plot.bottom() - plot.height() * i / steps;
                m_p->drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
                text(m_small, QRectF(0, y - small / 2, axisW - mm(1.5), small), axisText(top * i / steps),
                     Qt::AlignRight | Qt::AlignVCenter);
                // text() leaves a black pen behind, so the grey is set again for the next
                // gridline.
                m_p->setPen(QPen(QColor(0xdd, 0xdd, 0xdd), mm(0.15)));
            }
            const double slot = plot.width() / double(regs.size());
            // How many registers go by from one number to the next, so that the numbers do not run
            // together: if "88" is 40 wide and a slot 25, 64 / 25 rounds up to 3, and every third
            // register is numbered.
            const int every = std::max(1, int(std::ceil(fm.horizontalAdvance(QStringLiteral("88")) * 1.6 / slot)));
            int cut = 0;
            for (std::size_t i = 0; i < regs.size(); ++i) {
                const ReportRegister& r = regs[i];
                const double x = plot.left() + slot * double(i);
                if (r.seconds > 0) {
                    const bool over = r.seconds > top;
                    const double h = plot.height() * std::min(r.seconds / top, 1.0);
                    // The bar takes the middle 70 % of its slot, which leaves a gap between
                    // neighbours.
                    const QRectF bar(x + slot * 0.15, plot.bottom() - h, slot * 0.7, h);
                    swatch(bar, r.result);
                    if (over) {
                        // The break: a white band across the bar's top.
                        const double y = plot.top() + mm(3);
                        QPolygonF band;
                        band << QPointF(bar.left() - mm(0.3), y + mm(0.6)) << QPointF(bar.right() + mm(0.3), y - mm(0.6))
                             << QPointF(bar.right() + mm(0.3), y + mm(0.4)) << QPointF(bar.left() - mm(0.3), y + mm(1.6));
                        m_p->setPen(Qt::NoPen);
                        m_p->setBrush(Qt::white);
                        m_p->drawPolygon(band);
                        m_p->setBrush(Qt::NoBrush);
                        // Its time over it, every other one a line higher so that neighbours do not meet.
                        const double ty = plot.top() - small / 2 - small * double(1 + cut % 2) - mm(0.5);
                        // The box is four slots wide and centred on the bar, as a time is often
                        // wider than one slot.
                        text(m_small, QRectF(x + slot / 2 - slot * 2, ty, slot * 4, small), secondsText(r.seconds),
                             Qt::AlignHCenter | Qt::AlignTop);
                        // Counts cut bars and not registers, so that two cut bars in succession
                        // differ in height even with ordinary ones between them.
                        ++cut;
                    }
                }
                if (i % std::size_t(every) == 0)
                    text(m_small, QRectF(x, plot.bottom() + mm(0.5), slot, small), QString::number(r.number),
                         Qt::AlignHCenter | Qt::AlignTop);
            }
            // Drawn after the bars, so that the base line runs unbroken over their feet.
            m_p->setPen(QPen(QColor(0x33, 0x33, 0x33), mm(0.3)));
            m_p->drawLine(plot.bottomLeft(), plot.bottomRight());
        }
        m_y = plot.bottom() + small + mm(3);
        // The legend: each result's colour and hatching, and its words.
        double x = axisW;
        for (const auto& [k, v] : legend) {
            const double w = sm.height() + mm(1.5) + sm.horizontalAdvance(v.first) + mm(5);
            // The second condition keeps an entry too wide for any line from leaving an empty line
            // before it.
            if (x + w > m_width && x > axisW) {
                x = axisW;
                m_y += small + mm(1.5);
            }
            swatch(QRectF(x, m_y + small * 0.05, small * 0.9, small * 0.9), v.second);
            text(m_small, QRectF(x + sm.height() + mm(1.5) - small * 0.1, m_y, w, small), v.first);
            x += w;
        }
        m_y += small + mm(6);
    }

    QPdfWriter& m_writer;
    // Null in the counting pass.
    QPainter* m_p;
    // Held by reference, so the report has to outlive the Sheet.
    const RunReport& m_report;
    const int m_pages;
    const double m_width;
    const double m_height;
    QFont m_body, m_small, m_bold, m_heading, m_title;
    int m_page = 0;
    // Where the next piece goes, measured from the top of the current page's content.
    double m_y = 0;
};

} // namespace

QString Report::fontFamily()
{
    // The font database names families in the locale's language; the font
    // itself knows its own name in every locale.
    const QString family = QString::fromLatin1(kFontFamily);
    // For a family that is not installed Qt quietly takes another font, which then gives a
    // different name; a match shows that the wanted font is really there.
    if (QRawFont::fromFont(QFont(family)).familyName() == family)
        return family;
    // Labels and texts can be Korean, so the substitute is a font that has Hangul. If there is
    // none, the wanted name is returned and Qt picks the font.
    const QStringList korean = QFontDatabase::families(QFontDatabase::Korean);
    return korean.isEmpty() ? family : korean.first();
}

// Has to be called while the table still shows the run, as the rows are read from it. `retry` says
// that the run was a Retry Failed, and marks the registers it sent accordingly.
RunReport Report::of(const Batch& batch, const RegisterTable& table, const QString& shopFile,
                     const QDateTime& started, const QDateTime& ended, bool retry)
{
    RunReport r;
    r.shopFile = shopFile;
    r.kind = batch.settings().kind;
    if (r.kind != UploadKind::Scan) {
        r.file = batch.settings().file;
        // Without a source the size keeps its default.
        if (const SourceFile* source = batch.source())
            r.size = source->size();
        r.sha256Hex = batch.sha256Hex();
    }
    r.started = started;
    r.ended = ended;
    r.host = QSysInfo::machineHostName();
    // The account whose rights the program is running with, which can differ from the one that
    // logged in.
    r.user = accountName(::geteuid());
    // In the table's order, which is the shop file's: this run's rows, and
    // the rest of the shop as the last run of this file left it.
    std::vector<Result> results;
    for (int row = 0; row < table.rowCount(); ++row) {
        const RegisterTable::Facts f = table.factsAt(row);
        // Held back is tested before `retry`, because a retry is what leaves registers out. A row
        // outside the run is taken only if it shows a settled result of the same kind and the very
        // same file path; a check takes none of those.
        ReportRegister g;
        if (f.inLastRun)
            g.run = f.heldBack ? ReportRegister::Run::HeldBack : retry ? ReportRegister::Run::Retried : ReportRegister::Run::This;
        else if (r.kind != UploadKind::Scan && f.shown && f.result != Result::Pending && f.kind == r.kind && f.file == r.file)
            g.run = ReportRegister::Run::Earlier;
        else
            continue;
        g.number = f.number;
        g.label = f.label;
        g.result = f.result;
        g.reason = f.reason;
        g.error = f.error;
        g.verdict = f.verdict;
        g.tries = f.tries;
        g.holder = f.holder;
        g.bytes = f.bytes;
        // As the table shows it: to the tenth below, and none for a
        // register that was never begun or settled at once.
        if (g.result != Result::NotStarted && g.result != Result::AlreadyCurrent && f.tenthsOfSecond > 0)
            g.seconds = f.tenthsOfSecond / 10.0;
        // Held back and earlier rows are counted too, so the totals agree with the rows of the
        // report's table.
        results.push_back(g.result);
        r.registers.push_back(g);
    }
    r.totals = RegisterTable::countsText(results, r.kind);
    return r;
}

// Exact to the minute: a run that ended at 14:05 gives a name ending in "-1405.pdf", and so does
// another that ended within that minute.
QString Report::defaultFileName(const QDateTime& ended)
{
    return QStringLiteral("qaldren-report-%1.pdf").arg(ended.toString(QStringLiteral("yyyyMMdd-HHmm")));
}

// Returns false with the reason in `error`, which must not be null; on success `error` is left as
// it was.
bool Report::write(const RunReport& report, const QString& path, QString* error)
{
    // Written aside and renamed into place: a failure leaves no half a report.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    QPdfWriter writer(&file);
    // Set before the first Sheet, which takes the page's width and height from the writer when it
    // is made.
    writer.setResolution(kDpi);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15),
                                     QPageLayout::Millimeter));
    writer.setTitle(tr("QALDREN Update Report"));
    writer.setCreator(QStringLiteral("QaldrenUpdate"));
    // The counting pass draws nothing, so the painter can still begin on an untouched writer
    // afterwards.
    const int pages = Sheet(writer, nullptr, report, 0).render();
    QPainter painter;
    if (!painter.begin(&writer)) {
        *error = file.errorString();
        // Drops what was written aside; a report already at `path` stays as it is.
        file.cancelWriting();
        return false;
    }
    // A new Sheet, as the first one's page count and position are used up.
    Sheet(writer, &painter, report, pages).render();
    // Ending the painter writes out the rest of the PDF, so it has to come before the commit.
    painter.end();
    // The rename happens here, and a write that failed earlier, as on a full disk, also shows up
    // here.
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}
