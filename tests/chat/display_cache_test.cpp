// The shared image's display keeps what does not change (each picture's stamp
// and whether it holds anything per tile, the composite under the picture
// last painted): what it shows must be, byte for byte, what composing every
// picture again shows. Random multi-user histories (strokes, layers, folders,
// visibility, opacity, blend modes, clipping, moves, merges, undo and redo,
// users joining late, pictures leaving the list, coming back and moving in it)
// are replayed through an image tab, and every tile of the display is
// compared with a composition from scratch at checkpoints.
// Any seed runs from the environment (ZK_DISPLAY_CACHE_SEED).
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include "chat/chat_image.h"
#include "chat/chat_model.h"
#include "chat/chat_tab.h"
#include "paint/pic_link.h"
#include "picture/blend.h"
#include "picture/pic.h"
#include "picture/shared_image.h"
#include "protocol/image_cmd.h"

namespace {

constexpr int local_user = 50;

// Where the display differs from every picture composed again from white, or empty.
std::string display_difference(c_pic* own)
{
    for (int ty = 0; ty < own->tiles_y(); ++ty)
        for (int tx = 0; tx < own->tiles_x(); ++tx)
            own->update_display_tile(tx, ty, 0);
    const zk::ptrvector<c_pic>& list = own->shared_image()->pic_list();
    const zk::c_dib24* dib = own->image()->dib();
    for (int ty = 0; ty < own->tiles_y(); ++ty)
        for (int tx = 0; tx < own->tiles_x(); ++tx) {
            planar_tile p;
            p.fill_white();
            if (own->highest_level() != 0) {
                for (int level = 0; level <= own->highest_level(); ++level)
                    for (c_pic* pic : list)
                        compose_pic_tile_level(pic, &p, tx, ty, level);
            } else {
                for (c_pic* pic : list)
                    compose_pic_tile(pic, &p, tx, ty);
            }
            for (int r = 0; r < tile_size; ++r)
                for (int c = 0; c < tile_size; ++c) {
                    const int x = tx * tile_size + c, y = ty * tile_size + r;
                    if (x >= own->width() || y >= own->height())
                        continue;
                    const uint8_t* out = const_cast<zk::c_dib24*>(dib)->pixel(x + 1, y + 1);
                    for (int k = 0; k < 3; ++k)
                        if (out[k] != p.at(r * tile_size + c, k))
                            return "pixel " + std::to_string(x) + "," + std::to_string(y) + " channel " +
                                   std::to_string(k) + ": " + std::to_string(out[k]) + " against " +
                                   std::to_string(p.at(r * tile_size + c, k));
                }
        }
    return {};
}

struct viewer {
    c_chat_model model;
    c_chat_image* image = nullptr;
    std::unique_ptr<c_chat_tab> tab;

    viewer(int users, int side_x, int side_y, int preset)
    {
        install_paint_engine();
        model.local_user_id = local_user;
        model.update_user(local_user, QStringLiteral("me"), true, 0, 0);
        for (int u = 0; u < users; ++u)
            model.update_user(u, QStringLiteral("user%1").arg(u), true, 0, 0);
        image = model.update_image(0, 0, side_x, side_y, QStringLiteral("cache"), preset);
        image->cmds.count = 0;
        image->cmds.boundary = 1 << 30; // all history: the own user's lines are replayed too
        tab = std::make_unique<c_chat_tab>(image, &model);
    }
    void add(int user, const QString& text) { image->add_cmd(user, text); }
    void play()
    {
        image->cmds.count = int(image->cmds.size());
        while (tab->exec_cmds(false)) {
        }
    }
};

// Random lines of one user: mostly strokes, then every kind of layer change.
void random_lines(viewer& v, int user, std::mt19937& rng, int side_x, int side_y)
{
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    const int kind = pick(20);
    if (kind < 8) {
        const int size = 2 + pick(40);
        v.add(user, QStringLiteral("p@62,1,%1").arg(size * 16));
        const int r = pick(256), g = pick(256), b = pick(256);
        v.add(user, QStringLiteral("p@52,%1,%2,%3").arg(r).arg(g).arg(b));
        v.add(user, QStringLiteral("p@1"));
        int x = pick(side_x), y = pick(side_y);
        v.add(user, QStringLiteral("p@3,%1,%2,0,0").arg(x * 8).arg(y * 8));
        const int moves = 1 + pick(12);
        for (int i = 0; i < moves; ++i) {
            x += pick(41) - 20;
            y += pick(41) - 20;
            const int pressure = 256 + pick(3840);
            v.add(user, QStringLiteral("p@9,%1,%2,%3").arg(x * 8).arg(y * 8).arg(pressure));
        }
        v.add(user, QStringLiteral("p@6"));
        v.add(user, QStringLiteral("p@5,%1,%2,0,0").arg(x * 8).arg(y * 8));
        v.add(user, QStringLiteral("p@2"));
        return;
    }
    const int layer = pick(12);
    switch (kind) {
    case 8: v.add(user, QStringLiteral("p@40")); break;
    case 9: v.add(user, QStringLiteral("p@101")); break;
    case 10: v.add(user, QStringLiteral("p@30,%1").arg(layer)); break;
    case 11: v.add(user, QStringLiteral("p@31,%1,%2").arg(layer).arg(pick(2))); break;
    case 12: {
        const blend_key key = blend_keys[pick(12)];
        v.add(user, QStringLiteral("p@32,%1,%2").arg(layer).arg(key));
        break;
    }
    case 13: v.add(user, QStringLiteral("p@33,%1,%2").arg(layer).arg(pick(2))); break;
    case 14: v.add(user, QStringLiteral("p@35,%1,%2").arg(layer).arg(pick(256))); break;
    case 15: v.add(user, QStringLiteral("p@43,%1,%2").arg(layer).arg(pick(12))); break;
    case 16: v.add(user, pick(2) ? QStringLiteral("p@41") : QStringLiteral("p@42")); break;
    case 17: v.add(user, QStringLiteral("p@100")); break;
    case 18: v.add(user, QStringLiteral("p@21")); break;
    default: v.add(user, QStringLiteral("p@22")); break;
    }
}

unsigned seed_from_env(unsigned fallback)
{
    const char* s = std::getenv("ZK_DISPLAY_CACHE_SEED");
    return s && *s ? unsigned(std::strtoul(s, nullptr, 10)) : fallback;
}

} // namespace

TEST(DisplayCache, RandomHistoriesShowWhatComposingEverythingShows)
{
    struct run {
        unsigned seed;
        int preset; // 0: pictures in list order; 1: by levels
        bool sse2;
        std::size_t room; // of the caches (0: as the programs run); a small one keeps some composites only
    };
    const unsigned env = seed_from_env(0);
    const run runs[] = {{env ? env : 11u, preset_five_layers, true, 0},
                        {env ? env + 1 : 12u, preset_four_folders, true, 0},
                        {env ? env + 2 : 13u, preset_five_layers, false, 0},
                        {env ? env + 3 : 14u, preset_five_layers, true, 160 * 1024},
                        {env ? env + 4 : 15u, preset_four_folders, true, 96 * 1024},
                        {env ? env + 5 : 16u, preset_five_layers, true, 0},
                        {env ? env + 6 : 17u, preset_four_folders, true, 0},
                        {env ? env + 7 : 18u, preset_five_layers, true, 0},
                        {env ? env + 8 : 19u, preset_four_folders, false, 0}};
    for (const run& r : runs) {
        SCOPED_TRACE("seed " + std::to_string(r.seed) + " preset " + std::to_string(r.preset) + " room " +
                     std::to_string(r.room));
        drop_display_caches();
        set_display_cache_room_for_test(r.room);
        set_use_sse2(r.sse2);
        const int side_x = 200, side_y = 130, users = 5;
        viewer v(users, side_x, side_y, r.preset);
        std::mt19937 rng(r.seed);
        // Pictures taken out of the list for a while: their users send nothing meanwhile.
        std::vector<c_pic*> away;
        auto is_away = [&](int user) {
            return std::any_of(away.begin(), away.end(), [&](const c_pic* p) { return p->user_id() == user; });
        };
        for (int round = 0; round < 80; ++round) {
            // Users join over time (their pictures join the list on their first line);
            // the local user paints too.
            const int joined = std::min(users, 2 + round / 10);
            // Mostly one painter's turn (the display then composes only what
            // changed above it), now and then another's line among them.
            const int painter = int(rng() % unsigned(joined + 1));
            const int lines = 1 + int(rng() % 6);
            for (int i = 0; i < lines; ++i) {
                const int other = int(rng() % unsigned(joined + 1));
                const int who = rng() % 4 ? painter : other;
                const int user = who == joined || is_away(who) ? local_user : who;
                random_lines(v, user, rng, side_x, side_y);
                // Played now and then line by line, so the display composes between changes.
                if (rng() % 2)
                    v.play();
            }
            v.play();
            c_pic* own = v.tab->own_pic();
            ASSERT_NE(own, nullptr);
            const std::string diff = display_difference(own);
            ASSERT_EQ(diff, "") << "round " << round;
            // Between rounds a picture may leave the list, come back or move
            // in it: the display keeps what is under its place.
            zk::ptrvector<c_pic>& list = v.image->user_pics;
            const int change = int(rng() % 6);
            if (change == 0 && list.size() > 2) {
                const int at = int(rng() % unsigned(list.size()));
                if (list.at(at) != own) {
                    away.push_back(list.at(at));
                    list.erase_at(at);
                }
            } else if (change == 1 && !away.empty()) {
                const std::size_t which = rng() % away.size();
                list.insert(int(rng() % unsigned(list.size() + 1)), away[which]);
                away.erase(away.begin() + std::ptrdiff_t(which));
            } else if (change == 2 && list.size() > 1) {
                c_pic* moving = list.at(int(rng() % unsigned(list.size())));
                list.erase_at(list.index_of(moving));
                list.insert(int(rng() % unsigned(list.size() + 1)), moving);
            }
            // What the display shows changed everywhere, though no picture did.
            if (change <= 2)
                for (int ty = 0; ty < own->tiles_y(); ++ty)
                    for (int tx = 0; tx < own->tiles_x(); ++tx)
                        own->bump_tile_version(tx, ty);
        }
        for (c_pic* p : away)
            v.image->user_pics.push_back(p);
        EXPECT_GT(display_cache_bytes(), 0u);
    }
    set_display_cache_room_for_test(0);
    set_use_sse2(false);
}

// Users join on top between strokes of an image of four folder levels, the
// only change the programs make to the list: every entry keeps its
// composites, those of each level above the first moved up by the joiners
// under it, the top moved to the new top. One kept at its old step stands at
// another picture's: after two joiners or more, at a joiner's step of the
// first level, from which the walk starts when that joiner paints (the old top
// there after ten joiners); where the top is not kept (a small cache keeps
// some composites only), a tile composed again with nothing changed there
// starts from the highest one kept, wherever it stands. Every picture paints
// at every level on half opaque layers, so a layer composed twice or left out
// shows.
TEST(DisplayCache, UsersJoiningOnTopBetweenStrokes)
{
    // The layers of the four-folder preset, one a level (bottom first).
    const int level_layer[] = {2, 8, 15, 21};
    // A stroke across both tiles of the image, on a layer of the given level.
    auto stroke = [](viewer& v, int user, int layer, int y, int colour) {
        v.add(user, QStringLiteral("p@30,%1").arg(layer));
        v.add(user, QStringLiteral("p@35,%1,128").arg(layer));
        v.add(user, QStringLiteral("p@62,1,%1").arg(24 * 16));
        v.add(user, QStringLiteral("p@52,%1,%2,%3").arg(colour * 70 % 256).arg(colour * 150 % 256).arg(colour * 40 % 256));
        v.add(user, QStringLiteral("p@1"));
        v.add(user, QStringLiteral("p@3,%1,%2,0,0").arg(10 * 8).arg(y * 8));
        for (int x = 30; x <= 110; x += 20)
            v.add(user, QStringLiteral("p@9,%1,%2,3000").arg(x * 8).arg((y + x / 20) * 8));
        v.add(user, QStringLiteral("p@6"));
        v.add(user, QStringLiteral("p@5,%1,%2,0,0").arg(110 * 8).arg(y * 8));
        v.add(user, QStringLiteral("p@2"));
    };
    // A stroke at every level: a composite kept at a wrong step then misses,
    // or holds twice, something there.
    auto paint = [&](viewer& v, int user, int y, int colour) {
        for (int level = 0; level < 4; ++level)
            stroke(v, user, level_layer[level], y + 6 * level, colour + level);
    };
    for (const std::size_t room : {std::size_t(96 * 1024), std::size_t(0)}) {
        SCOPED_TRACE("room " + std::to_string(room));
        drop_display_caches();
        set_display_cache_room_for_test(room);
        const int users = 20;
        viewer v(users, 128, 64, preset_four_folders);
        // Where the display, after the lines played, differs from composing everything.
        auto shown_wrong = [&] {
            v.play();
            c_pic* own = v.tab->own_pic();
            return own ? display_difference(own) : std::string("no own picture");
        };
        // Three painters (the own user among them) hold both tiles at every
        // level; the second composition keeps composites.
        const int painters[] = {local_user, 0, 1};
        for (int round = 0; round < 2; ++round) {
            for (int p = 0; p < 3; ++p)
                paint(v, painters[p], 16 + 2 * p + round, 4 * p + round);
            ASSERT_EQ(shown_wrong(), "") << "painters";
        }
        // Joiners come ten at once, one at a time, two or three at once; their
        // pictures hold nothing. Then the highest paints, then the others
        // down, then a painter under them.
        int joiner = 2;
        for (const int together : {10, 1, 2, 1, 3}) {
            SCOPED_TRACE("joiners " + std::to_string(joiner) + " to " + std::to_string(joiner + together - 1));
            for (int j = 0; j < together; ++j)
                v.add(joiner + j, QStringLiteral("p@62,1,160"));
            // The first one's stroke taken back before the display composes:
            // every tile is composed again, though nothing there changed.
            stroke(v, joiner, level_layer[1], 30, joiner);
            v.add(joiner, QStringLiteral("p@21"));
            ASSERT_EQ(shown_wrong(), "") << "joined";
            for (int j = together; j-- > 0;) {
                paint(v, joiner + j, 14 + 3 * j, joiner + j);
                ASSERT_EQ(shown_wrong(), "") << "joiner " << joiner + j << " painted";
            }
            stroke(v, painters[joiner % 3], level_layer[joiner % 4], 40, joiner + 7);
            ASSERT_EQ(shown_wrong(), "") << "a painter under the joiners";
            joiner += together;
        }
        // A picture that holds both tiles leaves the top (the display allows
        // it; the programs never take one out) and one tile is composed: the
        // other keeps the mark of the place it left, which a user who joins
        // before that tile is composed again moves to the new top. Composed
        // then with nothing changed there, it must not show the top kept.
        zk::ptrvector<c_pic>& list = v.image->user_pics;
        ASSERT_EQ(list.size(), joiner + 1);
        c_pic* own = v.tab->own_pic();
        ASSERT_NE(own, nullptr);
        c_pic* left = list.at(list.size() - 1);
        list.erase_at(list.size() - 1);
        own->bump_tile_version(0, 0);
        own->update_display_tile(0, 0, 0);
        v.add(joiner, QStringLiteral("p@62,1,160"));
        own->bump_tile_version(1, 0);
        EXPECT_EQ(shown_wrong(), "") << "a picture left the top, then a user joined";
        list.push_back(left);
    }
    set_display_cache_room_for_test(0);
}

// The caches give their memory back when an allocation would pass the limit,
// so they never make a line be refused; the display then composes again.
TEST(DisplayCache, GivenBackUnderMemoryPressure)
{
    const std::size_t limit = picture_memory_limit();
    viewer v(3, 300, 300, preset_five_layers);
    std::mt19937 rng(5);
    for (int i = 0; i < 40; ++i) {
        random_lines(v, i % 3, rng, 300, 300);
        v.play();
    }
    c_pic* own = v.tab->own_pic();
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(display_difference(own), "");
    const std::size_t held = display_cache_bytes();
    ASSERT_GT(held, 0u);
    // No room but what the caches hold.
    set_picture_memory_limit(picture_memory_used() + 1);
    EXPECT_NO_THROW(picture_memory_take(held));
    picture_memory_give(held);
    EXPECT_EQ(display_cache_bytes(), 0u);
    set_picture_memory_limit(limit);
    for (int i = 0; i < 10; ++i) {
        random_lines(v, i % 3, rng, 300, 300);
        v.play();
    }
    EXPECT_EQ(v.tab->memory_refusals(), 0);
    EXPECT_EQ(display_difference(own), "");
}
