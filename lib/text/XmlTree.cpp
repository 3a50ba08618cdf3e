/*
 * Implements the XML element nodes and their shared per-document record. Short tags are kept
 * inline in the node and longer ones on the heap. Non-CDATA content is kept in escaped form, so
 * comparisons escape the probe text instead of decoding the content. Children sit in an array
 * mirrored by prev/next sibling links, and every node points at its TreeInfo. Only a node with no
 * document and no parent (such as one from create()) can be inserted; removeFromTree moves a
 * subtree, with its handle counts, into a new TreeInfo, and the TreeInfo destructor deletes every
 * node of its tree.
 */
#include "lib/text/XmlTree.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/MemUtils.h"
#include "lib/core/ObjectQueue.h"

#include <cstring>
#include <new>

namespace vorlane {

namespace {

// Accepts ASCII letters and digits, every byte from 0x80 up (so multibyte UTF-8 sequences survive
// whole) and the five punctuation bytes listed.
bool isTagByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 || c == '!' ||
           c == '-' || c == '.' || c == ':' || c == '_';
}

// Keeps the tag bytes of a NUL-terminated text in place.
void filterTagInPlace(char *text)
{
    // The write pointer never passes the read pointer, so compacting in place is sound; "my
    // tag<x>" becomes "mytagx".
    char *out = text;
    for (char *p = text; *p != '\0'; ++p) {
        if (isTagByte(static_cast<unsigned char>(*p)))
            *out++ = *p;
    }
    *out = '\0';
}

// A tag probe "*:name" accepts the whole tag name, or a tag whose part after its first ':' is name.
bool tagMatchesProbe(const char *tag, const char *probe)
{
    // Example: probe "*:item" accepts "item" and "ns:item" but rejects "a:b:item", whose part
    // after the first ':' is "b:item"; any other probe must equal the tag exactly.
    if (probe[0] == '*' && probe[1] == ':') {
        const char *local = probe + 2;
        if (std::strcmp(tag, local) == 0)
            return true;
        const char *colon = std::strchr(tag, ':');
        return colon != nullptr && std::strcmp(colon + 1, local) == 0;
    }
    return std::strcmp(tag, probe) == 0;
}

} // namespace

// ---- creation and destruction ---------------------------------------------------------------

TreeNode::~TreeNode()
{
    // Teardown runs only while the validity mark is kValid, and the node is marked kDead once
    // done.
    if (m_validity != kValid)
        return;
    freeTag();
    StringBuffer::deleteSb(m_content);
    m_content = nullptr;
    delete m_attrs;
    m_attrs = nullptr;
    delete m_children;
    m_children = nullptr;
    m_validity = kDead;
}

void TreeNode::freeTag()
{
    // m_tagInline == 0 means the union holds heapTag; after freeing, the union is reset to an
    // empty inline tag so it never holds a dangling pointer.
    if (m_tagInline == 0) {
        delete[] m_tag.heapTag;
        m_tagInline = 1;
        m_tag.inlineTag[0] = '\0';
    }
}

TreeNode *TreeNode::create() { return new (std::nothrow) TreeNode(); }

TreeNode *TreeNode::createRoot(const char *tag) { return createRoot(tag, nullptr); }

TreeNode *TreeNode::createRoot(const char *tag, const char *content)
{
    // Both objects are made before any check, so a failure at any step deletes both; the node is
    // linked to the document only once everything succeeded.
    TreeNode *node = create();
    TreeInfo *doc = TreeInfo::create();
    if (node == nullptr || doc == nullptr || !node->setTag(tag) || (content != nullptr && !node->setContent(content))) {
        delete node;
        delete doc;
        return nullptr;
    }
    doc->m_root = node;
    node->m_doc = doc;
    return node;
}

TreeNode *TreeNode::createChild(TreeNode *parent, const char *spec, const char *content)
{
    if (spec == nullptr)
        spec = "";
    // Example: spec "title,author" makes a tag "author" placed after the first child matching
    // probe "title"; without a comma the whole spec is the tag.
    const char *comma = std::strchr(spec, ',');
    if (parent == nullptr)
        return createRoot(comma != nullptr ? comma + 1 : spec, content);
    if (!parent->isValid())
        return nullptr;
    TreeNode *node = create();
    if (node == nullptr)
        return nullptr;
    // Tag and content are set before insertion, so a failure leaves the parent unchanged.
    bool ok = node->setTag(comma != nullptr ? comma + 1 : spec) && (content == nullptr || node->setContent(content));
    // Default position is the end, used when the text before the comma matches no child.
    int32_t index = parent->getNumChildren();
    if (ok && comma != nullptr) {
        StringBuffer before;
        before.appendN(spec, static_cast<uint32_t>(comma - spec));
        // Only the exact text "*" means first; a probe such as "*:x" goes through the search
        // below.
        if (before.equals("*")) {
            index = 0;
        } else {
            for (int32_t i = 0; i < parent->getNumChildren(); ++i) {
                if (tagMatchesProbe(parent->getChild(i)->getTag(), before.getString())) {
                    // Example: children [a, b, c] and spec "b,x" give index 2, so the order
                    // becomes a, b, x, c.
                    index = i + 1;
                    break;
                }
            }
        }
    }
    if (!ok || !parent->insertChild(index, node)) {
        delete node;
        return nullptr;
    }
    return node;
}

// ---- tag and content ------------------------------------------------------------------------

bool TreeNode::setTag(const char *tag)
{
    if (!isValid())
        return false;
    if (tag == nullptr)
        tag = "";
    size_t n = std::strlen(tag);
    // Tags up to 15 bytes fit inline with their NUL; a 16-byte tag takes the heap path.
    if (n < kInlineTag) {
        // The text may be this node's own heap tag: copy before freeing.
        char copy[kInlineTag];
        std::memcpy(copy, tag, n + 1);
        freeTag();
        std::memcpy(m_tag.inlineTag, copy, n + 1);
        filterTagInPlace(m_tag.inlineTag);
        return true;
    }
    // The new buffer is filled before freeTag, so a tag pointing into this node's own heap tag is
    // still readable, and a failed allocation leaves the old tag intact. Filtering may shorten the
    // text, but it stays on the heap.
    char *heap = new (std::nothrow) char[n + 1];
    if (heap == nullptr)
        return false;
    std::memcpy(heap, tag, n + 1);
    filterTagInPlace(heap);
    freeTag();
    m_tag.heapTag = heap;
    m_tagInline = 0;
    return true;
}

const char *TreeNode::getTag() const
{
    if (!isValid())
        return "";
    return m_tagInline != 0 ? m_tag.inlineTag : m_tag.heapTag;
}

// A null text compares as the empty string.
bool TreeNode::tagEquals(const char *text) const { return isValid() && std::strcmp(getTag(), text != nullptr ? text : "") == 0; }

bool TreeNode::tagMatches(const char *probe) const { return isValid() && probe != nullptr && tagMatchesProbe(getTag(), probe); }

StringBuffer *TreeNode::contentBuffer()
{
    // Made on first use; the result is null when creation fails.
    if (m_content == nullptr)
        m_content = StringBuffer::create();
    return m_content;
}

void TreeNode::dropContent()
{
    StringBuffer::deleteSb(m_content);
    m_content = nullptr;
}

bool TreeNode::setContent(const char *text)
{
    // A null text is passed with length 0 and clears the content in setContentN.
    return setContentN(text, text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0) ;
}

bool TreeNode::setContentN(const char *text, uint32_t n)
{
    if (!isValid())
        return false;
    // A null text empties existing content but keeps its buffer.
    if (text == nullptr) {
        if (m_content != nullptr)
            m_content->clear();
        return true;
    }
    StringBuffer *sb = contentBuffer();
    if (sb == nullptr)
        return false;
    sb->clear();
    if (!sb->appendN(text, n))
        return false;
    // Non-CDATA text is escaped in place after appending, so the stored form is escaped.
    return m_cdata != 0 || sb->escapeXmlFrom(0);
}

void TreeNode::setCdata(bool on)
{
    // Flipping the flag converts stored content between escaped and raw forms; setting the same
    // value again does nothing.
    if (!isValid() || (m_cdata != 0) == on)
        return;
    m_cdata = on ? 1 : 0;
    if (m_content == nullptr)
        return;
    if (on)
        m_content->decodeXmlEntities(0);
    else
        m_content->escapeXmlFrom(0);
}

const char *TreeNode::getContent() const { return isValid() && m_content != nullptr ? m_content->getString() : ""; }

uint32_t TreeNode::getContentSize() const { return isValid() && m_content != nullptr ? m_content->getSize() : 0; }

int32_t TreeNode::getContentInt() const { return isValid() && m_content != nullptr ? m_content->intValue() : 0; }

bool TreeNode::hasContent() const { return getContentSize() != 0; }

bool TreeNode::appendContentRaw(StringBuffer &sb) const
{
    if (!isValid())
        return false;
    // Appends the stored form as is, still escaped for non-CDATA content.
    return m_content == nullptr || sb.appendSb(*m_content);
}

bool TreeNode::appendContent(StringBuffer &sb) const
{
    if (!isValid())
        return false;
    if (m_content == nullptr)
        return true;
    // Only the part appended from start on is decoded, so text already in sb is left untouched.
    uint32_t start = sb.getSize();
    if (!sb.appendSb(*m_content))
        return false;
    if (m_cdata == 0)
        sb.decodeXmlEntities(start);
    return true;
}

bool TreeNode::contentEquals(const char *text, bool caseSensitive) const
{
    if (!isValid())
        return false;
    // A node without a content buffer equals only a null or empty text.
    if (m_content == nullptr)
        return text == nullptr || *text == '\0';
    if (text == nullptr)
        text = "";
    // The probe is escaped to match the stored escaped form rather than decoding the content.
    if (m_cdata == 0 && containsXmlSpecialChars(text)) {
        StringBuffer escaped(text);
        escaped.escapeXmlFrom(0);
        return caseSensitive ? m_content->equals(escaped.getString()) : m_content->equalsIgnoreCase(escaped.getString());
    }
    return caseSensitive ? m_content->equals(text) : m_content->equalsIgnoreCase(text);
}

bool TreeNode::contentMatches(const char *pattern, bool caseSensitive) const
{
    if (!isValid() || m_content == nullptr || pattern == nullptr)
        return false;
    // The pattern is escaped the same way, so it is matched against the stored escaped text.
    if (m_cdata == 0 && containsXmlSpecialChars(pattern)) {
        StringBuffer escaped(pattern);
        escaped.escapeXmlFrom(0);
        return wildcardMatch(m_content->getString(), escaped.getString(), caseSensitive);
    }
    return wildcardMatch(m_content->getString(), pattern, caseSensitive);
}

// ---- structure ------------------------------------------------------------------------------

int32_t TreeNode::getNumChildren() const { return isValid() && m_children != nullptr ? m_children->getSize() : 0; }

TreeNode *TreeNode::getChild(int32_t index) const
{
    if (!isValid() || m_children == nullptr)
        return nullptr;
    return static_cast<TreeNode *>(m_children->elementAt(index));
}

TreeNode *TreeNode::lastChild() const
{
    if (!isValid() || m_children == nullptr)
        return nullptr;
    return static_cast<TreeNode *>(m_children->lastElement());
}

TreeNode *TreeNode::getRoot() const
{
    // The root is reached through the document, so a node without a valid document has none.
    if (!isValid() || m_doc == nullptr || !m_doc->isValid())
        return nullptr;
    return m_doc->m_root;
}

void TreeNode::setDocOfSubtree(TreeInfo *doc)
{
    // An explicit stack instead of recursion; visiting order does not matter because every node
    // gets the same document.
    ExtPtrArray stack;
    stack.appendObject(this);
    while (stack.getSize() != 0) {
        TreeNode *node = static_cast<TreeNode *>(stack.pop());
        if (node == nullptr || !node->isValid())
            continue;
        node->m_doc = doc;
        for (int32_t i = 0; i < node->getNumChildren(); ++i)
            stack.appendObject(node->getChild(i));
    }
}

bool TreeNode::insertChild(int32_t index, TreeNode *child)
{
    // The child must be free: no document and no parent, so a node already in a tree cannot be
    // inserted twice.
    if (!isValid() || child == nullptr || child == this || !child->isValid() || child->m_doc != nullptr ||
        child->m_parent != nullptr)
        return false;
    if (m_children == nullptr) {
        m_children = ExtPtrArray::create();
        if (m_children == nullptr)
            return false;
    }
    int32_t count = m_children->getSize();
    // Out-of-range indexes are clamped: -5 becomes 0, and 99 with 3 children becomes 3.
    if (index < 0)
        index = 0;
    if (index > count)
        index = count;
    if (!m_children->insertAt(index, child)) {
        // An array made just for this insert is dropped again, keeping null as the only form of
        // "no children".
        if (count == 0) {
            delete m_children;
            m_children = nullptr;
        }
        return false;
    }
    // Links are taken from the array after inserting, so getChild(index + 1) is the node that used
    // to sit at index.
    TreeNode *prev = index > 0 ? getChild(index - 1) : nullptr;
    TreeNode *next = getChild(index + 1);
    child->m_prev = prev;
    child->m_next = next;
    if (prev != nullptr)
        prev->m_next = child;
    if (next != nullptr)
        next->m_prev = child;
    child->m_parent = this;
    // A leaf takes the document directly; a child with children has its whole subtree updated.
    if (child->m_children == nullptr)
        child->m_doc = m_doc;
    else
        child->setDocOfSubtree(m_doc);
    return true;
}

bool TreeNode::appendChild(TreeNode *child) { return insertChild(getNumChildren(), child); }

TreeInfo *TreeNode::removeFromTree(bool deleteOldDocument)
{
    if (!isValid() || m_parent == nullptr)
        return nullptr;
    TreeInfo *oldDoc = m_doc;
    if (oldDoc == nullptr || !oldDoc->isValid())
        return nullptr;
    // The old document is locked while the node is unlinked and the subtree is moved.
    oldDoc->enterCriticalSection();
    TreeNode *parent = m_parent;
    int32_t index = -1;
    // Linear scan for the node's slot; if it is missing from its parent, no new document is made
    // and null is returned.
    for (int32_t i = 0; i < parent->getNumChildren(); ++i) {
        if (parent->getChild(i) == this) {
            index = i;
            break;
        }
    }
    TreeInfo *newDoc = index >= 0 ? TreeInfo::create() : nullptr;
    if (newDoc == nullptr) {
        oldDoc->leaveCriticalSection();
        return nullptr;
    }
    if (m_prev != nullptr)
        m_prev->m_next = m_next;
    if (m_next != nullptr)
        m_next->m_prev = m_prev;
    m_prev = nullptr;
    m_next = nullptr;
    parent->m_children->removeAt(index);
    // An emptied child array is deleted, keeping the null-means-no-children rule.
    if (parent->m_children->getSize() == 0) {
        delete parent->m_children;
        parent->m_children = nullptr;
    }
    // Handle counts move with the subtree. Example: nodes holding 2, 0 and 1 handles give moved =
    // 3, so an old count of 5 drops to 2 and the new document starts at 3.
    int32_t moved = 0;
    ExtPtrArray stack;
    stack.appendObject(this);
    while (stack.getSize() != 0) {
        TreeNode *node = static_cast<TreeNode *>(stack.pop());
        if (node == nullptr || !node->isValid())
            continue;
        moved += node->m_refCount;
        node->m_doc = newDoc;
        for (int32_t i = 0; i < node->getNumChildren(); ++i)
            stack.appendObject(node->getChild(i));
    }
    newDoc->m_root = this;
    newDoc->m_refCount = moved;
    m_parent = nullptr;
    oldDoc->leaveCriticalSection();
    oldDoc->m_refCount -= moved;
    // Clamped at zero so inconsistent counts cannot go negative.
    if (oldDoc->m_refCount < 0)
        oldDoc->m_refCount = 0;
    // The old document is deleted only when asked and no handles remain; null is returned then, as
    // it is on failure.
    if (deleteOldDocument && oldDoc->m_refCount == 0) {
        delete oldDoc;
        return nullptr;
    }
    return oldDoc;
}

// ---- searches -------------------------------------------------------------------------------

TreeNode *TreeNode::findChild(const char *tag) const
{
    if (tag == nullptr)
        return nullptr;
    // Uses the probe rules, so "*:name" also finds prefixed tags.
    for (int32_t i = 0; i < getNumChildren(); ++i) {
        TreeNode *child = getChild(i);
        if (child != nullptr && tagMatchesProbe(child->getTag(), tag))
            return child;
    }
    return nullptr;
}

TreeNode *TreeNode::findNthChild(int32_t n, const char *tag) const
{
    if (tag == nullptr || n < 0)
        return nullptr;
    for (int32_t i = 0; i < getNumChildren(); ++i) {
        TreeNode *child = getChild(i);
        // n counts down only for children whose tag matched, thanks to short-circuiting: n = 1
        // returns the second match.
        if (child != nullptr && tagMatchesProbe(child->getTag(), tag) && n-- == 0)
            return child;
    }
    return nullptr;
}

TreeNode *TreeNode::findChildWithContent(int32_t n, const char *content) const
{
    for (int32_t i = 0; i < getNumChildren(); ++i) {
        TreeNode *child = getChild(i);
        // Case-sensitive comparison; a null content matches children with no or empty content.
        if (child != nullptr && child->contentEquals(content, true) && n-- == 0)
            return child;
    }
    return nullptr;
}

TreeNode *TreeNode::findChildWithAttr(const char *tag, const char *attrName, const char *valuePattern) const
{
    if (tag == nullptr)
        return nullptr;
    for (int32_t i = 0; i < getNumChildren(); ++i) {
        TreeNode *child = getChild(i);
        // Children without an attribute set are skipped before the set is asked for a match.
        if (child != nullptr && tagMatchesProbe(child->getTag(), tag) && child->m_attrs != nullptr &&
            child->m_attrs->hasAttrMatching(attrName, true, valuePattern))
            return child;
    }
    return nullptr;
}

template <class Test>
TreeNode *TreeNode::searchBreadthFirst(Test test)
{
    if (!isValid())
        return nullptr;
    // toVisit holds nodes waiting to be tested; withChildren holds tested nodes whose children are
    // not yet queued. Children of one parent are queued only when toVisit runs empty, so nodes are
    // still tested level by level.
    _voQueue toVisit;
    _voQueue withChildren;
    toVisit.push(this);
    for (;;) {
        TreeNode *node = static_cast<TreeNode *>(toVisit.pop());
        if (node == nullptr) {
            TreeNode *parent = static_cast<TreeNode *>(withChildren.pop());
            if (parent == nullptr)
                return nullptr;
            for (int32_t i = 0; i < parent->getNumChildren(); ++i) {
                // A failed push ends the search with null, the same result as no match.
                if (!toVisit.push(parent->getChild(i)))
                    return nullptr;
            }
            continue;
        }
        if (!node->isValid())
            continue;
        if (test(node))
            return node;
        if (node->getNumChildren() != 0 && !withChildren.push(node))
            return nullptr;
    }
}

TreeNode *TreeNode::searchTag(const char *tag)
{
    if (tag == nullptr)
        return nullptr;
    return searchBreadthFirst([tag](TreeNode *n) { return tagMatchesProbe(n->getTag(), tag); });
}

TreeNode *TreeNode::searchTagContent(const char *tag, const char *contentPattern)
{
    if (tag == nullptr)
        return nullptr;
    return searchBreadthFirst([tag, contentPattern](TreeNode *n) {
        // The tag is compared exactly, not as a probe; a null pattern becomes "", and nodes
        // without a content buffer never match.
        return std::strcmp(n->getTag(), tag) == 0 && n->contentMatches(contentPattern != nullptr ? contentPattern : "", true);
    });
}

TreeNode *TreeNode::searchTagAttr(const char *tag, const char *attrName, bool caseSensitive, const char *valuePattern)
{
    if (tag == nullptr)
        return nullptr;
    // Everything is captured by value; the pointers stay owned by the caller.
    return searchBreadthFirst([=](TreeNode *n) {
        return tagMatchesProbe(n->getTag(), tag) && n->m_attrs != nullptr &&
               n->m_attrs->hasAttrMatching(attrName, caseSensitive, valuePattern);
    });
}

// ---- attributes -----------------------------------------------------------------------------

void TreeNode::adoptAttributes(AttributeSet *set)
{
    delete m_attrs;
    m_attrs = set;
}

bool TreeNode::addAttribute(StringBuffer &name, const char *value, uint32_t valueLength)
{
    if (!isValid())
        return false;
    // After keepNameChars, a name starting with a digit, '-' or '.' gets an "A" prefix: "1x"
    // becomes "A1x".
    name.keepNameChars();
    char first = name.charAt(0);
    if ((first >= '0' && first <= '9') || first == '-' || first == '.')
        name.prepend("A");
    if (m_attrs == nullptr && (m_attrs = AttributeSet::create()) == nullptr)
        return false;
    return m_attrs->addAttributeSb(name, value, valueLength);
}

bool TreeNode::setAttribute(const char *name, uint32_t nameLength, const char *value, uint32_t valueLength)
{
    if (!isValid() || name == nullptr)
        return false;
    if (m_attrs == nullptr && (m_attrs = AttributeSet::create()) == nullptr)
        return false;
    StringBuffer sb;
    sb.appendN(name, nameLength);
    // Removing first leaves at most one attribute of this name; copying the name into sb gives a
    // NUL-terminated text of exactly nameLength bytes.
    m_attrs->removeAttribute(sb.getString());
    return m_attrs->addAttribute(sb.getString(), sb.getSize(), value, valueLength);
}

bool TreeNode::getAttrValue(const char *name, StringBuffer &sb) const
{
    if (!isValid() || m_attrs == nullptr) {
        // sb is cleared so the caller never reads stale text on failure.
        sb.clear();
        return false;
    }
    return m_attrs->getAttribute(name, sb);
}

bool TreeNode::hasAttrWithValue(const char *name, const char *value) const
{
    return isValid() && m_attrs != nullptr && m_attrs->hasAttrWithValue(name, value);
}

bool TreeNode::removeAttribute(const char *name) { return isValid() && m_attrs != nullptr && m_attrs->removeAttribute(name); }

// ---- document information -------------------------------------------------------------------

bool TreeNode::getDeclEncoding(StringBuffer &sb, bool &found) const
{
    // Returns false only when the node or its document is invalid; true with found false means no
    // encoding attribute exists.
    found = false;
    sb.clear();
    if (!isValid() || m_doc == nullptr || !m_doc->isValid())
        return false;
    found = m_doc->m_decl.getAttribute("encoding", sb);
    return true;
}

bool TreeNode::setDeclEncoding(const char *encoding)
{
    if (!isValid() || m_doc == nullptr || !m_doc->isValid())
        return false;
    AttributeSet &decl = m_doc->m_decl;
    // A version attribute "1.0" (lengths 7 and 3) is added first when missing; a null encoding
    // then only removes any encoding.
    if (!decl.hasAttribute("version") && !decl.addAttribute("version", 7, "1.0", 3))
        return false;
    decl.removeAttribute("encoding");
    if (encoding == nullptr)
        return true;
    return decl.addAttribute("encoding", 8, encoding, static_cast<uint32_t>(std::strlen(encoding)));
}

bool TreeNode::ensureDeclEncoding(const char *encoding)
{
    if (!isValid() || m_doc == nullptr || !m_doc->isValid())
        return false;
    // An existing encoding is kept as it is.
    return m_doc->m_decl.hasAttribute("encoding") || setDeclEncoding(encoding);
}

bool TreeNode::getEmitBom() const { return isValid() && m_doc != nullptr && m_doc->isValid() && m_doc->m_emitBom != 0; }

void TreeNode::setEmitBom(bool on)
{
    if (isValid() && m_doc != nullptr && m_doc->isValid())
        m_doc->m_emitBom = on ? 1 : 0;
}

bool TreeNode::getEmitCompact() const
{
    return isValid() && m_doc != nullptr && m_doc->isValid() && m_doc->m_emitCompact != 0;
}

void TreeNode::setEmitCompact(bool on)
{
    if (isValid() && m_doc != nullptr && m_doc->isValid())
        m_doc->m_emitCompact = on ? 1 : 0;
}

// ---- handle counting ------------------------------------------------------------------------

void TreeNode::addRef()
{
    if (!isValid())
        return;
    // A handle is counted both on the node and on its document; removeFromTree uses the node
    // counts to move document counts.
    ++m_refCount;
    if (m_doc != nullptr && m_doc->isValid())
        ++m_doc->m_refCount;
}

bool TreeNode::release()
{
    if (!isValid())
        return false;
    bool ok = true;
    // Each count is decremented independently; the result is false if either was already zero or
    // the document is missing, yet the other is still decremented.
    if (m_doc != nullptr && m_doc->isValid() && m_doc->m_refCount > 0)
        --m_doc->m_refCount;
    else
        ok = false;
    if (m_refCount > 0)
        --m_refCount;
    else
        ok = false;
    return ok;
}

int32_t TreeNode::documentRefCount() const
{
    return isValid() && m_doc != nullptr && m_doc->isValid() ? m_doc->m_refCount : 0;
}

// ---- decoded content ------------------------------------------------------------------------

bool TreeNode::getBinaryContent(DataBuffer &db, ExtPtrArray *parts)
{
    bool ok = true;
    // The test returns true only to stop the walk on a failure, so every node with content is
    // visited in breadth-first order.
    searchBreadthFirst([&](TreeNode *n) {
        if (!n->hasContent())
            return false;
        const char *content = n->getContent();
        // Content longer than 7 bytes is always taken as base64 text.
        if (n->getContentSize() > 7) {
            db.appendEncoded(content, "base64");
            return false;
        }
        if (parts != nullptr && n->hasAttrWithValue("src", "ext")) {
            // Short content marked src="ext" is an index into parts: content "2" appends parts
            // element 2; a missing element is skipped.
            DataBuffer *part = static_cast<DataBuffer *>(parts->elementAt(n->getContentInt()));
            if (part != nullptr && !db.appendDb(*part)) {
                ok = false;
                return true;
            }
            return false;
        }
        if (!db.appendEncoded(content, "base64")) {
            ok = false;
            return true;
        }
        return false;
    });
    return ok;
}

// ---- the document ---------------------------------------------------------------------------

TreeInfo::TreeInfo() { m_stylesheets.setOwnsObjects(true); }

TreeInfo *TreeInfo::create() { return new (std::nothrow) TreeInfo(); }

TreeInfo::~TreeInfo()
{
    if (m_validity != TreeNode::kValid)
        return;
    // Level by level through a queue: teardown needs no stack in proportion to the depth.
    if (m_root != nullptr && m_root->isValid()) {
        _voQueue queue;
        queue.push(m_root);
        // A node's children are queued before it is deleted, so they are read while the node is
        // still valid.
        while (TreeNode *node = static_cast<TreeNode *>(queue.pop())) {
            if (!node->isValid())
                continue;
            for (int32_t i = 0; i < node->getNumChildren(); ++i)
                queue.push(node->getChild(i));
            delete node;
        }
    }
    // Marking the document dead makes a repeated destructor call skip the teardown.
    m_validity = TreeNode::kDead;
    m_root = nullptr;
}

} // namespace vorlane
