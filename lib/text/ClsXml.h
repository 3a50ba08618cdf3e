// The library's XML object: an implementation object standing on one node of an XML document.
// Several objects may stand in one document; each holds one handle count on its node, and the
// last one to leave deletes the document. Every call takes the object's lock first, then the
// document's lock around any access to nodes.
#pragma once

#include "lib/runtime/ClsBase.h"
#include "lib/text/XmlTree.h"

#include <cstdint>

namespace vorlane {

class DataBuffer;
class ExtPtrArray;

class ClsXml : public ClsBase {
public:
    static constexpr uint32_t kXmlValidity = 0x11BBDCE9;

    // An object on the root "unnamed" of a new document; null when memory runs out.
    static ClsXml *createNewCls();
    ~ClsXml() override;

    bool getAsText(XString &out) override;

    // ---- public methods (own log context each) ----
    bool VorlanePath(const XString &path, XString &out);
    bool Clear();
    bool FirstChild2();
    ClsXml *FirstChild();
    bool GetChild2(int32_t index);
    ClsXml *GetChild(int32_t index);
    bool GetParent2();
    void GetRoot2();
    ClsXml *GetSelf();
    bool LoadXmlFile2(const XString &path, bool autoTrim);
    bool NextSibling2();
    void RemoveFromTree();
    bool SaveXml(const XString &path);

    // ---- navigation ----
    bool getChild2(int32_t index);
    bool getParent2();
    ClsXml *getChildNoLog(int32_t index);
    bool moveToChildWithTag(const char *tagOrPath);
    ClsXml *getChildWithTag(const char *tagOrPath);
    ClsXml *findChildWithAttr(const char *tagOrPath, const char *attrName, const char *valuePattern);
    // Evaluates a path from the object's node (the object does not move); the node reached or
    // null. Callers hold the object and document locks.
    TreeNode *navigatePath(const char *path, bool lastIsReturnCommand, bool create, StringBuffer &returnCommand,
                           LogBase &log);
    // A path whose last part says what to return: "*" content, "(name)" an attribute, "$" move.
    bool vorlanePath(const char *path, XString &out, LogBase &log);

    // ---- reading ----
    bool getTag(StringBuffer &sb);
    bool tagEquals(const char *text);
    int32_t get_NumChildren();
    bool getChildTagByIndex(int32_t index, StringBuffer &sb);
    bool getChildContentByIndex(int32_t index, StringBuffer &sb);
    // The stored (escaped) content; valid while the node keeps it.
    const char *getContentPtr();
    uint32_t getContentSize();
    int32_t getContentInt();
    bool getContentSb(StringBuffer &sb);
    bool appendContentSb(StringBuffer &sb);
    bool getContentXs(XString &out);
    bool getChildContentByPath(const char *path, StringBuffer &sb, bool append);
    bool contentEquals(const char *text);
    bool childContentEquals(const char *tag, const char *text);
    bool getAttrValue(const char *name, StringBuffer &sb);
    int32_t getAttrValueInt(const char *name);
    bool hasAttrWithValue(const char *name, const char *value);
    bool getXmlSb(bool compact, StringBuffer &sb);
    bool getBinaryContent(DataBuffer &db, ExtPtrArray *parts);

    // ---- writing ----
    bool put_Tag(const char *tag);
    bool put_Content(const char *text);
    bool put_Cdata(bool on);
    bool addAttribute(const char *name, const char *value);
    bool setAttribute(const char *name, const char *value, LogBase &log);
    bool setAttributeInt(const char *name, int32_t value, LogBase &log);
    bool removeAttribute(const char *name);
    bool addAttributeAtPath(const char *path, bool create, const char *name, const char *value);
    ClsXml *newChild(const char *tagOrPath, const char *content);
    bool newChild2(const char *tagOrPath, const char *content);
    bool updateChildContent(const char *path, const char *text);
    bool updateChildContentInt(const char *path, int32_t value);
    bool updateChildContentUInt(const char *path, uint8_t value);
    bool setDeclEncoding(const char *encoding);
    void put_EmitXmlDecl(bool on);
    bool get_EmitXmlDecl() const { return m_emitXmlDecl; }
    void put_EmitBom(bool on);
    void put_EmitCompact(bool on);

    // ---- loading and saving ----
    // The text is always parsed as XML; files are loaded only by loadXmlFile.
    bool loadXml(const StringBuffer &text, bool autoTrim, LogBase &log);
    bool loadXmlFile(const char *utf8Path, bool autoTrim, LogBase &log);
    bool saveXml(const char *utf8Path, LogBase &log);

    bool checkTree(LogBase &log);

    // The node the object stands on (tests and the XML form of ASN.1 read it).
    TreeNode *getTreeNode() const { return m_tree; }

private:
    ClsXml() = default;
    bool initNewDocument(const char *rootTag);
    // The unlogged check: a broken tree is replaced by a document with root "rRoot".
    bool checkTreeQuiet();
    void releaseTree();
    // Moves the object to target (same document).
    bool moveTo(TreeNode *target);
    // A navigation call: the object lock, a log context when method is named, the tree check,
    // then a move to where step leads.
    bool moveBy(const char *method, TreeNode *(TreeNode::*step)() const);
    ClsXml *newClsForNode(TreeNode *node);
    // Stands on the root of a freshly parsed document, keeping the output flags.
    void adoptParsedRoot(TreeNode *root);
    TreeNode *createChildAtPath(const char *tagOrPath, const char *content);
    TreeNode *navigateQuiet(const char *path, bool create);
    bool updateChildContentText(const char *path, const char *text);

    uint32_t m_xmlValidity = kXmlValidity;
    TreeNode *m_tree = nullptr;
    int32_t m_i = 0;
    int32_t m_j = 0;
    int32_t m_k = 0;
    bool m_emitXmlDecl = true;
};

} // namespace vorlane
