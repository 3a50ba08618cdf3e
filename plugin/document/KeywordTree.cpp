/*
 * Builds and walks the keyword tree. AddKeyword records each distinct keyword once, with its
 * reference. Build lays the keywords out as character paths, then sets the failure links breadth
 * first. Search collects the matches that Walk reports. Reset throws away the nodes but keeps the
 * keyword list, so keywords added later need a new Build; Clear also forgets the keywords, and a
 * Search before the next Build returns false.
 */
#include "plugin/document/KeywordTree.h"

#include <algorithm>
#include <deque>

CKeywordTreeNode *CKeywordTreeNode::child(char16_t c) const {
    // lower_bound on the sorted children gives either the entry for c or the place where it would
    // go; the equality check tells which.
    auto it = std::lower_bound(children.begin(), children.end(), c,
                               [](const auto &entry, char16_t key) { return entry.first < key; });
    return it != children.end() && it->first == c ? it->second.get() : nullptr;
}

CKeywordTreeNode *CKeywordTreeNode::addChild(char16_t c) {
    auto it = std::lower_bound(children.begin(), children.end(), c,
                               [](const auto &entry, char16_t key) { return entry.first < key; });
    if (it != children.end() && it->first == c)
        return it->second.get();
    auto node = std::make_unique<CKeywordTreeNode>();
    node->character = c;
    // Inserting at the lower_bound position keeps the children sorted, which the binary search in
    // child relies on.
    return children.emplace(it, c, std::move(node))->second.get();
}

CKeywordTree::CKeywordTree() { Reset(); }

CKeywordTree::~CKeywordTree() = default;

void CKeywordTree::AddKeyword(const CStringW &keyword, uintptr_t reference) {
    // emplace adds nothing when the keyword already has an id. The id is the keyword's index in
    // m_keywords, so ids stay stable and a repeated keyword only replaces the reference.
    auto [it, added] = m_index.emplace(keyword.Str(), int32_t(m_keywords.size()));
    if (added)
        m_keywords.emplace_back(keyword, reference);
    else
        m_keywords[size_t(it->second)].second = reference;
}

void CKeywordTree::Reset() {
    // Deep trees are taken apart level by level so the destruction never recurses deeply.
    if (m_root) {
        std::vector<std::unique_ptr<CKeywordTreeNode>> pending;
        pending.push_back(std::move(m_root));
        while (!pending.empty()) {
            // The node is destroyed at the end of this iteration, after its children have been
            // moved into pending, so no destructor ever has grandchildren to free.
            std::unique_ptr<CKeywordTreeNode> node = std::move(pending.back());
            pending.pop_back();
            for (auto &entry : node->children)
                pending.push_back(std::move(entry.second));
        }
    }
    m_root = std::make_unique<CKeywordTreeNode>();
    // The root fails to itself, so a failure chain always ends there.
    m_root->failure = m_root.get();
    // One slot per UTF-16 code unit; Build fills in the slots of the root's children.
    m_rootTable.assign(0x10000, nullptr);
    m_built = false;
}

void CKeywordTree::Clear() {
    Reset();
    m_keywords.clear();
    m_index.clear();
}

void CKeywordTree::Build() {
    Reset();
    CKeywordTreeNode *root = m_root.get();
    for (size_t id = 0; id < m_keywords.size(); ++id) {
        const std::u16string &word = m_keywords[id].first.Str();
        // An empty keyword gets no node and so never matches.
        if (word.empty())
            continue;
        CKeywordTreeNode *node = root;
        for (char16_t c : word)
            node = node->addChild(c);
        node->ownKeyword = int32_t(id);
        // A node's own keyword comes first in outputs; the keywords inherited through failure
        // links follow it.
        node->outputs.push_back(int32_t(id));
    }
    std::deque<CKeywordTreeNode *> queue;
    for (auto &entry : root->children) {
        entry.second->failure = root;
        m_rootTable[entry.first] = entry.second.get();
        queue.push_back(entry.second.get());
    }
    // Level by level, so a failure target's outputs are complete before they are copied.
    while (!queue.empty()) {
        CKeywordTreeNode *p = queue.front();
        queue.pop_front();
        for (auto &entry : p->children) {
            char16_t c = entry.first;
            CKeywordTreeNode *r = entry.second.get();
            queue.push_back(r);
            // Walks the parent's failure chain for the longest suffix that c can extend. With "he"
            // and "she", the node for "she" has parent "sh", which fails to "h"; "h" has child
            // 'e', so "she" fails to "he" and inherits its output, and both are reported at the
            // same position.
            CKeywordTreeNode *s = p->failure;
            CKeywordTreeNode *target = nullptr;
            for (;;) {
                if ((target = s->child(c)) || s == root)
                    break;
                s = s->failure;
            }
            // When not even the root can extend by c, the node fails to the root.
            r->failure = target ? target : root;
            // The root has no outputs, so there is nothing to inherit from it.
            if (r->failure != root)
                r->outputs.insert(r->outputs.end(), r->failure->outputs.begin(), r->failure->outputs.end());
        }
    }
    m_built = true;
}

bool CKeywordTree::Search(const char16_t *text, CArray<CSearchMatch> &matches) const {
    if (!m_built)
        return false;
    matches.RemoveAll();
    Walk(text, [&](int32_t end, int32_t id) {
        const auto &entry = m_keywords[size_t(id)];
        // end is the index of the last character, so the match starts at end - length + 1.
        matches.Add(CSearchMatch{end, entry.first.GetLength(), entry.first, entry.second});
    });
    return true;
}

void SortSearchMatches(CArray<CSearchMatch> &matches, bool ascending) {
    std::sort(matches.begin(), matches.end(), [ascending](const CSearchMatch &a, const CSearchMatch &b) {
        if (a.length != b.length)
            return ascending ? a.length < b.length : a.length > b.length;
        // Equal lengths are ordered by end in either direction: for lengths 3, 5, 3 at ends 9, 4,
        // 2, descending gives (5,4), (3,2), (3,9).
        return a.end < b.end;
    });
}
