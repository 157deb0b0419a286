#include <QDir>
#include <QImage>

#include "app/cmd_mgr.h"
#include "platform/app_dir.h"
#include "ui/tool_box.h"
#include "ui/zelk_base.h"
#include "ui_fixture.h"

namespace {

class ToolBox : public UiTest {};

TEST_F(ToolBox, FlowLayoutTable)
{
    start();
    struct row {
        int width;
        std::vector<int> per_row;
    };
    const row rows[] = {
        {140, {6, 1}},   {141, {7}},         {200, {7}},         {139, {6, 1}},     {120, {5, 2}},
        {61, {3, 3, 1}}, {60, {2, 2, 2, 1}}, {20, {2, 2, 2, 1}}, {0, {2, 2, 2, 1}},
    };
    CToolBox box;
    for (const row& r : rows) {
        box.on_resize(r.width, 40);
        std::vector<int> counts;
        int last_y = -1;
        for (CToolBoxButton* b : box.buttons) {
            EXPECT_EQ(b->size(), QSize(20, 20));
            if (b->y() != last_y) {
                EXPECT_EQ(b->x(), 0) << r.width;
                counts.push_back(0);
                last_y = b->y();
            }
            ++counts.back();
        }
        EXPECT_EQ(counts, r.per_row) << r.width;
        EXPECT_EQ(box.height_for_width(r.width), int(r.per_row.size()) * 20) << r.width;
    }
}

TEST_F(ToolBox, ButtonsFollowTheSelectedTool)
{
    c_app& a = start();
    CToolBox box;
    std::vector<int> ids;
    for (CToolBoxButton* b : box.buttons) {
        ids.push_back(b->tool_id);
        EXPECT_EQ(b->isChecked(), b->tool_id == tool_id::brush);
        EXPECT_TRUE(b->text().isEmpty());
        EXPECT_TRUE(b->toolTip().isEmpty());
    }
    EXPECT_EQ(ids, (std::vector<int>{2, 3, 5, 6, 1, 10, 11}));

    // Clicking the selected tool keeps it checked; clicking another moves the check.
    box.buttons.at(0)->click();
    EXPECT_TRUE(box.buttons.at(0)->isChecked());
    box.buttons.at(6)->click();
    EXPECT_EQ(a.selected_tool(), tool_id::spuit);
    EXPECT_FALSE(box.buttons.at(0)->isChecked());

    // A menu command checks the box and the tool bar alike.
    CToolBoxButton bar_eraser(tool_id::eraser);
    exec_cmd(cmd::eraser_tool);
    for (CToolBoxButton* b : box.buttons)
        EXPECT_EQ(b->isChecked(), b->tool_id == tool_id::eraser) << b->tool_id;
    EXPECT_TRUE(bar_eraser.isChecked());
}

TEST_F(ToolBox, FirstCheckUsesTheSelectedToolNotATemporaryOne)
{
    c_app& a = start();
    mods = Qt::ControlModifier; // Ctrl held: the eraser is in effect
    ASSERT_EQ(app_effective_tool(), tool_id::eraser);
    CToolBoxButton brush(tool_id::brush), eraser(tool_id::eraser);
    EXPECT_TRUE(brush.isChecked());
    EXPECT_FALSE(eraser.isChecked());
    (void)a;
}

TEST_F(ToolBox, IconsFromTheProgramFolder)
{
    start();
    CToolBoxButton missing(tool_id::hand);
    EXPECT_TRUE(missing.icon().isNull());
    QDir().mkpath(path("icon/normal"));
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(path("icon/normal/hand.png")));
    CToolBoxButton found(tool_id::hand);
    EXPECT_FALSE(found.icon().isNull());
    EXPECT_EQ(tool_icon_name(4), QString());
    EXPECT_EQ(tool_icon_name(tool_id::spuit), "spuit.png");
}

// The shipped program folder: every tool, command and layer icon loads, so no
// button or row is blank.
TEST_F(ToolBox, ShippedIconsAllLoad)
{
    const QString bin = QStringLiteral(ZK_BIN_DIR);
    for (int id : tool_box_tools)
        EXPECT_FALSE(QPixmap(bin + "/icon/normal/" + tool_icon_name(id)).isNull()) << id;
    for (const char* f : {"cmd/undo.png", "cmd/redo.png"})
        EXPECT_FALSE(QPixmap(bin + "/icon/" + f).isNull()) << f;
    // The model reads the layer icons from its own folder and writes its key and
    // brush-set files there on exit: it runs on a copy, never in the build tree.
    QDir().mkpath(path("icon"));
    for (const QString& f : QDir(bin + "/icon").entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(bin + "/icon/" + f, path("icon/" + f))) << f.toStdString();
    c_app& a = start();
    for (int i = 0; i < c_app::layer_icon_count; ++i)
        EXPECT_FALSE(a.layer_icons[i].isNull()) << i;
}

} // namespace
