// Controls of a dialog, and the member objects that the program binds to
// them. A member exists before and after its window: until it is bound it
// holds no widget, and its operations then do nothing.
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <string>

class QPushButton;

namespace platform {

class Control {
public:
    Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    virtual ~Control() = default;

    void SetWindowText(const std::string& text);
    std::string GetWindowText() const;
    void SetFocus();
    QWidget* widget() const { return m_widget; }

    virtual void attach(QWidget* w) { m_widget = w; }
    void detach() { attach(nullptr); }
    bool attached() const { return m_widget != nullptr; }

protected:
    QPointer<QWidget> m_widget;
};

class Button : public Control {
};

namespace widgets {
class ProgressWidget;
}

class ProgressBar : public Control {
public:
    void attach(QWidget* w) override;
    // Both bounds travel as 16-bit values: only their low 16 bits count.
    void SetRange(int lower, int upper);
    // A position outside the range shows as the nearer end.
    void SetPos(int position);
    int GetPos() const { return m_pos; }
    int upper() const { return m_upper; }

private:
    void show();
    QPointer<widgets::ProgressWidget> m_bar;   // set on attach: SetPos runs once per block
    int m_lower = 0;
    int m_upper = 100;
    int m_pos = 0;
};

// The widgets behind the controls.
namespace widgets {

// A push button whose text wraps onto several lines, with an optional sunken edge.
QPushButton* makePushButton(const QString& text, bool multiline, bool sunkenEdge, QWidget* parent);

// A horizontal bar drawn in whole blocks. It repaints at once when the
// number of blocks shown changes, so it advances even while the program is
// busy streaming, and never more often than that.
class ProgressWidget : public QWidget {
public:
    explicit ProgressWidget(QWidget* parent) : QWidget(parent) {}
    void setState(int lower, int upper, int pos);
    int filledWidth() const;   // the part of the inner width the position stands for
    int shownBlocks() const;
    int totalBlocks() const;
    int repaints() const { return m_repaints; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int innerWidth() const;
    int blockPitch() const;
    int m_lower = 0, m_upper = 100, m_pos = 0;
    int m_shown = 0;
    int m_repaints = 0;
};

} // namespace widgets
} // namespace platform
