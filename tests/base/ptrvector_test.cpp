/*
 * Exercises zk::ptrvector, a vector of raw pointers, together with its free helper functions. The
 * first test uses a live-instance counter to show two things: destroying the vector leaves its
 * elements alive, while delete_all destroys them, copes with a null entry and empties the vector.
 * The remaining tests check lookup, removal of every match, insertion at both ends, reordering,
 * swapping and resizing with null fill.
 */
#include "base/ptrvector.h"

#include <gtest/gtest.h>

namespace {
struct counted {
    // Shared by all instances and reset at the start of the test, so the counts depend only on
    // that test's objects.
    static inline int alive = 0;
    counted() { ++alive; }
    virtual ~counted() { --alive; }
};
} // namespace

TEST(PtrVector, NeverOwnsButDeleteAllDeletes)
{
    counted::alive = 0;
    auto* a = new counted;
    auto* b = new counted;
    {
        zk::ptrvector<counted> v;
        v.push_back(a);
        v.push_back(b);
    }
    EXPECT_EQ(counted::alive, 2);

    zk::ptrvector<counted> v;
    v.push_back(a);
    v.push_back(nullptr);
    v.push_back(b);
    v.delete_all();
    EXPECT_EQ(counted::alive, 0);
    EXPECT_EQ(v.size(), 0);
}

TEST(PtrVector, RemoveIndexOfInsertErase)
{
    int x[5];
    zk::ptrvector<int> v;
    for (int* p : {&x[0], &x[1], &x[0], &x[2], &x[0]})
        v.push_back(p);
    EXPECT_EQ(v.index_of(&x[0]), 0);
    EXPECT_EQ(v.index_of(&x[3]), -1);
    // remove returns how many entries it took out: 0 for an absent pointer, and 3 from ptr_remove
    // for x[0], which appears three times.
    EXPECT_EQ(v.remove(&x[3]), 0);
    EXPECT_EQ(v.size(), 5);
    EXPECT_EQ(zk::ptr_remove(v, &x[0]), 3);
    ASSERT_EQ(v.size(), 2);
    EXPECT_EQ(v.at(0), &x[1]);
    EXPECT_EQ(v.at(1), &x[2]);

    v.insert(0, &x[4]);
    // Inserting at size() appends to the end.
    v.insert(v.size(), &x[3]);
    EXPECT_EQ(v.front(), &x[4]);
    EXPECT_EQ(v.back(), &x[3]);
    // Before erase the order is x4, x1, x2, x3; removing index 1 leaves x4, x2, x3.
    v.erase(1);
    EXPECT_EQ(v.at(1), &x[2]);
    EXPECT_EQ(zk::ptr_index_of(v, &x[3]), 2);
    v.at(0) = &x[0];
    EXPECT_EQ(v[0], &x[0]);
}

TEST(PtrVector, ResizePopAndRarelyUsedMembers)
{
    zk::ptrvector<int> v;
    // pop_back on an empty vector is tolerated.
    v.pop_back();
    EXPECT_TRUE(v.empty());
    v.resize(5);
    ASSERT_EQ(v.size(), 5);
    for (int* p : v)
        EXPECT_EQ(p, nullptr);

    int a, b, c;
    zk::ptrvector<int> w;
    for (int* p : {&a, &b, &a, &c})
        w.push_back(p);
    // count_matches keeps the size at 4 but reorders the entries: the non-matching b and c end up
    // at the front.
    EXPECT_EQ(w.count_matches(&a), 2);
    EXPECT_EQ(w.size(), 4);
    EXPECT_EQ(w.at(0), &b);
    EXPECT_EQ(w.at(1), &c);

    // Erasing indices 0 and 1 removes b and c and leaves the two a entries.
    zk::ptr_erase_range(w, 0, 2);
    EXPECT_EQ(w.size(), 2);
    // insert_all accepts the vector itself as its source, which doubles it from two entries to
    // four.
    w.insert_all(1, w);
    EXPECT_EQ(w.size(), 4);
    w.at(0) = &b;
    w.swap_items(0, 3);
    EXPECT_EQ(w.at(3), &b);
    // v still holds the five nulls from resize, so the swap trades the sizes 5 and 4.
    v.swap(w);
    EXPECT_EQ(v.size(), 4);
    EXPECT_EQ(w.size(), 5);
    v.resize(0);
    EXPECT_TRUE(v.empty());
}
