/*
 * Tests the brush-set panel CBrushSetCtrl against app->brush_sets. It covers creating set files
 * from the chooser's plus button, refusing bad or taken names, and storing, applying, updating and
 * deleting brushes with each change saved to disk. It also covers a failed save, switching sets
 * and the widget layout. The fixture swaps the brush-name prompt for a lambda that records each
 * prompt kind and answers from a queue, so a test fills `answers` before any action that prompts;
 * an empty queue acts as a cancelled prompt. Message boxes land in `boxes`, so tests compare their
 * texts instead of showing dialogs.
 */
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QPushButton>

#include "paint/app_services.h"
#include "panel_fixture.h"
#include "ui/brush_set_ctrl.h"

namespace {

class BrushSet : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        // The prompt is installed through a free function rather than on a control, so TearDown
        // resets it to nullptr; otherwise a later test could call a lambda holding this finished
        // fixture.
        set_brush_name_prompt([this](brush_name_kind kind, QString& name) {
            prompts.push_back(kind);
            if (answers.empty())
                return false;
            name = answers.front();
            // Answers are used front first: with {"s", "big", "big"} the set prompt gets "s" and
            // the next two brush prompts each get "big".
            answers.erase(answers.begin());
            return true;
        });
    }
    void TearDown() override
    {
        set_brush_name_prompt(nullptr);
        PanelTest::TearDown();
    }
    // Set files sit under brush_set/ with a .zbs suffix, so set_file("mine") is
    // path("brush_set/mine.zbs").
    QString set_file(const QString& name) const { return path("brush_set/" + name + ".zbs"); }
    void select_row(CBrushSetCtrl& ctrl, int row)
    {
        // ClearAndSelect makes the row the only selected and current one; the tests call on_timer
        // afterwards before checking the update and delete buttons.
        ctrl.view()->selectionModel()->setCurrentIndex(ctrl.view()->model()->index(row, 0),
                                                       QItemSelectionModel::ClearAndSelect);
    }

    std::vector<QString> answers;
    std::vector<brush_name_kind> prompts;
    // Collects the boxes the panel would show; loops clear it between cases so each case sees only
    // its own box.
    zk_test::fake_dialogs boxes;
};

TEST_F(BrushSet, PlusCreatesAnEmptySetFileAndListsItAtOnce)
{
    CBrushSetCtrl ctrl(&app->brush_sets);
    // With no sets the chooser is empty, nothing is current and the new-brush button stays
    // disabled.
    EXPECT_EQ(ctrl.chooser()->combo()->count(), 0);
    EXPECT_FALSE(ctrl.new_button()->isEnabled());
    EXPECT_EQ(ctrl.current_set(), nullptr);

    answers = {QStringLiteral("mine")};
    ctrl.chooser()->new_btn_clicked();
    // The empty set file holds exactly these 8 bytes, and bslist.txt names the set, both written
    // by the plus button alone.
    EXPECT_EQ(zk_test::read_bytes(set_file("mine")), std::string("\0\0\0\1\0\0\0\0", 8));
    EXPECT_EQ(zk_test::read_bytes(path("brush_set/bslist.txt")), "mine");
    ASSERT_EQ(app->brush_sets.sets.size(), 1u);
    EXPECT_EQ(ctrl.current_set(), app->brush_sets.sets[0].get());
    EXPECT_EQ(ctrl.chooser()->combo()->currentText(), QStringLiteral("mine"));
    EXPECT_TRUE(ctrl.new_button()->isEnabled());
    // Success shows no box.
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(BrushSet, BadOrTakenNamesAreRefused)
{
    zk_test::write_bytes(set_file("old"), "keep");
    CBrushSetCtrl ctrl(&app->brush_sets);
    answers = {QStringLiteral("a")};
    ctrl.chooser()->new_btn_clicked();
    c_brushes* a = ctrl.current_set();

    struct row {
        const char* name;
        const char* box;
    };
    // "old" is refused because its file already exists on disk although the list does not hold it,
    // "a" because a listed set already has that name, and empty, path-escaping or nested names as
    // name errors.
    const row rows[] = {
        {"old", "brush set already exists"}, {"a", "brush set already exists"}, {"", "name error"},
        {"../escape", "name error"},         {"sub/set", "name error"},         {"..", "name error"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        boxes.boxes.clear();
        answers = {QString::fromUtf8(r.name)};
        ctrl.chooser()->new_btn_clicked();
        EXPECT_EQ(boxes.texts(), QStringList{r.box});
        // A refused name leaves the current set and the number of sets unchanged.
        EXPECT_EQ(ctrl.current_set(), a);
        EXPECT_EQ(app->brush_sets.sets.size(), 1u);
    }
    // The refused "old" file keeps its bytes, and no file or folder appears outside brush_set/.
    EXPECT_EQ(zk_test::read_bytes(set_file("old")), "keep");
    EXPECT_FALSE(QFile::exists(path("escape.zbs")));
    EXPECT_FALSE(QDir(path("brush_set/sub")).exists());

    answers.clear(); // cancelled: nothing
    ctrl.chooser()->new_btn_clicked();
    EXPECT_EQ(app->brush_sets.sets.size(), 1u);
}

TEST_F(BrushSet, StoreApplyUpdateAndDeleteSaveTheSet)
{
    CBrushSetCtrl ctrl(&app->brush_sets);
    // The first answer names the set; each new_brush call then takes one name, so both brushes are
    // called "big".
    answers = {QStringLiteral("s"), QStringLiteral("big"), QStringLiteral("big")};
    ctrl.chooser()->new_btn_clicked();
    app->brush.size = 50;
    ctrl.new_brush();
    app->brush.size = 7;
    ctrl.new_brush(); // the same name twice is allowed
    c_brushes* set = ctrl.current_set();
    ASSERT_EQ(set->items.size(), 2u);
    EXPECT_EQ(ctrl.view()->model()->rowCount(), 2);
    // The saved bytes with two items, compared later to prove that update_brush rewrote the file.
    const std::string two_items = zk_test::read_bytes(set_file("s"));

    // Before any item was current, "update" and "del" stay disabled and do nothing.
    ctrl.on_timer();
    EXPECT_FALSE(ctrl.update_button()->isEnabled());
    ctrl.del_brush();
    EXPECT_EQ(set->items.size(), 2u);

    // A click applies the row's own brush.
    ctrl.view()->item_clicked(ctrl.view()->model()->index(0, 0));
    // Item 0 was stored with size 50, so applying it sets the brush size from 7 back to 50.
    EXPECT_EQ(app->brush.size, 50);

    select_row(ctrl, 1);
    ctrl.on_timer();
    EXPECT_TRUE(ctrl.update_button()->isEnabled());
    EXPECT_TRUE(ctrl.del_button()->isEnabled());
    app->brush.size = 9;
    // Copies the brush now in use into the selected row 1 and keeps its name.
    ctrl.update_brush();
    EXPECT_EQ(set->items[1]->param.size, 9);
    EXPECT_EQ(set->items[1]->name, QStringLiteral("big"));
    EXPECT_NE(zk_test::read_bytes(set_file("s")), two_items);

    // Removes the selected row 1; reading the file back then finds only item 0 with size 50, so
    // deletion is saved too.
    ctrl.del_brush();
    ASSERT_EQ(set->items.size(), 1u);
    EXPECT_EQ(app->brush.size, 9); // deleting leaves the brush in use alone
    c_brushes reread(QStringLiteral("s"));
    ASSERT_TRUE(reread.load());
    ASSERT_EQ(reread.items.size(), 1u);
    EXPECT_EQ(reread.items[0]->param.size, 50);
}

TEST_F(BrushSet, AFailedSaveShowsTheErrorBox)
{
    CBrushSetCtrl ctrl(&app->brush_sets);
    answers = {QStringLiteral("s"), QStringLiteral("x")};
    ctrl.chooser()->new_btn_clicked();
    // A folder where the set's file belongs: the save cannot replace it.
    QFile::remove(set_file("s"));
    // A directory now stands at the .zbs path, so the save fails; the item is still added in
    // memory, hence size 1.
    ASSERT_TRUE(QDir().mkpath(set_file("s")));
    ctrl.new_brush();
    EXPECT_EQ(boxes.texts(), QStringList{"brush set save error"});
    EXPECT_EQ(ctrl.current_set()->items.size(), 1u);
}

TEST_F(BrushSet, ExistingSetsAreChosenAndSwitched)
{
    for (const char* n : {"one", "two"}) {
        // Sets are added straight to app->brush_sets, with one item and no file, before the
        // control exists; the control then picks the first.
        auto* s = new c_brushes(QString::fromUtf8(n));
        s->items.push_back(std::make_unique<c_brushes_item>());
        app->brush_sets.add(s);
    }
    CBrushSetCtrl ctrl(&app->brush_sets);
    EXPECT_EQ(ctrl.current_set(), app->brush_sets.sets[0].get());
    EXPECT_TRUE(ctrl.new_button()->isEnabled());
    ctrl.chooser()->combo()->setCurrentIndex(1);
    EXPECT_EQ(ctrl.current_set(), app->brush_sets.sets[1].get());
    EXPECT_EQ(ctrl.view()->model()->rowCount(), 1);
    // Index -1 selects nothing: no current set, new disabled, and new_brush returns before any
    // prompt.
    ctrl.chooser()->combo()->setCurrentIndex(-1);
    EXPECT_EQ(ctrl.current_set(), nullptr);
    EXPECT_FALSE(ctrl.new_button()->isEnabled());
    ctrl.new_brush(); // without a set: not even a prompt
    EXPECT_TRUE(prompts.empty());
}

TEST_F(BrushSet, LayoutPlacesChooserButtonsAndList)
{
    CBrushSetCtrl ctrl(&app->brush_sets);
    ctrl.resize(200, 300);
    ctrl.on_resized();
    // At 200x300 the chooser takes the top 20 pixels, the three 63-wide buttons sit at y=25 with x
    // = 0, 65 and 130, and the list fills from y=47 to the bottom (300 - 47 = 253).
    EXPECT_EQ(ctrl.chooser()->geometry(), QRect(0, 0, 200, 20));
    EXPECT_EQ(ctrl.new_button()->geometry(), QRect(0, 25, 63, 20));
    EXPECT_EQ(ctrl.del_button()->geometry(), QRect(65, 25, 63, 20));
    EXPECT_EQ(ctrl.update_button()->geometry(), QRect(130, 25, 63, 20));
    EXPECT_EQ(ctrl.view()->geometry(), QRect(0, 47, 200, 253));
}

} // namespace
