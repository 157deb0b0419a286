#pragma once
// Pointer vectors: the one container of object pointers used throughout the
// program. A vector never owns its elements: destroying or clearing it leaves the
// pointed-to objects alone. Owners that do own their elements empty the vector
// with ptrvector<T>::delete_all() before letting it go.
//
// _ptrvector holds untyped slots; ptrvector<T> is the typed face over it. Null
// slots are allowed (resize fills new slots with null). at(), front() and back()
// require a valid index / a non-empty vector; they are checked only by assertions.
#include <cassert>
#include <cstddef>
#include <vector>

namespace zk {

class _ptrvector {
public:
    _ptrvector();
    _ptrvector(const _ptrvector& other);
    _ptrvector& operator=(const _ptrvector& other);
    virtual ~_ptrvector();

    bool empty() const { return v_->empty(); }
    int size() const { return static_cast<int>(v_->size()); }
    void resize(int n);
    void*& at(int i)
    {
        assert(i >= 0 && i < size());
        return (*v_)[static_cast<std::size_t>(i)];
    }
    void* at(int i) const
    {
        assert(i >= 0 && i < size());
        return (*v_)[static_cast<std::size_t>(i)];
    }
    void push_back(void* p) { v_->push_back(p); }
    void*& front()
    {
        assert(!empty());
        return v_->front();
    }
    void*& back()
    {
        assert(!empty());
        return v_->back();
    }
    void pop_back();
    // Removes every slot equal to p, keeping the order of the rest; returns how many went.
    int remove(const void* p);
    void erase(int i);
    void erase_at(int i) { erase(i); }
    // Index of the first slot equal to p, -1 when there is none.
    int index_of(const void* p) const;
    // Inserts p before slot i (i == size() appends).
    void insert(int i, void* p);

    int capacity() const { return static_cast<int>(v_->capacity()); }
    void reserve(int n);
    // Removes the slots first .. last-1.
    void erase_range(int first, int last);
    // Inserts all slots of other before slot i, in their order.
    void insert_all(int i, const _ptrvector& other);
    void swap_items(int i, int j);
    void swap(_ptrvector& other) noexcept;
    // Moves the slots that differ from p to the front (in order) and returns how many
    // slots held p; the size is unchanged.
    int count_matches(const void* p);

protected:
    void** raw() { return v_->data(); }
    void* const* raw() const { return v_->data(); }

private:
    std::vector<void*>* v_;
};

template <class T>
class ptrvector : public _ptrvector {
public:
    ptrvector() = default;
    ~ptrvector() override = default;

    T*& at(int i) { return reinterpret_cast<T*&>(_ptrvector::at(i)); }
    T* at(int i) const { return static_cast<T*>(_ptrvector::at(i)); }
    T*& operator[](int i) { return at(i); }
    T* operator[](int i) const { return at(i); }
    void push_back(T* p) { _ptrvector::push_back(p); }
    T*& front() { return reinterpret_cast<T*&>(_ptrvector::front()); }
    T*& back() { return reinterpret_cast<T*&>(_ptrvector::back()); }
    int remove(const T* p) { return _ptrvector::remove(p); }
    int index_of(const T* p) const { return _ptrvector::index_of(p); }
    void insert(int i, T* p) { _ptrvector::insert(i, p); }
    bool contains(const T* p) const { return index_of(p) >= 0; }

    T** begin() { return reinterpret_cast<T**>(raw()); }
    T** end() { return begin() + size(); }
    T* const* begin() const { return reinterpret_cast<T* const*>(raw()); }
    T* const* end() const { return begin() + size(); }

    // Deletes every non-null element (through its virtual destructor), then empties
    // the vector.
    void delete_all()
    {
        for (int i = 0; i < size(); ++i) {
            T* p = at(i);
            at(i) = nullptr;
            delete p;
        }
        resize(0);
    }
};

inline int ptr_remove(_ptrvector& v, const void* p) { return v.remove(p); }
inline int ptr_index_of(const _ptrvector& v, const void* p) { return v.index_of(p); }
inline void ptr_erase_range(_ptrvector& v, int first, int last) { v.erase_range(first, last); }

template <class T>
void delete_all(ptrvector<T>& v)
{
    v.delete_all();
}

} // namespace zk
