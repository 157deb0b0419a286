/*
 * Shows the swatch palettes as a row of thumbnail tabs above a grid of colour cells. The control
 * makes swatch_tab_count tabs; tab i loads palette i from its file into g_swatch_palettes. The
 * control then points the body at the first palette. Selecting a tab points the body at that tab's
 * palette, and clicking a cell reads colours into the colour manager or stores the active colour.
 * Layout derives the columns from the width and the rows from the entry count, sizes every
 * thumbnail from the same numbers, then places the body under the tabs. On destruction, each
 * palette allowed to be saved is written back as raw RGB triples.
 */
#include "ui/swatch.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <algorithm>

#include "app/app.h"
#include "base/save_device.h"
#include "framework/control.h"
#include "paint/color_mgr.h"
#include "paint/app_services.h"
#include "platform/app_dir.h"

// The one store of palette colours. Tabs, body and palette_edited all refer to these arrays by
// pointer.
color_entry g_swatch_palettes[swatch_palette_count][swatch_palette_size];

namespace {

// Per palette: its file existed but could not be read; a cell was stored since.
bool g_load_failed[swatch_palette_count];
// Set only by palette_edited and cleared on load. Together with g_load_failed it decides whether a
// palette may be written back.
bool g_edited[swatch_palette_count];

constexpr int tab_margin = 6;
const QColor grid_color(160, 160, 160);
const QColor frame_dark(20, 20, 20);
const QColor frame_light(240, 240, 240);

color_entry white_entry()
{
    color_entry e;
    e.rgb = rgb24(255, 255, 255);
    // The HSV value is computed with the RGB, so every entry carries both.
    e.hsv_value = zk::rgb_to_hsv(255, 255, 255);
    return e;
}

QColor entry_color(const color_entry& e) { return QColor(e.rgb.r, e.rgb.g, e.rgb.b); }

// Columns for a width and the rows that hold 256 entries.
int columns_for(int width) { return std::max(1, width / TSwatchBody::cell_size); }

// Ceiling division, so the last row may be partly empty. Example: 256 entries in 10 columns give
// (10 + 255) / 10 = 26 rows.
int rows_for(int columns) { return (columns + swatch_palette_size - 1) / columns; }

void draw_frame(QPainter& p, int x, int y, int w, int h, const QColor& top_left, const QColor& bottom_right)
{
    p.setPen(top_left);
    // The top and left edges take the first colour and the others the second, so swapping the
    // colours turns a raised frame into a sunken one.
    p.drawLine(x, y, x + w - 1, y);
    p.drawLine(x, y, x, y + h - 1);
    p.setPen(bottom_right);
    p.drawLine(x + w - 1, y, x + w - 1, y + h - 1);
    p.drawLine(x, y + h - 1, x + w - 1, y + h - 1);
}

} // namespace

QString swatch_file_path(int palette)
{
    // The number is not padded: palette 2 gives "cols02.act" and palette 12 gives "cols012.act".
    return app_dir_path() + QStringLiteral("/config/cols0") + QString::number(palette) + QStringLiteral(".act");
}

// ---------------------------------------------------------------- tab

TSwatchTab::TSwatchTab(int palette, TSwatchTabs* row) : m_number(palette), m_row(row)
{
    // The tab is a child of the tab row, so it is deleted with the row. layout_tabs later replaces
    // this 22 by 22 size.
    setParent(row);
    resize(22, 22);
}

void TSwatchTab::load_palette(const QString& path)
{
    color_entry* pal = palette();
    // Flags are cleared and every entry set to white first, so a reload starts fresh and a missing
    // or short file leaves the remaining cells white.
    g_load_failed[m_number] = false;
    g_edited[m_number] = false;
    std::fill(pal, pal + swatch_palette_size, white_entry());
    // A missing file is not a failure: the palette stays white and may still be saved.
    if (!QFileInfo::exists(path))
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        g_load_failed[m_number] = true;
        qDebug().noquote() << "swatch load error:" << path;
        return;
    }
    // At most swatch_file_bytes are read; anything after that is ignored.
    const QByteArray bytes = file.read(swatch_file_bytes);
    // An empty result with no error is an empty file, which loads as all white.
    if (bytes.isEmpty() && file.error() != QFileDevice::NoError) {
        g_load_failed[m_number] = true;
        qDebug().noquote() << "swatch load error:" << path;
        return;
    }
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.constData());
    // Only whole triples are read. A 10-byte file fills entries 0 to 2, since 3*2+2 = 8 < 10 but
    // 3*3+2 = 11 is not.
    for (int i = 0; 3 * i + 2 < bytes.size(); ++i) {
        pal[i].rgb = rgb24(b[3 * i], b[3 * i + 1], b[3 * i + 2]);
        pal[i].hsv_value = zk::rgb_to_hsv(pal[i].rgb.r, pal[i].rgb.g, pal[i].rgb.b);
    }
}

// Saving is refused only when the file existed, could not be read, and no cell has been stored
// since. This keeps an unread file from being overwritten with white.
bool TSwatchTab::may_save() const { return !g_load_failed[m_number] || g_edited[m_number]; }

bool TSwatchTab::save_palette(const QString& path) const
{
    // Three bytes per entry. Every entry is written, whatever the loaded file held.
    char bytes[swatch_file_bytes];
    const color_entry* pal = palette();
    for (int i = 0; i < swatch_palette_size; ++i) {
        bytes[3 * i] = char(pal[i].rgb.r);
        bytes[3 * i + 1] = char(pal[i].rgb.g);
        bytes[3 * i + 2] = char(pal[i].rgb.b);
    }
    QString why;
    if (zk::save_data_stream(
            path, [&](QDataStream& out) { out.writeRawData(bytes, swatch_file_bytes); }, why))
        return true;
    qDebug().noquote() << "swatch save error:" << path << why;
    return false;
}

void TSwatchTab::make_thumbnail(int columns, int rows)
{
    // One pixel per entry, in the body's columns and rows. It is remade at each layout.
    m_thumbnail = std::make_unique<QImage>(columns, rows, QImage::Format_RGB888);
}

void TSwatchTab::mouse_down(int, int) { m_row->select(this); }

void TSwatchTab::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::lightGray);
    // Before the first layout there is no thumbnail, so the tab shows only grey.
    if (!m_thumbnail)
        return;
    const int columns = m_thumbnail->width();
    const color_entry* pal = palette();
    const QColor grey(Qt::lightGray);
    // The pixels are refilled from the palette at each paint, so stored cells show at once.
    // Positions past the entries are grey.
    for (int r = 0; r < m_thumbnail->height(); ++r)
        for (int c = 0; c < columns; ++c) {
            const int k = r * columns + c;
            m_thumbnail->setPixelColor(c, r, k < swatch_palette_size ? entry_color(pal[k]) : grey);
        }
    // The tab whose palette the body shows is drawn at offset 4 with a sunken frame; the others
    // are drawn at 2 with a raised frame.
    const bool shown = m_row->control()->body()->palette() == pal;
    const int at = shown ? 4 : 2;
    p.drawImage(at, at, *m_thumbnail);
    const int w = m_thumbnail->width() + 2, h = m_thumbnail->height() + 2;
    if (shown)
        draw_frame(p, at - 1, at - 1, w, h, frame_dark, frame_light);
    else
        draw_frame(p, at - 1, at - 1, w, h, frame_light, frame_dark);
}

// ---------------------------------------------------------------- tab row

TSwatchTabs::TSwatchTabs(TSwatchControl* control) : m_control(control) { setParent(control); }

TSwatchTab* TSwatchTabs::add_tab(int palette)
{
    // The list keeps the tabs in the order they were added, and that order is what select uses to
    // index them.
    auto* tab = new TSwatchTab(palette, this);
    m_tabs.push_back(tab);
    return tab;
}

void TSwatchTabs::select(TSwatchTab* tab)
{
    const int index = m_tabs.index_of(tab);
    // A tab not in the row gives -1. Both that and the current tab leave everything as it is.
    if (index < 0 || index == m_current)
        return;
    m_control->body()->set_palette(tab->palette());
    // The old and the new tab are both repainted so their frames swap. m_current changes only
    // afterwards, because it still has to name the old tab here.
    m_tabs[m_current]->update();
    tab->update();
    m_current = index;
}

void TSwatchTabs::layout_tabs()
{
    const int columns = m_control->body()->columns;
    const int rows = m_control->body()->rows;
    for (int i = 0; i < m_tabs.size(); ++i) {
        // Each tab is one thumbnail plus tab_margin wide. The row is sized for swatch_tab_count
        // such slots.
        m_tabs[i]->setGeometry(i * (columns + tab_margin), 0, columns + tab_margin, rows + tab_margin);
        m_tabs[i]->make_thumbnail(columns, rows);
    }
    setGeometry(x(), y(), swatch_tab_count * (columns + tab_margin), rows + tab_margin);
}

// ---------------------------------------------------------------- body

TSwatchBody::TSwatchBody(TSwatchControl* control) : m_control(control) { setParent(control); }

void TSwatchBody::set_palette(color_entry* palette)
{
    m_palette = palette;
    update();
}

int TSwatchBody::cell_at(int x, int y) const
{
    // A zero-size body maps to cell 0. Otherwise the clicks are scaled to the grid. Example: width
    // 200, 10 columns, x 55 gives 55*10/200 = 2.
    const int column = width() > 0 ? std::clamp(x * columns / width(), 0, columns - 1) : 0;
    const int row = height() > 0 ? std::clamp(y * rows / height(), 0, rows - 1) : 0;
    // A click in an empty cell of the partly filled last row maps to the last entry.
    return std::clamp(row * columns + column, 0, swatch_palette_size - 1);
}

void TSwatchBody::mouse_down(int x, int y)
{
    const int i = cell_at(x, y);
    // The selection moves even when there is no palette or colour manager.
    selected = i;
    c_color_mgr* mgr = app_color_mgr();
    if (m_palette && mgr) {
        const zk::key_state& keys = zk::held_keys();
        if (keys.ctrl) {
            // Ctrl stores the active colour into the cell and marks the palette edited. Shift
            // takes the active colour from the cell and the inactive colour from the next one. Alt
            // sets only the inactive colour. A plain click sets only the active colour.
            m_palette[i] = mgr->active_entry();
            m_control->palette_edited(m_palette);
        } else if (keys.matches("shift")) {
            mgr->set_active_entry(m_palette[i]);
            // On the last cell the next cell is the cell itself.
            mgr->set_inactive_entry(m_palette[std::min(i + 1, swatch_palette_size - 1)]);
        } else if (keys.matches("alt")) {
            mgr->set_inactive_entry(m_palette[i]);
        } else {
            mgr->set_active_entry(m_palette[i]);
        }
    }
    update();
}

void TSwatchBody::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const int k = r * columns + c;
            // Cells past the entries, or every cell while there is no palette, are drawn grey.
            const QColor fill =
                k < swatch_palette_size && m_palette ? entry_color(m_palette[k]) : QColor(Qt::lightGray);
            p.fillRect(c * cell_width, r * cell_height, cell_width, cell_height, fill);
        }
    p.setPen(grid_color);
    // Lines run to rows and columns inclusive, so the closing edge is drawn too. That is why the
    // body is one pixel larger than its cells.
    for (int r = 0; r <= rows; ++r)
        p.drawLine(0, r * cell_height, width(), r * cell_height);
    for (int c = 0; c <= columns; ++c)
        p.drawLine(c * cell_width, 0, c * cell_width, height());
    // cell_at clamps to the last entry, so a selection always lies inside the drawn cells.
    if (selected >= 0 && selected < rows * columns) {
        p.setPen(QColor(255, 0, 0));
        p.setBrush(Qt::NoBrush);
        p.drawRect((selected % columns) * cell_width, (selected / columns) * cell_height, cell_width, cell_height);
    }
}

// ---------------------------------------------------------------- control

TSwatchControl::TSwatchControl()
{
    // This height stands until layout sets the real one.
    setGeometry(x(), y(), width(), initial_height);
    m_tabs = new TSwatchTabs(this);
    for (int i = 0; i < swatch_tab_count; ++i)
        m_tabs->add_tab(i)->load_palette(swatch_file_path(i));
    m_body = new TSwatchBody(this);
    m_body->set_palette(m_tabs->tab(0)->palette());
    // layout needs the body, so it runs last.
    layout();
}

TSwatchControl::~TSwatchControl()
{
    for (int i = 0; i < m_tabs->tab_count(); ++i) {
        const TSwatchTab* tab = m_tabs->tab(i);
        // A palette whose file could not be read and has not been edited since is left as it was
        // on disk.
        if (!tab->may_save())
            continue;
        // Catching here keeps a failure on one palette from leaving the destructor, which would
        // end the program, and lets the remaining palettes still be saved.
        try {
            const QString path = swatch_file_path(tab->palette_number());
            // Creates the config folder when it is missing, before writing.
            if (!QDir().mkpath(QFileInfo(path).absolutePath()))
                qDebug().noquote() << "swatch save error:" << path << "the folder cannot be made";
            else
                tab->save_palette(path); // traces its own failure with the reason
        } catch (...) {
            qDebug() << "swatch save error";
        }
    }
}

void TSwatchControl::palette_edited(const color_entry* palette)
{
    // The palette is found by its address. Every tab is repainted because any tab may show that
    // palette's thumbnail.
    for (int i = 0; i < swatch_palette_count; ++i)
        if (g_swatch_palettes[i] == palette)
            g_edited[i] = true;
    for (int i = 0; i < m_tabs->tab_count(); ++i)
        m_tabs->tab(i)->update();
}

int TSwatchControl::height_for_width(int width)
{
    const int rows = rows_for(columns_for(width));
    // The tab row is one thumbnail row per cell row plus tab_margin. It is added to the cell grid
    // plus one pixel for the closing grid line, which matches what layout sets.
    return rows + tab_margin + TSwatchBody::cell_size * rows + 1;
}

void TSwatchControl::on_resized() { layout(); }

void TSwatchControl::layout()
{
    TSwatchBody* b = m_body;
    // Nothing is laid out until the constructor has made the body.
    if (!b)
        return;
    b->columns = columns_for(width());
    b->rows = rows_for(b->columns);
    b->cell_width = TSwatchBody::cell_size;
    b->cell_height = TSwatchBody::cell_size;
    // The tabs are laid out first, because the body's top is the tab row's new height.
    m_tabs->layout_tabs();
    b->setGeometry(0, m_tabs->height(), TSwatchBody::cell_size * b->columns + 1, TSwatchBody::cell_size * b->rows + 1);
    // The control widens to fit the grid but never narrows below its current width.
    setGeometry(x(), y(), std::max(TSwatchBody::cell_size * b->columns + 1, width()), m_tabs->height() + b->height());
}
