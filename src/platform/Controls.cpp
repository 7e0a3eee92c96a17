/*
 * Gives controls one text interface over several Qt widgets, and draws a push button and a
 * progress bar made of blocks. ProgressBar keeps the range and position and passes them to
 * ProgressWidget, which turns them into a filled width, then into a number of blocks, and asks for
 * a repaint only when that number changes.
 */
#include "Controls.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>
#include <qdrawutil.h>

#include <algorithm>

namespace platform {

void Control::SetWindowText(const std::string& text)
{
    const QString t = QString::fromStdString(text);
    if (auto* b = qobject_cast<QAbstractButton*>(m_widget))
        b->setText(t);
    else if (auto* e = qobject_cast<QLineEdit*>(m_widget))
        e->setText(t);
    else if (auto* l = qobject_cast<QLabel*>(m_widget))
        l->setText(t);
    else if (m_widget)
        m_widget->setWindowTitle(t);
    if (m_widget)
        m_widget->repaint();   // shown at once, as the caller expects
}

// Tries the types in SetWindowText()'s order, so text is read from where it was put; without a
// widget it is empty.
std::string Control::GetWindowText() const
{
    if (auto* b = qobject_cast<QAbstractButton*>(m_widget))
        return b->text().toStdString();
    if (auto* e = qobject_cast<QLineEdit*>(m_widget))
        return e->text().toStdString();
    if (auto* l = qobject_cast<QLabel*>(m_widget))
        return l->text().toStdString();
    return m_widget ? m_widget->windowTitle().toStdString() : std::string();
}

void Control::SetFocus()
{
    if (m_widget)
        m_widget->setFocus(Qt::OtherFocusReason);
}

void ProgressBar::attach(QWidget* w)
{
    Control::attach(w);
    // Null for another kind of widget: SetRange() and SetPos() then only store their values.
    m_bar = dynamic_cast<widgets::ProgressWidget*>(w);
}

void ProgressBar::SetRange(int lower, int upper)
{
    // The limits keep their low 16 bits: 70000 becomes 4464 and -1 becomes 65535. The position is
    // not cut this way.
    m_lower = lower & 0xFFFF;
    m_upper = upper & 0xFFFF;
    show();
}

void ProgressBar::SetPos(int position)
{
    m_pos = position;
    show();
}

void ProgressBar::show()
{
    if (m_bar)
        m_bar->setState(m_lower, m_upper, m_pos);
}

namespace widgets {

namespace {

class PushButton : public QPushButton {
public:
    PushButton(const QString& text, bool multiline, bool sunken, QWidget* parent)
        : QPushButton(text, parent), m_multiline(multiline), m_sunken(sunken) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QRect r = rect();
        if (m_sunken) {
            qDrawWinPanel(&p, r, palette(), true);
            r.adjust(2, 2, -2, -2);
        }
        QStyleOptionButton opt;
        initStyleOption(&opt);
        opt.rect = r;
        // Emptied so that the style draws the button without its text, which is drawn below, where
        // it can wrap.
        opt.text.clear();
        style()->drawControl(QStyle::CE_PushButton, &opt, &p, this);
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        const int flags = Qt::AlignCenter | (m_multiline ? Qt::TextWordWrap : Qt::TextSingleLine) | Qt::TextShowMnemonic;
        p.drawText(r.adjusted(3, 2, -3, -2), flags, text());
    }

private:
    bool m_multiline;
    bool m_sunken;
};

} // namespace

QPushButton* makePushButton(const QString& text, bool multiline, bool sunkenEdge, QWidget* parent)
{
    return new PushButton(text, multiline, sunkenEdge, parent);
}

int ProgressWidget::innerWidth() const
{
    return std::max(width() - 4, 0);
}

// At height 20 the pitch is 16 * 2 / 3 + 2 = 12. It is never below 4, so dividing by it is always
// possible.
int ProgressWidget::blockPitch() const
{
    // Blocks about two thirds as wide as the bar is high, two pixels apart.
    return std::max((height() - 4) * 2 / 3, 2) + 2;
}

int ProgressWidget::filledWidth() const
{
    const int inner = innerWidth();
    if (m_upper <= m_lower)   // an empty range: full once the position has moved past it
        return m_pos > m_upper ? inner : 0;
    // clamp needs the lower limit not above the upper, which the return above ensures; long long
    // keeps the product below from overflowing. Position 50 in 0 to 200 over 96 pixels fills 24.
    const long long p = std::clamp(m_pos, m_lower, m_upper) - m_lower;
    return int(p * inner / (m_upper - m_lower));
}

int ProgressWidget::totalBlocks() const
{
    // Rounded up: 100 pixels at a pitch of 12 hold 9 blocks, the last one narrower.
    return (innerWidth() + blockPitch() - 1) / blockPitch();
}

int ProgressWidget::shownBlocks() const
{
    const int fill = filledWidth();
    // A partial fill rounds down: 99 of those 100 pixels show 8 blocks, and the ninth appears only
    // when the bar is full.
    return fill >= innerWidth() ? totalBlocks() : fill / blockPitch();
}

void ProgressWidget::setState(int lower, int upper, int pos)
{
    m_lower = lower;
    m_upper = upper;
    m_pos = pos;
    const int shown = shownBlocks();
    if (shown != m_shown) {
        m_shown = shown;
        ++m_repaints;
        repaint();
    }
}

void ProgressWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, palette().color(QPalette::Base));
    qDrawShadePanel(&p, r, palette(), true, 1);
    const int pitch = blockPitch();
    const int right = r.left() + 2 + innerWidth();
    const QColor c = palette().color(QPalette::Highlight);
    // The last block is cut at the inner edge: in the same bar it starts at 96 and is 4 pixels
    // wide instead of 10.
    for (int i = 0, x = r.left() + 2; i < m_shown; ++i, x += pitch)
        p.fillRect(QRect(x, r.top() + 2, std::min(pitch - 2, right - x), r.height() - 4), c);
}

} // namespace widgets
} // namespace platform
