// The framework's growable array of values, indexed by int, with the operations the plug-in
// calls. Out-of-range indexes raise CInvalidArgException.
#pragma once

#include <algorithm>
#include <concepts>
#include <vector>

#include "platform/framework/FrameworkException.h"
#include "platform/framework/FrameworkString.h"

template <class T> class CArray {
public:
    CArray() = default;

    int GetSize() const { return static_cast<int>(m_items.size()); }
    int GetCount() const { return GetSize(); }
    int GetUpperBound() const { return GetSize() - 1; }
    bool IsEmpty() const { return m_items.empty(); }
    void SetSize(int size) { m_items.resize(static_cast<size_t>(std::max(size, 0))); }
    void RemoveAll() { m_items.clear(); }

    const T &GetAt(int i) const { return m_items[check(i)]; }
    T &GetAt(int i) { return m_items[check(i)]; }
    T &ElementAt(int i) { return m_items[check(i)]; }
    void SetAt(int i, const T &v) { m_items[check(i)] = v; }
    // Sets the element, growing the array (with default elements) when needed.
    void SetAtGrow(int i, const T &v) {
        if (i < 0)
            throw CInvalidArgException();
        if (i >= GetSize())
            SetSize(i + 1);
        m_items[static_cast<size_t>(i)] = v;
    }
    template <std::integral I> const T &operator[](I i) const { return GetAt(static_cast<int>(i)); }
    template <std::integral I> T &operator[](I i) { return GetAt(static_cast<int>(i)); }

    // Adds at the end; returns the new element's index.
    int Add(const T &v) {
        m_items.push_back(v);
        return GetSize() - 1;
    }
    // Appends all elements of another array; returns the index of the first appended one.
    int Append(const CArray &other) {
        int first = GetSize();
        m_items.insert(m_items.end(), other.m_items.begin(), other.m_items.end());
        return first;
    }
    void Copy(const CArray &other) { m_items = other.m_items; }
    void InsertAt(int i, const T &v, int count = 1) {
        if (i < 0 || i > GetSize())
            throw CInvalidArgException();
        m_items.insert(m_items.begin() + i, static_cast<size_t>(std::max(count, 0)), v);
    }
    void RemoveAt(int i, int count = 1) {
        if (i < 0 || count < 0 || i + count > GetSize())
            throw CInvalidArgException();
        m_items.erase(m_items.begin() + i, m_items.begin() + i + count);
    }

    // Sorts in place by the elements' order (strings: code unit by code unit): kind 1
    // descending, any other kind ascending.
    void Sort(int kind = 0) {
        if (kind == 1)
            std::stable_sort(m_items.begin(), m_items.end(), [](const T &a, const T &b) { return b < a; });
        else
            std::stable_sort(m_items.begin(), m_items.end(), [](const T &a, const T &b) { return a < b; });
    }

    // Range access for the standard algorithms and range-for.
    auto begin() { return m_items.begin(); }
    auto end() { return m_items.end(); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

    friend bool operator==(const CArray &a, const CArray &b) { return a.m_items == b.m_items; }

private:
    size_t check(int i) const {
        if (i < 0 || i >= GetSize())
            throw CInvalidArgException();
        return static_cast<size_t>(i);
    }

    std::vector<T> m_items;
};

using CStringArray = CArray<CStringA>;
using CStringArrayW = CArray<CStringW>;
