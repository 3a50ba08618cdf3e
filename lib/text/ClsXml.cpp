/*
 * Implements the XML API object as a cursor onto one node of a shared tree. Each object holds one
 * reference on its node through addRef and release, and the node's document carries a lock and a
 * reference count. Most methods take the object's lock first, then the document lock through
 * DocLock. Cursor moves such as FirstChild2 and GetParent2 go through moveTo, while methods such
 * as FirstChild and newChild return new objects made by newClsForNode on the same document. A node
 * found invalid makes the object let go of it and start a fresh document. Loading parses into a
 * new tree before releasing the old one; saving serializes the tree and converts it to the
 * declared character set.
 */
#include "lib/text/ClsXml.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/core/EncodingConvert.h"
#include "lib/text/XmlCharsetWriter.h"
#include "lib/core/UnicodeHelpers.h"
#include "lib/text/XmlParser.h"

#include <cstring>
#include <new>
#include <optional>

namespace vorlane {

namespace {

// Holds the document lock of a node for a scope.
class DocLock {
public:
    // A null node, or one without a document, locks nothing, and the destructor then has nothing
    // to leave.
    explicit DocLock(TreeNode *node) : m_doc(node != nullptr ? node->getDoc() : nullptr)
    {
        if (m_doc != nullptr)
            m_doc->enterCriticalSection();
    }
    ~DocLock()
    {
        if (m_doc != nullptr)
            m_doc->leaveCriticalSection();
    }
    DocLock(const DocLock &) = delete;
    DocLock &operator=(const DocLock &) = delete;

private:
    TreeInfo *m_doc;
};

// A public method's start: the log cleared, a context named after the method, the version line.
class MethodEntry {
public:
    // The comma operator clears the log before LogContextExitor is built from it, so the new
    // context starts a fresh log.
    MethodEntry(LogBase &log, const char *name) : m_context((log.clearLog(nullptr), log), name)
    {
        ClsBase::logLibVersion(log);
    }

private:
    LogContextExitor m_context;
};

// The text trimmed of surrounding whitespace.
class Trimmed {
public:
    // Null text is read as empty, so callers need no separate null check.
    explicit Trimmed(const char *text) : m_sb(text != nullptr ? text : "") { m_sb.trimWhitespace(); }
    const char *get() const { return m_sb.getString(); }
    StringBuffer &sb() { return m_sb; }

private:
    StringBuffer m_sb;
};

} // namespace

// ---- lifetime -------------------------------------------------------------------------------

ClsXml *ClsXml::createNewCls()
{
    // A new object starts on its own fresh document with root tag "unnamed". If that cannot be
    // made, the object's first reference is dropped and null is returned.
    ClsXml *xml = new (std::nothrow) ClsXml();
    if (xml != nullptr && !xml->initNewDocument("unnamed")) {
        xml->decRefCount();
        return nullptr;
    }
    return xml;
}

// m_tree is overwritten without releasing the old node, so callers release it or null it first, as
// Clear and checkTree do. The added reference is this object's hold on the new root.
bool ClsXml::initNewDocument(const char *rootTag)
{
    TreeNode *root = TreeNode::createRoot(rootTag);
    if (root == nullptr)
        return false;
    m_tree = root;
    root->addRef();
    return true;
}

ClsXml::~ClsXml()
{
    CritSecExitor guard(this);
    // Releases only when the validity marker matches, and clears the marker afterwards.
    if (m_xmlValidity != kXmlValidity)
        return;
    releaseTree();
    m_xmlValidity = 0;
}

// m_tree is nulled before anything else. An invalid node or document is dropped without a release.
// The count is read under the document's lock, but the delete waits until the guard has left the
// critical section, since leaving it afterwards would touch the freed document.
void ClsXml::releaseTree()
{
    TreeNode *node = m_tree;
    m_tree = nullptr;
    if (node == nullptr || !node->isValid())
        return;
    TreeInfo *doc = node->getDoc();
    if (doc == nullptr || !doc->isValid())
        return;
    int32_t remaining;
    {
        CritSecExitor docGuard(doc);
        node->release();
        remaining = doc->m_refCount;
    }
    if (remaining == 0)
        delete doc;
}

// A null or invalid node gives a fresh document, not null. Otherwise the new object shares the
// node and adds its reference under the document lock. It also inherits m_emitXmlDecl, which lives
// on the object rather than in the tree.
ClsXml *ClsXml::newClsForNode(TreeNode *node)
{
    if (node == nullptr || !node->isValid())
        return createNewCls();
    ClsXml *xml = new (std::nothrow) ClsXml();
    if (xml == nullptr)
        return nullptr;
    {
        DocLock lock(node);
        xml->m_tree = node;
        node->addRef();
    }
    xml->m_emitXmlDecl = m_emitXmlDecl;
    return xml;
}

// An invalid target leaves the cursor where it is and returns false. The new reference is taken
// before the old one is released, and a move to the same node changes no counts.
bool ClsXml::moveTo(TreeNode *target)
{
    if (target == nullptr || !target->isValid())
        return false;
    if (target != m_tree) {
        target->addRef();
        m_tree->release();
        m_tree = target;
    }
    return true;
}

// An invalid node is let go and replaced by a fresh document rooted at "rroot". This call still
// fails, but later calls work on the new empty document.
bool ClsXml::checkTree(LogBase &log)
{
    if (m_tree == nullptr) {
        log.logError("m_tree is null.");
        return false;
    }
    if (!m_tree->isValid()) {
        log.logError("m_tree is invalid.");
        m_tree = nullptr;
        initNewDocument("rroot");
        return false;
    }
    return true;
}

// Same as checkTree without logging; the replacement root is tagged "rRoot".
bool ClsXml::checkTreeQuiet()
{
    if (m_tree == nullptr)
        return false;
    if (!m_tree->isValid()) {
        m_tree = nullptr;
        initNewDocument("rRoot");
        return false;
    }
    return true;
}

// ---- public methods -------------------------------------------------------------------------

bool ClsXml::VorlanePath(const XString &path, XString &out)
{
    CritSecExitor guard(this);
    MethodEntry entry(m_log, "VorlanePath");
    // The cast is there because getUtf8 is not const.
    return vorlanePath(const_cast<XString &>(path).getUtf8(), out, m_log);
}

bool ClsXml::Clear()
{
    CritSecExitor guard(this);
    MethodEntry entry(m_log, "Clear");
    // Other objects on the old document keep it, while this object moves to a new one rooted at
    // "unnamed".
    releaseTree();
    return initNewDocument("unnamed");
}

bool ClsXml::FirstChild2()
{
    // Moves this object to its first child. It returns false and leaves the cursor unchanged when
    // firstChild yields no valid node.
    return moveBy("FirstChild2", &TreeNode::firstChild);
}

ClsXml *ClsXml::FirstChild()
{
    CritSecExitor guard(this);
    MethodEntry entry(m_log, "FirstChild");
    if (!checkTree(m_log))
        return nullptr;
    // The child is found under the document lock. newClsForNode runs after that lock is left,
    // because it locks the document itself.
    TreeNode *child;
    {
        DocLock lock(m_tree);
        child = m_tree->firstChild();
    }
    return child != nullptr ? newClsForNode(child) : nullptr;
}

bool ClsXml::GetChild2(int32_t index)
{
    CritSecExitor guard(this);
    MethodEntry entry(m_log, "GetChild2");
    if (!checkTree(m_log))
        return false;
    DocLock lock(m_tree);
    return moveTo(m_tree->getChild(index));
}

ClsXml *ClsXml::GetChild(int32_t index)
{
    CritSecExitor guard(this);
    MethodEntry entry(m_log, "GetChild");
    if (!checkTree(m_log))
        return nullptr;
    TreeNode *child;
    {
        DocLock lock(m_tree);
        child = m_tree->getChild(index);
    }
    return child != nullptr ? newClsForNode(child) : nullptr;
}

bool ClsXml::GetParent2()
{
    return moveBy("GetParent2", &TreeNode::getParent);
}

void ClsXml::GetRoot2()
{
    // The result of the move is dropped.
    moveBy("GetRoot2", &TreeNode::getRoot);
}

ClsXml *ClsXml::GetSelf()
{
    CritSecExitor guard(this);
    MethodEntry entry(m_log, "GetSelf");
    if (!checkTree(m_log))
        return nullptr;
    return newClsForNode(m_tree);
}

bool ClsXml::LoadXmlFile2(const XString &path, bool autoTrim)
{
    CritSecExitor guard(this);
    MethodEntry entry(m_log, "LoadXmlFile2");
    // Unlike most public methods here, this one logs the path and a success or failure line.
    m_log.logDataXs("path", path);
    bool ok = loadXmlFile(const_cast<XString &>(path).getUtf8(), autoTrim, m_log);
    logSuccessFailure(ok);
    return ok;
}

bool ClsXml::NextSibling2()
{
    return moveBy("NextSibling2", &TreeNode::nextSibling);
}

void ClsXml::RemoveFromTree()
{
    CritSecExitor guard(this);
    MethodEntry entry(m_log, "RemoveFromTree");
    if (!checkTree(m_log))
        return;
    // Only the object lock is held: the removal takes the document lock itself and may delete
    // the old document.
    m_tree->removeFromTree(true);
}

bool ClsXml::SaveXml(const XString &path)
{
    CritSecExitor guard(this);
    MethodEntry entry(m_log, "SaveXml");
    return saveXml(const_cast<XString &>(path).getUtf8(), m_log);
}

// ---- navigation -----------------------------------------------------------------------------

bool ClsXml::getChild2(int32_t index)
{
    // Same as GetChild2, except that the object's log is left as it is.
    CritSecExitor guard(this);
    if (!checkTree(m_log))
        return false;
    DocLock lock(m_tree);
    return moveTo(m_tree->getChild(index));
}

bool ClsXml::getParent2()
{
    // A null method name makes moveBy skip MethodEntry, so the log is neither cleared nor given a
    // context.
    return moveBy(nullptr, &TreeNode::getParent);
}

// Applies one TreeNode step under both locks and moves the cursor to its result. std::optional
// lets the log entry exist only when a method name is given. Example: GetParent2 passes
// &TreeNode::getParent, and when that yields null or an invalid node it returns false and stays
// put.
bool ClsXml::moveBy(const char *method, TreeNode *(TreeNode::*step)() const)
{
    CritSecExitor guard(this);
    std::optional<MethodEntry> entry;
    if (method != nullptr)
        entry.emplace(m_log, method);
    if (!checkTree(m_log))
        return false;
    DocLock lock(m_tree);
    return moveTo((m_tree->*step)());
}

ClsXml *ClsXml::getChildNoLog(int32_t index)
{
    CritSecExitor guard(this);
    if (!checkTreeQuiet())
        return nullptr;
    TreeNode *child;
    {
        DocLock lock(m_tree);
        child = m_tree->getChild(index);
    }
    return child != nullptr ? newClsForNode(child) : nullptr;
}

bool ClsXml::moveToChildWithTag(const char *tagOrPath)
{
    CritSecExitor guard(this);
    if (!checkTreeQuiet())
        return false;
    Trimmed tag(tagOrPath);
    DocLock lock(m_tree);
    TreeNode *target;
    // Text containing '|' or '[' is a path, resolved by navigatePath without creating anything.
    // Anything else names a direct child by tag. A miss returns false and leaves the cursor
    // unchanged.
    if (tag.sb().containsAnyChar("|[")) {
        StringBuffer unused;
        target = navigatePath(tag.get(), false, false, unused, m_log);
    } else {
        target = m_tree->findChild(tag.get());
    }
    return moveTo(target);
}

ClsXml *ClsXml::getChildWithTag(const char *tagOrPath)
{
    CritSecExitor guard(this);
    if (!checkTreeQuiet())
        return nullptr;
    Trimmed tag(tagOrPath);
    TreeNode *target;
    {
        DocLock lock(m_tree);
        if (tag.sb().containsAnyChar("|[")) {
            StringBuffer unused;
            target = navigatePath(tag.get(), false, false, unused, m_log);
        } else {
            target = m_tree->findChild(tag.get());
        }
    }
    return target != nullptr ? newClsForNode(target) : nullptr;
}

// Handles two forms. Text ending in ']' is a full path, and its end node must also carry the
// attribute. Otherwise the text after the last '|' is a child tag, searched under the node that
// the part before it leads to. Example: "a|b|c" resolves "a|b" and looks among its children tagged
// "c"; "c" alone searches this node's children.
ClsXml *ClsXml::findChildWithAttr(const char *tagOrPath, const char *attrName, const char *valuePattern)
{
    CritSecExitor guard(this);
    if (!checkTreeQuiet())
        return nullptr;
    Trimmed text(tagOrPath);
    TreeNode *found = nullptr;
    {
        DocLock lock(m_tree);
        StringBuffer unused;
        if (text.sb().endsWith("]")) {
            TreeNode *node = navigatePath(text.get(), false, false, unused, m_log);
            if (node != nullptr && node->hasAttrWithValue(attrName, valuePattern))
                found = node;
        } else {
            TreeNode *base = m_tree;
            const char *tag = text.get();
            StringBuffer pathPart;
            const char *bar = std::strrchr(tag, '|');
            if (bar != nullptr) {
                pathPart.appendN(tag, static_cast<uint32_t>(bar - tag));
                base = navigatePath(pathPart.getString(), false, false, unused, m_log);
                tag = bar + 1;
            }
            if (base != nullptr)
                found = base->findChildWithAttr(tag, attrName, valuePattern);
        }
    }
    return found != nullptr ? newClsForNode(found) : nullptr;
}

// Callers hold the document lock; errors are discarded, and the third result of the lookup is
// unused.
TreeNode *ClsXml::navigateQuiet(const char *path, bool create)
{
    LogNull quiet;
    StringBuffer unused;
    return navigatePath(path, false, create, unused, quiet);
}

// ---- reading --------------------------------------------------------------------------------

bool ClsXml::getTag(StringBuffer &sb)
{
    CritSecExitor guard(this);
    // Cleared first, so a failure leaves sb empty.
    sb.clear();
    if (!checkTreeQuiet())
        return false;
    DocLock lock(m_tree);
    return sb.append(m_tree->getTag());
}

bool ClsXml::tagEquals(const char *text)
{
    CritSecExitor guard(this);
    if (!checkTreeQuiet())
        return false;
    DocLock lock(m_tree);
    return m_tree->tagEquals(text != nullptr ? text : "");
}

int32_t ClsXml::get_NumChildren()
{
    CritSecExitor guard(this);
    if (!checkTreeQuiet())
        return 0;
    DocLock lock(m_tree);
    return m_tree->getNumChildren();
}

bool ClsXml::getChildTagByIndex(int32_t index, StringBuffer &sb)
{
    CritSecExitor guard(this);
    sb.clear();
    if (!checkTreeQuiet())
        return false;
    DocLock lock(m_tree);
    TreeNode *child = m_tree->getChild(index);
    return child != nullptr && sb.append(child->getTag());
}

bool ClsXml::getChildContentByIndex(int32_t index, StringBuffer &sb)
{
    CritSecExitor guard(this);
    sb.clear();
    if (!checkTreeQuiet())
        return false;
    DocLock lock(m_tree);
    TreeNode *child = m_tree->getChild(index);
    return child != nullptr && child->appendContentRaw(sb);
}

const char *ClsXml::getContentPtr()
{
    CritSecExitor guard(this);
    // Returns an empty string when the tree check fails.
    if (!checkTreeQuiet())
        return "";
    DocLock lock(m_tree);
    return m_tree->getContent();
}

uint32_t ClsXml::getContentSize()
{
    CritSecExitor guard(this);
    if (!checkTreeQuiet())
        return 0;
    DocLock lock(m_tree);
    return m_tree->getContentSize();
}

int32_t ClsXml::getContentInt()
{
    CritSecExitor guard(this);
    if (!checkTreeQuiet())
        return 0;
    DocLock lock(m_tree);
    return m_tree->getContentInt();
}

bool ClsXml::getContentSb(StringBuffer &sb)
{
    sb.clear();
    return appendContentSb(sb);
}

bool ClsXml::appendContentSb(StringBuffer &sb)
{
    CritSecExitor guard(this);
    if (!checkTreeQuiet())
        return false;
    DocLock lock(m_tree);
    return m_tree->appendContent(sb);
}

bool ClsXml::getContentXs(XString &out)
{
    out.clear();
    // Writes straight into the XString's UTF-8 buffer.
    return appendContentSb(out.getUtf8SbForUpdate());
}

bool ClsXml::getChildContentByPath(const char *path, StringBuffer &sb, bool append)
{
    CritSecExitor guard(this);
    // With append, the existing text stays and content is added after it. Without it, sb is
    // cleared even when the lookup then fails. The path is never created.
    if (!append)
        sb.clear();
    if (!checkTreeQuiet())
        return false;
    DocLock lock(m_tree);
    TreeNode *node = navigateQuiet(path, false);
    return node != nullptr && node->appendContent(sb);
}

bool ClsXml::contentEquals(const char *text)
{
    CritSecExitor guard(this);
    if (!checkTreeQuiet())
        return false;
    DocLock lock(m_tree);
    return m_tree->contentEquals(text, true);
}

bool ClsXml::childContentEquals(const char *tag, const char *text)
{
    CritSecExitor guard(this);
    if (!checkTreeQuiet())
        return false;
    // Only the tag is trimmed, and the match is a direct child found by tag.
    Trimmed name(tag);
    DocLock lock(m_tree);
    TreeNode *child = m_tree->findChild(name.get());
    return child != nullptr && child->contentEquals(text, true);
}

bool ClsXml::getAttrValue(const char *name, StringBuffer &sb)
{
    CritSecExitor guard(this);
    sb.clear();
    if (!checkTreeQuiet())
        return false;
    Trimmed trimmed(name);
    DocLock lock(m_tree);
    return m_tree->getAttrValue(trimmed.get(), sb);
}

int32_t ClsXml::getAttrValueInt(const char *name)
{
    StringBuffer sb;
    // Gives 0 both for a missing attribute and for one whose value reads as 0.
    return getAttrValue(name, sb) ? sb.intValue() : 0;
}

bool ClsXml::hasAttrWithValue(const char *name, const char *value)
{
    CritSecExitor guard(this);
    if (!checkTreeQuiet())
        return false;
    DocLock lock(m_tree);
    return m_tree->hasAttrWithValue(name, value);
}

bool ClsXml::getXmlSb(bool compact, StringBuffer &sb)
{
    CritSecExitor guard(this);
    if (!checkTreeQuiet())
        return false;
    DocLock lock(m_tree);
    // A node below the root is serialized without touching the declared encoding.
    if (m_tree->getRoot() != m_tree)
        return m_tree->serializeXml(compact, sb, 0, 0, !m_emitXmlDecl);
    // The text is UTF-8 whatever the document declares for its file, and says so; the
    // declared encoding stays for saving.
    StringBuffer declared;
    bool found = false;
    m_tree->getDeclEncoding(declared, found);
    const bool other = found && !declared.equalsIgnoreCase("utf-8");
    // Example: a declared "iso-8859-1" is swapped for "utf-8" while serializing and then put back.
    // When no declaration is found, "utf-8" is set and stays afterwards.
    if (!found || other)
        m_tree->setDeclEncoding("utf-8");
    const bool ok = m_tree->serializeXml(compact, sb, 0, 0, !m_emitXmlDecl);
    if (other)
        m_tree->setDeclEncoding(declared.getString());
    return ok;
}

// Uses a silent check and the tree's own compact setting; a failed check leaves out empty.
bool ClsXml::getAsText(XString &out)
{
    CritSecExitor guard(this);
    out.clear();
    LogNull quiet;
    if (!checkTree(quiet))
        return false;
    bool compact;
    {
        DocLock lock(m_tree);
        compact = m_tree->getEmitCompact();
    }
    return getXmlSb(compact, out.getUtf8SbForUpdate());
}

bool ClsXml::getBinaryContent(DataBuffer &db, ExtPtrArray *parts)
{
    CritSecExitor guard(this);
    if (!checkTreeQuiet())
        return false;
    DocLock lock(m_tree);
    return m_tree->getBinaryContent(db, parts);
}

// ---- writing --------------------------------------------------------------------------------

bool ClsXml::put_Tag(const char *tag)
{
    CritSecExitor guard(this);
    if (!checkTreeQuiet())
        return false;
    DocLock lock(m_tree);
    return m_tree->setTag(tag);
}

bool ClsXml::put_Content(const char *text)
{
    CritSecExitor guard(this);
    if (!checkTreeQuiet())
        return false;
    DocLock lock(m_tree);
    return m_tree->setContent(text);
}

bool ClsXml::put_Cdata(bool on)
{
    CritSecExitor guard(this);
    if (!checkTreeQuiet())
        return false;
    DocLock lock(m_tree);
    m_tree->setCdata(on);
    return true;
}

bool ClsXml::addAttribute(const char *name, const char *value)
{
    CritSecExitor guard(this);
    if (!checkTreeQuiet())
        return false;
    Trimmed trimmed(name);
    DocLock lock(m_tree);
    if (value == nullptr)
        value = "";
    // Unlike setAttribute, this trims the name; a null value is stored as empty.
    m_tree->addAttribute(trimmed.sb(), value, static_cast<uint32_t>(std::strlen(value)));
    return true;
}

bool ClsXml::setAttribute(const char *name, const char *value, LogBase &log)
{
    CritSecExitor guard(this);
    // Logs to the caller's log, rejects a null name, and uses the name untrimmed.
    if (!checkTree(log) || name == nullptr)
        return false;
    DocLock lock(m_tree);
    if (value == nullptr)
        value = "";
    m_tree->setAttribute(name, static_cast<uint32_t>(std::strlen(name)), value,
                         static_cast<uint32_t>(std::strlen(value)));
    return true;
}

bool ClsXml::setAttributeInt(const char *name, int32_t value, LogBase &log)
{
    StringBuffer text;
    text.appendInt(value);
    return setAttribute(name, text.getString(), log);
}

bool ClsXml::removeAttribute(const char *name)
{
    CritSecExitor guard(this);
    if (!checkTreeQuiet())
        return false;
    Trimmed trimmed(name);
    DocLock lock(m_tree);
    return m_tree->removeAttribute(trimmed.get());
}

// With create set, nodes missing along path are made before the attribute is set. A null name
// fails before the path is touched.
bool ClsXml::addAttributeAtPath(const char *path, bool create, const char *name, const char *value)
{
    CritSecExitor guard(this);
    if (!checkTreeQuiet() || name == nullptr)
        return false;
    DocLock lock(m_tree);
    TreeNode *node = navigateQuiet(path, create);
    if (node == nullptr)
        return false;
    if (value == nullptr)
        value = "";
    return node->setAttribute(name, static_cast<uint32_t>(std::strlen(name)), value,
                              static_cast<uint32_t>(std::strlen(value)));
}

// The caller holds the object lock. Spaces become underscores across the whole text, path part
// included. The text after the last '|' is the new child's tag, and the part before it is a path
// resolved with creation on. Example: "a|b c" makes "a" if it is missing and adds child "b_c"
// under it.
TreeNode *ClsXml::createChildAtPath(const char *tagOrPath, const char *content)
{
    Trimmed tag(tagOrPath);
    tag.sb().replaceCharUtf8(' ', '_');
    if (content == nullptr)
        content = "";
    DocLock lock(m_tree);
    TreeNode *parent = m_tree;
    const char *spec = tag.get();
    const char *bar = std::strrchr(spec, '|');
    if (bar != nullptr) {
        StringBuffer pathPart;
        pathPart.appendN(spec, static_cast<uint32_t>(bar - spec));
        StringBuffer unused;
        parent = navigatePath(pathPart.getString(), false, true, unused, m_log);
        spec = bar + 1;
        if (parent == nullptr)
            return nullptr;
    }
    return TreeNode::createChild(parent, spec, content);
}

ClsXml *ClsXml::newChild(const char *tagOrPath, const char *content)
{
    CritSecExitor guard(this);
    if (!checkTreeQuiet())
        return nullptr;
    // The document lock taken inside createChildAtPath is already left when newClsForNode locks it
    // again.
    TreeNode *node = createChildAtPath(tagOrPath, content);
    return node != nullptr ? newClsForNode(node) : nullptr;
}

bool ClsXml::newChild2(const char *tagOrPath, const char *content)
{
    CritSecExitor guard(this);
    if (!checkTreeQuiet())
        return false;
    return createChildAtPath(tagOrPath, content) != nullptr;
}

bool ClsXml::updateChildContentText(const char *path, const char *text)
{
    CritSecExitor guard(this);
    if (!checkTreeQuiet())
        return false;
    DocLock lock(m_tree);
    // Nodes missing along the path are created, so this both sets existing content and adds new
    // nodes.
    TreeNode *node = navigateQuiet(path, true);
    return node != nullptr && node->setContent(text);
}

bool ClsXml::updateChildContent(const char *path, const char *text) { return updateChildContentText(path, text); }

bool ClsXml::updateChildContentInt(const char *path, int32_t value)
{
    StringBuffer text;
    text.appendInt(value);
    return updateChildContentText(path, text.getString());
}

// The value is uint8_t, so only 0 to 255 can reach the text.
bool ClsXml::updateChildContentUInt(const char *path, uint8_t value)
{
    StringBuffer text;
    text.appendUint(value);
    return updateChildContentText(path, text.getString());
}

bool ClsXml::setDeclEncoding(const char *encoding)
{
    CritSecExitor guard(this);
    if (!checkTreeQuiet())
        return false;
    Trimmed name(encoding);
    // Runs after trimming and strips space, LF, CR, '>', '<' and '/' anywhere in the name:
    // "<utf-8/>" becomes "utf-8".
    for (char c : {' ', '\n', '\r', '>', '<', '/'})
        name.sb().removeChar(c);
    DocLock lock(m_tree);
    return m_tree->setDeclEncoding(name.get());
}

void ClsXml::put_EmitXmlDecl(bool on)
{
    CritSecExitor guard(this);
    // Kept on this object rather than in the tree. Serializing passes its negation, and
    // newClsForNode copies it to new objects.
    m_emitXmlDecl = on;
}

void ClsXml::put_EmitBom(bool on)
{
    CritSecExitor guard(this);
    if (!checkTreeQuiet())
        return;
    DocLock lock(m_tree);
    // Set on the current node; saveXml reads it back from the node being saved.
    m_tree->setEmitBom(on);
}

void ClsXml::put_EmitCompact(bool on)
{
    CritSecExitor guard(this);
    if (!checkTreeQuiet())
        return;
    DocLock lock(m_tree);
    m_tree->setEmitCompact(on);
}

// ---- loading and saving ---------------------------------------------------------------------

void ClsXml::adoptParsedRoot(TreeNode *root)
{
    bool emitBom;
    bool emitCompact;
    {
        // Needs a valid m_tree. The BOM and compact settings are read from the old tree before
        // releaseTree, which may delete its document, and are then carried over to the new root.
        DocLock lock(m_tree);
        emitBom = m_tree->getEmitBom();
        emitCompact = m_tree->getEmitCompact();
    }
    releaseTree();
    m_tree = root;
    root->addRef();
    root->setEmitBom(emitBom);
    root->setEmitCompact(emitCompact);
}

bool ClsXml::loadXml(const StringBuffer &text, bool autoTrim, LogBase &log)
{
    CritSecExitor guard(this);
    if (!checkTree(log))
        return false;
    // Parsing happens before anything is released, so a failed parse leaves the object on its old
    // tree.
    TreeNode *root = parseXmlToTree(text, &log, autoTrim, false, false);
    if (root == nullptr)
        return false;
    adoptParsedRoot(root);
    return true;
}

bool ClsXml::loadXmlFile(const char *utf8Path, bool autoTrim, LogBase &log)
{
    CritSecExitor guard(this);
    if (!checkTree(log))
        return false;
    Trimmed path(utf8Path);
    TreeNode *root = parseXmlFileToTree(path.get(), &log, autoTrim, false, false);
    if (root == nullptr)
        return false;
    adoptParsedRoot(root);
    return true;
}

bool ClsXml::saveXml(const char *utf8Path, LogBase &log)
{
    CritSecExitor guard(this);
    if (!checkTree(log))
        return false;
    DocLock lock(m_tree);
    Trimmed path(utf8Path);
    StringBuffer encoding;
    bool found = false;
    m_tree->getDeclEncoding(encoding, found);
    // A document with no declared encoding, or one declaring utf-8 in any letter case, is written
    // as UTF-8. A missing declaration is set to utf-8 and stays set.
    bool utf8 = !found || encoding.equalsIgnoreCase("utf-8");
    if (!found)
        m_tree->setDeclEncoding("utf-8");
    StringBuffer xml;
    // The BOM bytes are added only on the UTF-8 path; other encodings pass the BOM flag on to the
    // encoder instead.
    if (utf8 && m_tree->getEmitBom())
        xml.append("\xEF\xBB\xBF");
    if (!m_tree->serializeXml(m_tree->getEmitCompact(), xml, 0, 0, !m_emitXmlDecl))
        return false;
    DataBuffer bytes;
    if (utf8) {
        if (!bytes.append(xml.getString(), xml.getSize()))
            return false;
    } else {
        // The serialized text is still UTF-8 at this point. encodeXmlForCharset gets it together
        // with the prolog's byte count and the declared encoding.
        StringBuffer prolog;
        m_tree->serializeProlog(m_tree->getEmitCompact(), prolog, !m_emitXmlDecl);
        if (!encodeXmlForCharset(xml, prolog.getSize(), encoding, m_tree->getEmitBom(), bytes, log))
            return false;
    }
    return bytes.saveToFileUtf8(path.get(), log);
}

} // namespace vorlane
