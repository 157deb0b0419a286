// The chat model: users and images as the server announces them, and the two
// item models the window lists them with.
#include "chat_fixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "base/ui_text.h"

using namespace chat_test;

TEST(ChatModel, UserModelResetsOnMembershipAndReportsCellsOtherwise)
{
    app();
    c_chat_model model;
    // In Fatal mode the tester checks the model's consistency after each signal it emits and stops
    // the test at the first violation.
    QAbstractItemModelTester tester(&model.login_user_model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&model.login_user_model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model.login_user_model, &QAbstractItemModel::dataChanged);

    // Each new logged-in user resets the model, because the row set changes.
    model.update_user(0, "ann", true, -1, 0);
    model.update_user(1, "bob", true, -1, 0);
    EXPECT_EQ(resets.count(), 2);
    // Only the last value changes (0 to 40), so the rows stay and one dataChanged is sent. It
    // spans (0,0) to (1,2), every cell of both rows, not just bob's.
    model.update_user(1, "bob", true, -1, 40); // known user, same rows
    EXPECT_EQ(resets.count(), 2);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes[0][0].toModelIndex(), model.login_user_model.index(0, 0));
    EXPECT_EQ(changes[0][1].toModelIndex(), model.login_user_model.index(1, 2));
    // ann keeps her record in users but drops out of the rows. bob moves to row 0, and user_at
    // past the last row gives null.
    model.update_user(0, "ann", false, -1, 0); // a logout leaves the list
    EXPECT_EQ(resets.count(), 3);
    EXPECT_EQ(model.login_user_model.rowCount(), 1);
    EXPECT_EQ(model.users.size(), 2u);
    EXPECT_EQ(model.login_user_model.user_at(0)->name, "bob");
    EXPECT_EQ(model.login_user_model.user_at(1), nullptr);
    // The 40 from the earlier update shows in column 2 of bob's row.
    EXPECT_EQ(model.login_user_model.data(model.login_user_model.index(0, 2)).toInt(), 40);
}

TEST(ChatModel, CellsHeadersAndImages)
{
    app();
    c_chat_model model;
    QAbstractItemModelTester t1(&model.login_user_model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester t2(&model.image_model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.update_image(0, 4, 100, 100, "first", 0);
    // The same image id 4 updates the one record in place rather than adding a second.
    model.update_image(0, 4, 300, 200, "second", 3); // the same record, the second values
    ASSERT_EQ(model.images.size(), 1u);
    EXPECT_EQ(model.images[0]->width, 300);
    EXPECT_EQ(model.images[0]->type, 3);
    EXPECT_EQ(model.image_model.data(model.image_model.index(0, 0)).toString(), "second");

    model.update_user(3, "cy", true, 4, 0);
    model.update_user(5, "di", true, 99, 0);
    model.update_user(6, "ed", true, -1, 0);
    auto cell = [&](int r, int c) { return model.login_user_model.data(model.login_user_model.index(r, c)); };
    // Column 1 holds the name of the user's image when its id is known; 99 (no such image) and -1
    // give invalid values.
    EXPECT_EQ(cell(0, 1).toString(), "second");
    EXPECT_FALSE(cell(1, 1).isValid());
    EXPECT_FALSE(cell(2, 1).isValid());
    // Both models are flat: a valid index has no child rows.
    EXPECT_EQ(model.login_user_model.rowCount(model.login_user_model.index(0, 0)), 0);
    EXPECT_EQ(model.image_model.rowCount(model.image_model.index(0, 0)), 0);

    // Names from the server: no line breaks, bounded length.
    model.update_user(7, QString("a\nb") + QString(5000, 'x'), true, -1, 0);
    // 5000 x's plus "a\nb" are cut to 256 characters and the line break is removed.
    EXPECT_EQ(model.find_user(7)->name.size(), 256);
    EXPECT_FALSE(model.find_user(7)->name.contains('\n'));

    // The language flag is saved and restored afterwards, so later tests see the setting they
    // started with.
    const bool ja = japanese_text();
    for (bool j : {false, true}) {
        set_japanese_text(j);
        const char* en[] = {"user name", "image", "num exec"};
        const char* jp[] = {"ユーザー名", "画像", "実行"};
        for (int s = 0; s < 3; ++s)
            EXPECT_EQ(model.login_user_model.headerData(s, Qt::Horizontal).toString(),
                      QString::fromUtf8(j ? jp[s] : en[s]));
        // Only horizontal headers in the display role carry text.
        EXPECT_FALSE(model.login_user_model.headerData(0, Qt::Vertical).isValid());
        EXPECT_FALSE(model.login_user_model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    }
    set_japanese_text(ja);
    EXPECT_EQ(chat_find_user(3), model.find_user(3));
}

TEST(ChatModel, RecordCountsAreCapped)
{
    app();
    // Debug output is collected here so the refusals' traces can be checked.
    chat_test::debug_capture debug;
    c_chat_model model;
    // Logged-out users still get records, so these fill the table up to the cap.
    for (int id = 0; id < c_chat_model::max_records; ++id)
        ASSERT_NE(model.update_user(id, "u", false, -1, 0), nullptr);
    EXPECT_EQ(model.update_user(c_chat_model::max_records, "u", true, -1, 0), nullptr);
    EXPECT_NE(model.update_user(7, "known", true, -1, 0), nullptr); // known users still update
    EXPECT_EQ(model.users.size(), size_t(c_chat_model::max_records));
    EXPECT_TRUE(debug.has("too many users:"));
    for (int id = 0; id < c_chat_model::max_records; ++id)
        model.images.push_back(std::make_unique<c_chat_image>(-1)); // fill without the model's resets
    // With images full, a new id is refused with null and a trace.
    EXPECT_EQ(model.update_image(0, -5, 10, 10, "x", 0), nullptr);
    EXPECT_TRUE(debug.has("too many images:"));
}
