#pragma once
// The pressure-curve editor and the tip and texture pickers of the brush docks.
// They follow the contract of the parameter controls (brush_ctrls.h): bound to
// parameter ids, showing the brush in use, writing through the application
// model's notifying setters, never writing while they are set from the model.
//
// The curve editor remembers the text it last loaded or wrote, so the
// notification of its own write (one per mouse move of a drag) does not reload
// the points under the user's hand.
//
// A tip or texture is two string parameters, the file name and the folder
// ("/" for a file directly in the tips or textures folder). The pickers list the
// brush manager's entries as they were when the picker was built; the entries
// belong to the brush manager, which lives as long as the application model.
#include <QAbstractListModel>
#include <QComboBox>
#include <string>
#include <vector>

#include "app/app_ui.h"
#include "paint/brush_mgr.h"
#include "widgets/spline_ctrl.h"

class CBrushSplineCtrl : public CSplineCtrl, public c_brush_ui {
    Q_OBJECT
public:
    explicit CBrushSplineCtrl(int param_id);

    int param_id() const { return m_id; }
    const QString& last_curve_text() const { return m_last; }
    void on_brush_changed(c_brush_param* now, c_brush_param* before) override;
    void on_param_changed(c_brush_param* brush, int param_id) override;
    void on_curve_changed() override;

private:
    void load();
    int m_id;
    QString m_last;
};

// The file and folder names of tip or texture entries, for the pickers.
class bitmap_names_model : public QAbstractListModel {
public:
    virtual const std::string& file_of(int row) const = 0;
    virtual const std::string& folder_of(int row) const = 0;
};

// A list of tip or texture entries (not owned), shown by file name only.
template <class Entry>
class bitmap_entry_model : public bitmap_names_model {
public:
    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(entries.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        const int row = index.row();
        if ((role != Qt::DisplayRole && role != Qt::EditRole) || row < 0 || row >= int(entries.size()))
            return QVariant();
        return QString::fromStdString(entries[size_t(row)]->name);
    }
    const std::string& file_of(int row) const override { return entries[size_t(row)]->name; }
    const std::string& folder_of(int row) const override { return entries[size_t(row)]->folder; }
    std::vector<Entry*> entries;
};

class BrushBitmapModel : public bitmap_entry_model<c_brush_bitmap_source> {
public:
    BrushBitmapModel();
};

class TextureBitmapModel : public bitmap_entry_model<c_texture_bitmap> {
public:
    TextureBitmapModel();
};

// A drop-down list over entries that a file and a folder parameter name.
class CBitmapPicker : public QComboBox, public c_brush_ui {
    Q_OBJECT
public:
    void on_brush_changed(c_brush_param* now, c_brush_param* before) override;
    void on_param_changed(c_brush_param* brush, int param_id) override;

    // The first entry whose file and folder equal these, -1 for none; an empty
    // folder is the tips or textures folder itself.
    int find_entry(const std::string& file, const std::string& folder) const;

public slots:
    void current_index_changed(int index);

protected:
    CBitmapPicker(int file_id, int folder_id);
    void init(bitmap_names_model* names);

private:
    void show_brush();
    bitmap_names_model* m_names = nullptr;
    int m_file_id;
    int m_folder_id;
};

class CBrushBitmapCtrl : public CBitmapPicker {
    Q_OBJECT
public:
    CBrushBitmapCtrl();

private:
    BrushBitmapModel m_model;
};

class CTextureBitmapCtrl : public CBitmapPicker {
    Q_OBJECT
public:
    CTextureBitmapCtrl();

private:
    TextureBitmapModel m_model;
};
