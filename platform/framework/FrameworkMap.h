// The framework's map of values keyed by value, with iteration by position. Iteration visits the
// entries in the order in which their keys were first added (stable, unlike a hash order, so
// anything written from a map comes out the same each time).
#pragma once

#include <iterator>
#include <list>
#include <unordered_map>

#include "platform/framework/FrameworkString.h"

// An iteration position: null at the end.
struct __POSITION {};
using POSITION = __POSITION *;

template <class K, class V> class CMap {
public:
    CMap() = default;
    CMap(const CMap &other) { *this = other; }
    CMap &operator=(const CMap &other) {
        if (this != &other) {
            RemoveAll();
            for (const Node &n : other.m_nodes)
                SetAt(n.key, n.value);
        }
        return *this;
    }

    int GetCount() const { return static_cast<int>(m_nodes.size()); }
    int GetSize() const { return GetCount(); }
    bool IsEmpty() const { return m_nodes.empty(); }
    // Sizing hint for the hash table.
    void InitHashTable(unsigned int size) { m_index.reserve(size); }

    bool Lookup(const K &key, V &value) const {
        auto it = m_index.find(key);
        if (it == m_index.end())
            return false;
        value = it->second->value;
        return true;
    }
    // The stored value, or null when the key is absent.
    const V *PLookup(const K &key) const {
        auto it = m_index.find(key);
        return it == m_index.end() ? nullptr : &it->second->value;
    }
    V *PLookup(const K &key) {
        auto it = m_index.find(key);
        return it == m_index.end() ? nullptr : &it->second->value;
    }
    void SetAt(const K &key, const V &value) { (*this)[key] = value; }
    V &operator[](const K &key) {
        auto it = m_index.find(key);
        if (it != m_index.end())
            return it->second->value;
        m_nodes.push_back(Node{key, V{}, {}});
        auto last = std::prev(m_nodes.end());
        last->self = last;
        m_index.emplace(key, last);
        return last->value;
    }
    bool RemoveKey(const K &key) {
        auto it = m_index.find(key);
        if (it == m_index.end())
            return false;
        m_nodes.erase(it->second);
        m_index.erase(it);
        return true;
    }
    void RemoveAll() {
        m_index.clear();
        m_nodes.clear();
    }

    POSITION GetStartPosition() const { return m_nodes.empty() ? nullptr : toPos(m_nodes.front()); }
    // Returns the entry at pos and moves pos to the next one (null after the last).
    void GetNextAssoc(POSITION &pos, K &key, V &value) const {
        const Node *n = reinterpret_cast<const Node *>(pos);
        key = n->key;
        value = n->value;
        auto next = std::next(n->self);
        pos = next == m_nodes.end() ? nullptr : toPos(*next);
    }

private:
    struct Node {
        K key;
        V value;
        typename std::list<Node>::iterator self;
    };
    static POSITION toPos(const Node &n) { return reinterpret_cast<POSITION>(const_cast<Node *>(&n)); }

    std::list<Node> m_nodes;
    std::unordered_map<K, typename std::list<Node>::iterator> m_index;
};

using CMapStringToString = CMap<CStringA, CStringA>;
using CMapStringToStringW = CMap<CStringW, CStringW>;
