/*
 * An untyped pointer vector behind a heap-held std::vector, so swap exchanges only the owning
 * pointer. Copies duplicate the pointer values, not the pointees; indices are ints, checked by
 * assert where they must be in range.
 */
#include "base/ptrvector.h"

#include <algorithm>

namespace zk {

_ptrvector::_ptrvector() : v_(new std::vector<void*>) {}

_ptrvector::_ptrvector(const _ptrvector& other) : v_(new std::vector<void*>(*other.v_)) {}

_ptrvector& _ptrvector::operator=(const _ptrvector& other)
{
    if (this != &other)
        *v_ = *other.v_;
    return *this;
}

_ptrvector::~_ptrvector() { delete v_; }

// A negative count gives an empty vector; new slots are null.
void _ptrvector::resize(int n) { v_->resize(n > 0 ? static_cast<size_t>(n) : 0, nullptr); }

void _ptrvector::pop_back()
{
    if (!v_->empty())
        v_->pop_back();
}

int _ptrvector::remove(const void* p)
{
    // Every equal entry is removed and the others keep their order; returns how many were removed.
    auto it = std::remove(v_->begin(), v_->end(), p);
    int n = static_cast<int>(v_->end() - it);
    v_->erase(it, v_->end());
    return n;
}

void _ptrvector::erase(int i)
{
    assert(i >= 0 && i < size());
    v_->erase(v_->begin() + i);
}

int _ptrvector::index_of(const void* p) const
{
    auto it = std::find(v_->begin(), v_->end(), p);
    return it == v_->end() ? -1 : static_cast<int>(it - v_->begin());
}

void _ptrvector::insert(int i, void* p)
{
    assert(i >= 0 && i <= size());
    v_->insert(v_->begin() + i, p);
}

void _ptrvector::reserve(int n)
{
    if (n > 0)
        v_->reserve(static_cast<size_t>(n));
}

void _ptrvector::erase_range(int first, int last)
{
    assert(first >= 0 && first <= last && last <= size());
    v_->erase(v_->begin() + first, v_->begin() + last);
}

void _ptrvector::insert_all(int i, const _ptrvector& other)
{
    assert(i >= 0 && i <= size());
    // Inserting a vector's own range into itself would read through iterators the insert
    // invalidates.
    std::vector<void*> copy(*other.v_); // other may be this vector
    v_->insert(v_->begin() + i, copy.begin(), copy.end());
}

void _ptrvector::swap_items(int i, int j) { std::swap(at(i), at(j)); }

void _ptrvector::swap(_ptrvector& other) noexcept { std::swap(v_, other.v_); }

int _ptrvector::count_matches(const void* p)
{
    // Matches move to the end while the rest keep their order, so the vector changes even though
    // nothing is removed.
    auto it = std::stable_partition(v_->begin(), v_->end(), [p](void* q) { return q != p; });
    return static_cast<int>(v_->end() - it);
}

} // namespace zk
