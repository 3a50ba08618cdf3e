// The in-memory XML document: TreeNode elements sharing one TreeInfo per document. An element
// has a tag, one content text (held escaped unless it is CDATA), an ordered attribute set and
// ordered children; comments are not kept, processing instructions and the document type
// declaration live as text in the TreeInfo. Walks over a subtree (searches, teardown, document
// reassignment) use explicit queues or stacks, so deep documents never exhaust the call stack.
#pragma once

#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/core/VorlaneObject.h"
#include "lib/text/XmlAttributeSet.h"

#include <cstdint>

namespace vorlane {

class DataBuffer;
class ExtPtrArray;
class TreeInfo;

class TreeNode : public NonRefCountedObj {
public:
    static constexpr uint8_t kValid = 0xCE;
    static constexpr uint8_t kDead = 0x31;
    static constexpr uint32_t kInlineTag = 16;

    TreeNode() = default;
    ~TreeNode() override;
    TreeNode(const TreeNode &) = delete;
    TreeNode &operator=(const TreeNode &) = delete;

    bool isValid() const { return m_validity == kValid; }

    // ---- creation ----
    static TreeNode *create();
    static TreeNode *createRoot(const char *tag);
    static TreeNode *createRoot(const char *tag, const char *content);
    // spec is a tag, or "before,tag" to insert after the first child tagged before ("*" puts it
    // first); a null parent makes a new document.
    static TreeNode *createChild(TreeNode *parent, const char *spec, const char *content);

    // ---- tag and content ----
    bool setTag(const char *tag);
    const char *getTag() const;
    bool tagEquals(const char *text) const;
    // A probe of the form "*:name" also accepts a tag whose part after its first ':' is name.
    bool tagMatches(const char *probe) const;
    bool setContent(const char *text);
    bool setContentN(const char *text, uint32_t n);
    void setCdata(bool on);
    bool isCdata() const { return m_cdata != 0; }
    const char *getContent() const;
    uint32_t getContentSize() const;
    int32_t getContentInt() const;
    bool hasContent() const;
    bool appendContentRaw(StringBuffer &sb) const;
    bool appendContent(StringBuffer &sb) const;
    bool contentEquals(const char *text, bool caseSensitive) const;
    bool contentMatches(const char *pattern, bool caseSensitive) const;

    // ---- structure ----
    bool insertChild(int32_t index, TreeNode *child);
    bool appendChild(TreeNode *child);
    int32_t getNumChildren() const;
    TreeNode *getChild(int32_t index) const;
    TreeNode *firstChild() const { return getChild(0); }
    TreeNode *getParent() const { return isValid() ? m_parent : nullptr; }
    TreeNode *nextSibling() const { return isValid() ? m_next : nullptr; }
    TreeNode *prevSibling() const { return isValid() ? m_prev : nullptr; }
    TreeNode *getRoot() const;
    TreeInfo *getDoc() const { return isValid() ? m_doc : nullptr; }
    // Detaches the subtree into a document of its own; returns the old document when it
    // still lives.
    TreeInfo *removeFromTree(bool deleteOldDocument);

    // ---- searches ----
    TreeNode *findChild(const char *tag) const;
    TreeNode *findNthChild(int32_t n, const char *tag) const;
    TreeNode *findChildWithContent(int32_t n, const char *content) const;
    TreeNode *findChildWithAttr(const char *tag, const char *attrName, const char *valuePattern) const;
    TreeNode *searchTag(const char *tag);
    TreeNode *searchTagContent(const char *tag, const char *contentPattern);
    TreeNode *searchTagAttr(const char *tag, const char *attrName, bool caseSensitive, const char *valuePattern);

    // ---- attributes ----
    AttributeSet *getAttributes() const { return m_attrs; }
    // Takes the set (made by the parser); a set already present is deleted.
    void adoptAttributes(AttributeSet *set);
    bool addAttribute(StringBuffer &name, const char *value, uint32_t valueLength);
    bool setAttribute(const char *name, uint32_t nameLength, const char *value, uint32_t valueLength);
    bool getAttrValue(const char *name, StringBuffer &sb) const;
    bool hasAttrWithValue(const char *name, const char *value) const;
    bool removeAttribute(const char *name);

    // ---- document information ----
    bool getDeclEncoding(StringBuffer &sb, bool &found) const;
    bool setDeclEncoding(const char *encoding);
    bool ensureDeclEncoding(const char *encoding);
    bool getEmitBom() const;
    void setEmitBom(bool on);
    bool getEmitCompact() const;
    void setEmitCompact(bool on);

    // ---- handle counting (XML objects standing on the node) ----
    void addRef();
    bool release();
    int32_t documentRefCount() const;

    // ---- decoded content of the subtree ----
    bool getBinaryContent(DataBuffer &db, ExtPtrArray *parts);

    // ---- output ----
    // Appends the node and its subtree (with the prolog when it is the root).
    bool serializeXml(bool compact, StringBuffer &sb, int32_t index, int32_t depth, bool skipDecl);
    // The document's prolog alone, as serializeXml writes it before the root element.
    bool serializeProlog(bool compact, StringBuffer &sb, bool skipDecl);
    bool writeEndTag(bool compact, StringBuffer &sb, int32_t indentDepth) const;

    // The content buffer, made when missing (the parser appends to it).
    StringBuffer *contentBuffer();
    void dropContent();
    void setCdataFlag(bool on) { m_cdata = on ? 1 : 0; }
    TreeNode *lastChild() const;

private:
    friend class TreeInfo;
    bool writeStartPart(bool compact, StringBuffer &sb, bool first, int32_t depth) const;
    void setDocOfSubtree(TreeInfo *doc);
    // Breadth-first walk from this node; the first node the test accepts, or null.
    template <class Test>
    TreeNode *searchBreadthFirst(Test test);
    void freeTag();

    StringBuffer *m_content = nullptr;
    TreeInfo *m_doc = nullptr;
    union {
        char inlineTag[kInlineTag];
        char *heapTag;
    } m_tag = {{0}};
    uint8_t m_tagInline = 1;
    uint8_t m_cdata = 0;
    int32_t m_refCount = 0;
    AttributeSet *m_attrs = nullptr;
    ExtPtrArray *m_children = nullptr;
    TreeNode *m_parent = nullptr;
    TreeNode *m_next = nullptr;
    TreeNode *m_prev = nullptr;
    uint8_t m_validity = kValid;
};

class TreeInfo : public NonRefCountedObj, public VorlaneCritSec {
public:
    TreeInfo();
    ~TreeInfo() override;
    TreeInfo(const TreeInfo &) = delete;
    TreeInfo &operator=(const TreeInfo &) = delete;

    static TreeInfo *create();
    bool isValid() const { return m_validity == TreeNode::kValid; }
    TreeNode *getRootNode() const { return m_root; }

    uint8_t m_validity = TreeNode::kValid;
    uint8_t m_emitBom = 0;
    uint8_t m_emitCompact = 0;
    TreeNode *m_root = nullptr;
    AttributeSet m_decl;
    ExtPtrArraySb m_stylesheets;
    StringBuffer m_piText;
    StringBuffer m_doctype;
    int32_t m_refCount = 0;
};

} // namespace vorlane
