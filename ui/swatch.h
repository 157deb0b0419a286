#pragma once
// The swatches dock: five palettes of 256 colours, a row of five tabs choosing
// the palette shown and a grid of its colours. A click makes a cell's colour
// the active colour (Shift: active and the next one inactive; Alt: inactive);
// Ctrl+click stores the active colour into the cell.
//
// The palettes live in process-wide storage and in five files under the
// program folder, "config/cols00.act" to "config/cols04.act": 256 × red,
// green, blue bytes (768; a longer file's trailer is ignored). They are read
// when the panel is built and written when it is destroyed.
//
// What must hold:
// - a missing file gives a white palette; a file shorter than 768 bytes gives
//   its colours and white for the rest, and counts as loaded;
// - a palette whose file exists but could not be read is not written back
//   unless it was edited since, so an unreadable file is never replaced by a
//   white palette;
// - each save is atomic and its errors stay with that file: a failure is
//   written to the debug output, the other files are still saved, and nothing
//   escapes the destructor.
#include <QImage>
#include <memory>
#include <string>

#include "base/color.h"
#include "base/ptrvector.h"
#include "widgets/widget.h"

inline constexpr int swatch_palette_size = 256;
inline constexpr int swatch_palette_count = 10; // only the first five are shown
inline constexpr int swatch_tab_count = 5;
inline constexpr int swatch_file_bytes = 3 * swatch_palette_size;

// Every entry black at program start.
extern color_entry g_swatch_palettes[swatch_palette_count][swatch_palette_size];

// The file of palette i under the program folder.
QString swatch_file_path(int palette);

class TSwatchControl;
class TSwatchTabs;

class TSwatchTab : public CWidget {
    Q_OBJECT
public:
    TSwatchTab(int palette, TSwatchTabs* row);

    int palette_number() const { return m_number; }
    color_entry* palette() const { return g_swatch_palettes[m_number]; }
    // Reads the palette from the file (see the header's rules).
    void load_palette(const QString& path);
    // Writes the 768 bytes atomically; false (and a debug line) on failure.
    bool save_palette(const QString& path) const;
    // Unless the load failed and nothing was edited since.
    bool may_save() const;
    void make_thumbnail(int columns, int rows);
    const QImage* thumbnail() const { return m_thumbnail.get(); }

    void mouse_down(int x, int y) override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    int m_number;
    TSwatchTabs* m_row;
    std::unique_ptr<QImage> m_thumbnail;
};

class TSwatchTabs : public CWidget {
    Q_OBJECT
public:
    explicit TSwatchTabs(TSwatchControl* control);

    TSwatchTab* add_tab(int palette);
    void select(TSwatchTab* tab);
    virtual void layout_tabs();

    int current() const { return m_current; }
    int tab_count() const { return m_tabs.size(); }
    TSwatchTab* tab(int i) const { return m_tabs[i]; }
    TSwatchControl* control() const { return m_control; }

private:
    zk::ptrvector<TSwatchTab> m_tabs;
    int m_current = 0;
    TSwatchControl* m_control;
};

class TSwatchBody : public CWidget {
    Q_OBJECT
public:
    static constexpr int cell_size = 11;

    explicit TSwatchBody(TSwatchControl* control);

    void set_palette(color_entry* palette);
    color_entry* palette() const { return m_palette; }
    int cell_at(int x, int y) const;
    void mouse_down(int x, int y) override;

    int columns = 16;
    int rows = 16;
    int cell_width = cell_size;
    int cell_height = cell_size;
    int selected = -1;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    color_entry* m_palette = nullptr;
    TSwatchControl* m_control;
};

class TSwatchControl : public CWidget {
    Q_OBJECT
public:
    static constexpr int initial_height = 208;

    TSwatchControl();
    ~TSwatchControl() override;

    virtual void layout();
    void on_resized() override;
    int height_for_width(int width) override;

    TSwatchBody* body() const { return m_body; }
    TSwatchTabs* tabs() const { return m_tabs; }
    // A cell was stored into: the palette's file may be written again.
    void palette_edited(const color_entry* palette);

private:
    TSwatchBody* m_body = nullptr;
    TSwatchTabs* m_tabs = nullptr;
};
