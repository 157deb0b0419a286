/*
 * Builds the tool box's buttons and places them. Each button loads its tool's icon from the
 * program folder, selects its tool in the application model when clicked, and sets its check mark
 * from the model's tool changes. The box makes one button per id in tool_box_tools, and resizing
 * and height queries run the same flow routine, so both see the same rows.
 */
#include "ui/tool_box.h"

#include <QFile>
#include <QIcon>

#include "app/app.h"
#include "platform/app_dir.h"
#include "platform/small_image.h"

const int tool_box_tools[7] = {tool_id::brush, tool_id::eraser, tool_id::sel_brush, tool_id::sel_eraser,
                               tool_id::hand,  tool_id::rotate, tool_id::spuit};

QString tool_icon_name(int id)
{
    switch (id) {
    case tool_id::brush: return QStringLiteral("brush.png");
    case tool_id::eraser: return QStringLiteral("erase.png");
    case tool_id::sel_brush: return QStringLiteral("sel_brush.png");
    case tool_id::sel_eraser: return QStringLiteral("sel_erase.png");
    case tool_id::hand: return QStringLiteral("hand.png");
    case tool_id::rotate: return QStringLiteral("rotate.png");
    case tool_id::spuit: return QStringLiteral("spuit.png");
    default: return QString();
    }
}

CToolBoxButton::CToolBoxButton(int id) : tool_id(id)
{
    setCheckable(true);
    connect(this, &QPushButton::clicked, this, &CToolBoxButton::clicked_);
    const QString name = tool_icon_name(id);
    const QString path = app_dir_path() + "/icon/normal/" + name;
    // An unknown id or a missing icon file leaves the button without an icon.
    if (!name.isEmpty() && QFile::exists(path))
        setIcon(QIcon(QPixmap::fromImage(zk::sys::read_icon_file(path))));
    // The selected tool, not the one in effect: a modifier held while the button
    // is made must not check the temporary tool's button.
    setChecked(g_app_model && g_app_model->selected_tool() == id);
}

void CToolBoxButton::on_tool_changed(int id) { setChecked(id == tool_id); }

void CToolBoxButton::clicked_()
{
    // With no model, the check mark the click just set is taken back.
    if (g_app_model)
        g_app_model->set_tool(tool_id);
    else
        setChecked(false);
}

CToolBox::CToolBox()
{
    for (int id : tool_box_tools) {
        auto* b = new CToolBoxButton(id);
        b->setParent(this);
        buttons.push_back(b);
    }
}

namespace {
// Runs the flow layout; place(i, x, y) receives each button's position. Returns
// the bottom of the last row.
template <class F>
int flow(int count, int w, F place)
{
    const int s = CToolBox::button_size;
    int x = 0, y = 0, n = 0;
    for (int i = 0; i < count; ++i) {
        place(i, x, y);
        x += s;
        // After a row's first button n is still 0, so a row always takes at least two. Example:
        // three buttons, w = 50, go to (0,0), (20,0) and (0,20), and the height is 40.
        if (n > 0 && x + s >= w) {
            y += s;
            x = 0;
            n = 0;
        } else {
            ++n;
        }
    }
    // When the last button closed a row, y already points below it.
    return n > 0 ? y + s : y;
}
} // namespace

void CToolBox::on_resize(int w, int)
{
    flow(buttons.size(), w,
         [this](int i, int x, int y) { buttons.at(i)->setGeometry(x, y, button_size, button_size); });
}

int CToolBox::height_for_width(int w)
{
    // Places nothing; only the returned height is used.
    return flow(buttons.size(), w, [](int, int, int) {});
}
