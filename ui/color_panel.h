#pragma once
// The colour dock: the main and sub colour squares with the transparent-colour
// square, the colour wheel and the red, green and blue sliders. All are views of
// the application's colour manager: they read it when they paint or hear of a
// change and change it only through its operations (and the transparent-colour
// command), keeping no colour of their own.
//
// What must hold: building a control writes nothing to the manager (the wheel
// reads the active colour, the sliders start from it), and a control set from
// a notification never writes back, so no notification loops into the manager.
#include "paint/color_mgr.h"
#include "widgets/hsv_ctrl.h"
#include "widgets/slider.h"
#include "widgets/widget.h"

class CFBColorCtrl : public CWidget, public c_color_ui {
    Q_OBJECT
public:
    // The main (index 0) or sub (index 1) colour.
    class CColorCtrl : public CWidget {
    public:
        explicit CColorCtrl(int index, QWidget* parent);
        int index() const { return m_index; }
        void mouse_down(int x, int y) override;

    protected:
        void paintEvent(QPaintEvent* e) override;

    private:
        int m_index;
    };

    // Toggles the transparent colour; outlined in red while it is on.
    class CTpColorCtrl : public CWidget {
    public:
        explicit CTpColorCtrl(QWidget* parent);
        void mouse_down(int x, int y) override;

    protected:
        void paintEvent(QPaintEvent* e) override;
    };

    CFBColorCtrl();

    void color_changed(color_entry colour, int index) override;
    void active_changed(color_entry colour, int index) override;
    void transparent_changed() override;

    CColorCtrl* square(int index) const { return index == 0 ? m_main : index == 1 ? m_sub : nullptr; }
    CTpColorCtrl* transparent_square() const { return m_tp; }

private:
    CColorCtrl* m_main = nullptr;
    CColorCtrl* m_sub = nullptr;
    CTpColorCtrl* m_tp = nullptr;
};

// The wheel shows and edits the manager's active colour.
class c_zk_hsv_ctrl : public c_hsv_ctrl, public c_color_ui {
    Q_OBJECT
public:
    c_zk_hsv_ctrl();

    hsv get_hsv() override;
    void set_hsv(hsv color) override;
    void color_changed(color_entry colour, int index) override;
};

// One channel (0 red, 1 green, 2 blue) of the active colour, 0 to 255.
class CRGBSlider : public CSlider, public c_color_ui {
    Q_OBJECT
public:
    static constexpr int default_dim = 100;

    explicit CRGBSlider(int channel);
    int channel() const { return m_channel; }
    void on_value_changed() override;
    void color_changed(color_entry colour, int index) override;

private:
    void show_active();
    int m_channel;
    int m_dim = default_dim;
};

class CRSlider : public CRGBSlider {
    Q_OBJECT
public:
    CRSlider() : CRGBSlider(0) {}
};

class CGSlider : public CRGBSlider {
    Q_OBJECT
public:
    CGSlider() : CRGBSlider(1) {}
};

class CBSlider : public CRGBSlider {
    Q_OBJECT
public:
    CBSlider() : CRGBSlider(2) {}
};
