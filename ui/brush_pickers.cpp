/*
 * Builds the pressure-curve editor and the tip and texture pickers. The curve editor stores the
 * text it last loaded or wrote in m_last and skips reloads of equal text. A picker pairs a file
 * parameter with a folder parameter, looks up the matching row of its names model, and writes both
 * parameters when the user picks a row. The entry models copy the brush manager's entry pointers
 * once, at construction.
 */
#include "ui/brush_pickers.h"

#include <QSignalBlocker>

#include "paint/app_services.h"
#include "paint/brush_param.h"
#include "ui/brush_ctrls.h"

namespace {

// The folder that an empty folder parameter stands for when entries are compared.
const char* const root_folder = "/";

} // namespace

// ---------------------------------------------------------------- curve editor

CBrushSplineCtrl::CBrushSplineCtrl(int param_id) : m_id(param_id)
{
    set_title(brush_param_display_name(m_id).toStdString());
    load();
}

void CBrushSplineCtrl::load()
{
    const QString text = app_get_brush_param_text(m_id);
    // Equal text means this editor just wrote it, or has already loaded it, so the points under
    // the user's hand are left alone.
    if (text == m_last)
        return;
    set_curve_text(text.toStdString());
    m_last = text;
}

void CBrushSplineCtrl::on_brush_changed(c_brush_param*, c_brush_param*) { load(); }

void CBrushSplineCtrl::on_param_changed(c_brush_param*, int param_id)
{
    if (param_id == all_brush_params || param_id == m_id)
        load();
}

void CBrushSplineCtrl::on_curve_changed()
{
    // With no current curve nothing is written and m_last stays as it was.
    if (!current_curve())
        return;
    // m_last is set before the write, so the notification that the write triggers reaches load
    // with equal text and returns.
    m_last = QString::fromStdString(curve_text());
    app_set_brush_param_text(m_id, m_last);
}

// ---------------------------------------------------------------- entry models

BrushBitmapModel::BrushBitmapModel()
{
    // Without a brush manager the model stays empty; the pointers refer to entries the manager
    // keeps.
    if (const c_brush_mgr* mgr = app_brush_mgr())
        for (const auto& s : mgr->sources())
            entries.push_back(s.get());
}

TextureBitmapModel::TextureBitmapModel()
{
    if (const c_brush_mgr* mgr = app_brush_mgr())
        for (const auto& t : mgr->textures())
            entries.push_back(t.get());
}

// ---------------------------------------------------------------- pickers

CBitmapPicker::CBitmapPicker(int file_id, int folder_id) : m_file_id(file_id), m_folder_id(folder_id) {}

void CBitmapPicker::init(bitmap_names_model* names)
{
    m_names = names;
    {
        // Blocked so that installing the model cannot write the first entry into the brush.
        const QSignalBlocker quiet(this);
        setModel(names);
    }
    resize(brush_ctrl_width, brush_ctrl_height);
    show_brush();
    setToolTip(brush_param_display_name(m_file_id));
    connect(this, &QComboBox::currentIndexChanged, this, &CBitmapPicker::current_index_changed);
}

int CBitmapPicker::find_entry(const std::string& file, const std::string& folder) const
{
    // An empty folder parameter matches entries whose folder is "/".
    const std::string& dir = folder.empty() ? std::string(root_folder) : folder;
    // No model means zero rows, so the result is -1.
    const int n = m_names ? m_names->rowCount() : 0;
    for (int i = 0; i < n; ++i)
        if (m_names->file_of(i) == file && m_names->folder_of(i) == dir)
            return i;
    return -1;
}

void CBitmapPicker::show_brush()
{
    // Both names are read from the application model; the pointers handed to the callbacks are not
    // used.
    const int i = find_entry(app_get_brush_param_text(m_file_id).toStdString(),
                             app_get_brush_param_text(m_folder_id).toStdString());
    const QSignalBlocker quiet(this);
    setCurrentIndex(i);
}

void CBitmapPicker::on_brush_changed(c_brush_param*, c_brush_param*) { show_brush(); }

void CBitmapPicker::on_param_changed(c_brush_param*, int param_id)
{
    if (param_id == all_brush_params || param_id == m_file_id || param_id == m_folder_id)
        show_brush();
}

void CBitmapPicker::current_index_changed(int index)
{
    if (!m_names || index < 0 || index >= m_names->rowCount())
        return;
    // Copies: the first write refreshes this list, which may move its index.
    const QString file = QString::fromStdString(m_names->file_of(index));
    const QString folder = QString::fromStdString(m_names->folder_of(index));
    // After this write, show_brush looks up the new file with the old folder and may briefly show
    // no entry; the next write's notification shows the final pair.
    app_set_brush_param_text(m_file_id, file);
    app_set_brush_param_text(m_folder_id, folder);
}

// The base is built before m_model, but the constructor body runs after both, so the address
// handed to init refers to a constructed model.
CBrushBitmapCtrl::CBrushBitmapCtrl() : CBitmapPicker(bp_brush_bitmap, bp_brush_bitmap_dir) { init(&m_model); }

CTextureBitmapCtrl::CTextureBitmapCtrl() : CBitmapPicker(bp_texture_bitmap, bp_texture_dir) { init(&m_model); }
