#pragma once
// CSlider: the flat numeric slider of the panels. A filled bar shows the value, the
// label sits at the left and the number at the right. Pressing and dragging sets
// the value (eight times finer while Shift is held); holding the button and typing
// digits enters a number. The number shown is display_max * value / maximum, so a
// 0..255 slider with display maximum 100 shows percent.
//
// Shift is read from the modifiers of the mouse event being handled. Disabled
// while the button is held, the slider lets the keyboard go and forgets the typed
// digits: nothing it no longer hears may hold the keyboard.
#include <QString>

#include "base/types.h"
#include "widgets/widget.h"

class CSlider : public CWidget {
    Q_OBJECT
public:
    CSlider();

    virtual void set_from_point(double x, double y);
    // The hook of subclasses, called after every change made by the user.
    virtual void on_value_changed() {}
    // Clamps, stores, notifies and repaints.
    virtual void set_value_clamped(double v);

    // Stores both, clamps the value into the new range; no notification.
    void set_range(double minimum, double maximum);
    // Shows a value changed elsewhere: stored unclamped (the bar stays within the
    // control whatever it is), no notification.
    void set_value(double v);
    double value() const { return m_value; }
    double minimum() const { return m_min; }
    double maximum() const { return m_max; }
    void set_display_max(double m)
    {
        m_display_max = m;
        update();
    }
    double display_max() const { return m_display_max; }
    void set_label(const QString& label)
    {
        m_label = label;
        update();
    }
    const QString& label() const { return m_label; }
    void set_bar_color(rgb24 c)
    {
        m_bar = c;
        update();
    }
    rgb24 bar_color() const { return m_bar; }
    const QString& typed_text() const { return m_typed; }

    double value_from_x(double x) const;
    // The number as shown: one decimal digit when the flag is set and that digit is
    // not 0; further digits are cut, not rounded.
    static QString value_text(double shown, int one_decimal);

    void mouse_down(int x, int y) override;
    void mouse_drag(int x, int y) override;
    void mouse_up(int x, int y) override;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void changeEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void apply_typed();
    bool shift_down() const { return m_shift; }

    double m_value = 20;
    double m_min = 0;
    double m_max = 100;
    double m_display_max = 100;
    bool m_fine = false;
    int m_anchor = 0;
    int m_one_decimal = 1;
    rgb24 m_bar{180, 180, 255};
    QString m_label;
    QString m_typed;
    bool m_shift = false;
};
