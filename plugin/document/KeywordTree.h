// Finds every keyword of a set in a text in one pass: a character tree of the keywords with a
// failure link per node to the longest proper suffix of its path that is also a path, so a walk
// over the text reports every occurrence, overlapping and nested ones included.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkString.h"

// One occurrence: the index of the keyword's last character in the text and its length.
struct CSearchMatch {
    int32_t end = 0;
    int32_t length = 0;
    CStringW keyword;
    uintptr_t reference = 0;
};

class CKeywordTreeNode {
public:
    CKeywordTreeNode *failure = nullptr;
    // The ids of the keywords that end here, directly or through the failure links.
    std::vector<int32_t> outputs;
    int32_t ownKeyword = -1;
    char16_t character = 0;
    // Children sorted by character, so a lookup is a short binary search.
    std::vector<std::pair<char16_t, std::unique_ptr<CKeywordTreeNode>>> children;

    CKeywordTreeNode *child(char16_t c) const;
    CKeywordTreeNode *addChild(char16_t c);
};

class CKeywordTree {
public:
    CKeywordTree();
    ~CKeywordTree();
    CKeywordTree(const CKeywordTree &) = delete;
    CKeywordTree &operator=(const CKeywordTree &) = delete;

    // Keywords are compared exactly; an equal keyword's reference is replaced.
    void AddKeyword(const CStringW &keyword, uintptr_t reference);
    void Build();
    // False when not built; otherwise the matches replace the array's content.
    bool Search(const char16_t *text, CArray<CSearchMatch> &matches) const;
    bool Search(const CStringW &text, CArray<CSearchMatch> &matches) const { return Search(text.GetString(), matches); }
    // Calls onMatch(end, keyword id) for every match; false when not built.
    template <class OnMatch> bool Walk(const char16_t *text, OnMatch &&onMatch) const;
    void Reset();
    void Clear();

    bool IsBuilt() const { return m_built; }
    int KeywordCount() const { return int(m_keywords.size()); }
    const CStringW &KeywordAt(int32_t id) const { return m_keywords[size_t(id)].first; }
    uintptr_t ReferenceAt(int32_t id) const { return m_keywords[size_t(id)].second; }

private:
    std::vector<std::pair<CStringW, uintptr_t>> m_keywords; // in the order first added
    std::unordered_map<std::u16string, int32_t> m_index;
    std::unique_ptr<CKeywordTreeNode> m_root;
    // The root's children by character: most text characters fail at the root, so the root's
    // step is one table lookup.
    std::vector<CKeywordTreeNode *> m_rootTable;
    bool m_built = false;
};

// Descending (ascending false): longer matches first; equal lengths by end position ascending.
// Ascending: shorter first, equal lengths by end position ascending.
void SortSearchMatches(CArray<CSearchMatch> &matches, bool ascending);

template <class OnMatch> bool CKeywordTree::Walk(const char16_t *text, OnMatch &&onMatch) const {
    if (!m_built || !text)
        return false;
    const CKeywordTreeNode *root = m_root.get();
    const CKeywordTreeNode *s = root;
    for (int32_t i = 0; text[i]; ++i) {
        char16_t c = text[i];
        const CKeywordTreeNode *next = nullptr;
        while (s != root && !(next = s->child(c)))
            s = s->failure;
        if (s == root)
            next = m_rootTable[c];
        if (!next) {
            s = root;
            continue;
        }
        s = next;
        for (int32_t id : s->outputs)
            onMatch(i, id);
    }
    return true;
}
