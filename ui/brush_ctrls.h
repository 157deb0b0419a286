#pragma once
// The brush parameter controls of the brush docks: a check box for a bool
// parameter, a slider for a numeric one and drop-down lists for the blend mode,
// the rotation mode and the texture effect. Each is bound to one parameter id
// at construction, shows that parameter of the brush in use and writes the
// user's changes through the application model's notifying setters; the model
// then tells every control (the writer included) which id changed, 999 for all.
//
// A control keeps no copy of the brush. What must hold: setting a control from
// the model never writes back. The check box and the lists block their change
// signals while they are set, and the slider's quiet setter never calls its
// change hook, so a refresh cannot echo a value into another brush block (the
// temporary eraser's, say) or reach a picture.
#include <QCheckBox>
#include <QComboBox>
#include <QStringList>
#include <QStringListModel>

#include "app/app_ui.h"
#include "widgets/slider.h"

// The id of the notification that stands for every parameter.
inline constexpr int all_brush_params = 999;

// Size of the one-line controls of the brush docks.
inline constexpr int brush_ctrl_width = 200;
inline constexpr int brush_ctrl_height = 20;

class CBrushCheckBox : public QCheckBox, public c_brush_ui {
    Q_OBJECT
public:
    explicit CBrushCheckBox(int param_id);

    int param_id() const { return m_id; }
    void on_brush_changed(c_brush_param* now, c_brush_param* before) override;
    void on_param_changed(c_brush_param* brush, int param_id) override;

public slots:
    void state_changed(int state);

private:
    void show_brush(const c_brush_param* brush);
    int m_id;
};

// A drop-down list bound to one parameter. The subclasses say which entry a
// brush shows and what picking an entry writes; an index of -1 writes nothing.
class CBrushListCtrl : public QComboBox, public c_brush_ui {
    Q_OBJECT
public:
    int param_id() const { return m_id; }
    void on_brush_changed(c_brush_param* now, c_brush_param* before) override;
    void on_param_changed(c_brush_param* brush, int param_id) override;

public slots:
    void current_index_changed(int index);

protected:
    explicit CBrushListCtrl(int param_id);
    // Sets the entries, shows the brush in use, then connects the change signal.
    void init(const QStringList& entries);
    const QStringList& entries() const { return m_entries; }
    // The entry of the brush's value, -1 for none (also for no brush).
    virtual int entry_of(const c_brush_param* brush) const = 0;
    virtual void write_entry(int index) = 0;

private:
    void show_brush(const c_brush_param* brush);
    QStringList m_entries;
    QStringListModel m_model;
    int m_id;
};

// A list whose entry index is the value of an integer parameter.
class CBrushComboBox : public CBrushListCtrl {
    Q_OBJECT
public:
    explicit CBrushComboBox(int param_id) : CBrushListCtrl(param_id) {}

protected:
    int entry_of(const c_brush_param* brush) const override;
    void write_entry(int index) override;
};

class CBrushRotModeCtrl : public CBrushComboBox {
    Q_OBJECT
public:
    CBrushRotModeCtrl();
};

class CBrushTextureEffectCtrl : public CBrushComboBox {
    Q_OBJECT
public:
    CBrushTextureEffectCtrl();
};

// A list whose entry text is the value of a string parameter (compared whole
// and case-sensitively).
class CBrushComboBoxS : public CBrushListCtrl {
    Q_OBJECT
public:
    explicit CBrushComboBoxS(int param_id) : CBrushListCtrl(param_id) {}

protected:
    int entry_of(const c_brush_param* brush) const override;
    void write_entry(int index) override;
};

// The fifteen blend modes, in the language of the texts shown; the entry text
// is what the brush stores.
class CBrushBlendModeCtrl : public CBrushComboBoxS {
    Q_OBJECT
public:
    CBrushBlendModeCtrl();
    static QStringList mode_names(bool japanese);
};

class CBrushSlider : public CSlider, public c_brush_ui {
    Q_OBJECT
public:
    explicit CBrushSlider(int param_id);

    int param_id() const { return m_id; }
    void on_value_changed() override;
    void on_brush_changed(c_brush_param* now, c_brush_param* before) override;
    void on_param_changed(c_brush_param* brush, int param_id) override;

private:
    int m_id;
};
