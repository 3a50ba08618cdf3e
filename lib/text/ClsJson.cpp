/*
 * Implements the JSON API objects over a shared document tree reached through weak handles. Each
 * object holds up to two handle references: one to the document and one to its own node. Each
 * operation takes the object's lock, then locks the node handle for its own scope through
 * HandleLock or NodeLock, and treats a null target as a node that no longer exists. ArrayAt,
 * ObjectAt and objectOf hand back new API objects made by wrapChild, which share the parent's
 * document handle. ClsJsonArray loads text by parsing it inside a temporary wrapper object and
 * then swapping handles with the array found there.
 */
#include "lib/text/ClsJson.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/XString.h"
#include "lib/text/Json.h"

#include <new>
#include <utility>

namespace vorlane {

namespace {

// Holds a weak handle's lock for a scope and gives its target.
class HandleLock {
public:
    // A null handle locks nothing and leaves the target null, so callers only need to test
    // target().
    explicit HandleLock(_voWeakPtr *handle) : m_handle(handle)
    {
        if (m_handle != nullptr)
            m_target = m_handle->lockPointer();
    }
    // Unlocks only when the lock yielded a target; a handle whose object is gone was never locked.
    ~HandleLock()
    {
        if (m_target != nullptr)
            m_handle->unlockPointer();
    }
    HandleLock(const HandleLock &) = delete;
    HandleLock &operator=(const HandleLock &) = delete;
    void *target() const { return m_target; }

private:
    _voWeakPtr *m_handle;
    void *m_target = nullptr;
};

// A handle lock whose target is a node of a known kind.
template <class Node>
class NodeLock : public HandleLock {
public:
    using HandleLock::HandleLock;
    // The cast is unchecked: the caller picks Node to match what the handle refers to, an object
    // for ClsJsonObject and a value for ClsJsonArray.
    Node *node() const { return static_cast<Node *>(target()); }
};

// Reads one member's text through `read(node, sb)` into `out` (cleared first).
template <class Node, class Read>
bool textAt(_voWeakPtr *nodeHandle, XString &out, Read read)
{
    // Clearing first means every failure, a gone node included, leaves out empty.
    out.clear();
    NodeLock<Node> nodeLock(nodeHandle);
    Node *node = nodeLock.node();
    StringBuffer sb;
    if (node == nullptr || !read(*node, sb))
        return false;
    return out.appendSbUtf8(sb);
}

// Takes the pointer by reference, so the caller's copy is nulled as its reference is dropped; a
// null handle is only nulled again.
void dropHandle(_voWeakPtr *&h)
{
    if (h != nullptr)
        h->decRefCount();
    h = nullptr;
}

bool isBlankByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Member initialisation runs before the constructor body, so clearing here empties the log before
// LogContextExitor opens its context in it.
LogBase &clearedLog(LogBase &log)
{
    log.clearLog(nullptr);
    return log;
}

// The start of an indexed operation on the object's own log: a fresh log with a context named
// after the operation and the library version line; no success or failure line follows.
class IndexedOperation {
public:
    IndexedOperation(LogBase &log, const char *name) : m_context(clearedLog(log), name)
    {
        ClsBase::logLibVersion(log);
    }

private:
    LogContextExitor m_context;
};

} // namespace

// ---- shared part --------------------------------------------------------------------------------

_clsJsonMixin::~_clsJsonMixin() { releaseHandles(); }

// The node handle goes first, then the document handle. A document reference count of one means
// this object is the last holder, so the document is deleted. The handle is emptied before the
// delete, so the pointer it carries never points at the freed document. The lock is released
// before the last reference is dropped.
void _clsJsonMixin::releaseHandles()
{
    dropHandle(m_nodeHandle);
    if (m_docHandle == nullptr)
        return;
    _voWeakPtr *docHandle = m_docHandle;
    m_docHandle = nullptr;
    void *doc = docHandle->lockPointer();
    if (doc != nullptr) {
        if (docHandle->getRefCount() == 1) {
            docHandle->setPointer(nullptr);
            delete static_cast<_voJsonDoc *>(doc);
        }
        docHandle->unlockPointer();
    }
    docHandle->decRefCount();
}

// Exchanges both handles without touching any reference count; loadArrayText uses it to take over
// a temporary array's node and document.
void _clsJsonMixin::swapHandles(_clsJsonMixin &other)
{
    std::swap(m_docHandle, other.m_docHandle);
    std::swap(m_nodeHandle, other.m_nodeHandle);
}

// Releasing first lets an already used object be pointed elsewhere. The document gets a reference
// of its own here, while the node handle's reference comes from the caller. Example: a document
// handle with count 1 reaches 2 after wrapChild, one reference per API object.
void _clsJsonMixin::adoptNode(_voWeakPtr *docHandle, _voWeakPtr *nodeHandle)
{
    releaseHandles();
    if (docHandle != nullptr)
        docHandle->incRefCount();
    m_docHandle = docHandle;
    m_nodeHandle = nodeHandle;
}

template <class Cls>
Cls *_clsJsonMixin::wrapChild(_voWeakPtr *childHandle)
{
    // A null handle means no child of the wanted kind, so no object is made.
    if (childHandle == nullptr)
        return nullptr;
    // createNewCls gives an object with no handles, so the release inside adoptNode finds nothing
    // to drop.
    Cls *child = Cls::createNewCls();
    if (child == nullptr) {
        // The handle's reference was passed in to be owned here, so it is dropped when no object
        // can take it.
        childHandle->decRefCount();
        return nullptr;
    }
    // The call goes through the mixin base, where the protected adoptNode is reachable; the child
    // shares this object's document handle.
    static_cast<_clsJsonMixin *>(child)->adoptNode(m_docHandle, childHandle);
    return child;
}

// ---- ClsJsonObject ----------------------------------------------------------------------------

ClsJsonObject *ClsJsonObject::createNewCls()
{
    // The base's constructor takes the creator's reference.
    return new (std::nothrow) ClsJsonObject();
}

// The path prefix is freed under the object lock; the handles are released after that scope
// closes.
ClsJsonObject::~ClsJsonObject()
{
    {
        CritSecExitor guard(this);
        StringBuffer::deleteSb(m_pathPrefix);
        m_pathPrefix = nullptr;
    }
    releaseHandles();
}

// Creates the document lazily: an object made by createNewCls has none until it is first updated
// or emitted.
bool ClsJsonObject::checkInitDoc()
{
    if (m_docHandle != nullptr)
        return true;
    _voJsonDoc *doc = _voJsonDoc::create();
    if (doc == nullptr)
        return false;
    if (!doc->resetRoot()) {
        delete doc;
        return false;
    }
    m_docHandle = _voWeakPtr::create(doc);
    // No handle owns the document yet, so it is deleted directly.
    if (m_docHandle == nullptr) {
        delete doc;
        return false;
    }
    m_nodeHandle = doc->m_root->getSelfHandle();
    // From here on the handle owns the document. Failure therefore goes through releaseHandles,
    // which deletes the document when the handle's count is one.
    if (m_nodeHandle == nullptr) {
        releaseHandles();
        return false;
    }
    return true;
}

// Unlike checkInitDoc, a missing document is made here without a root, so that the parse can build
// the root itself.
bool ClsJsonObject::loadJson(DataBuffer &text, LogBase &log)
{
    CritSecExitor guard(this);
    if (m_docHandle == nullptr) {
        _voJsonDoc *doc = _voJsonDoc::create();
        if (doc == nullptr)
            return false;
        m_docHandle = _voWeakPtr::create(doc);
        if (m_docHandle == nullptr) {
            delete doc;
            return false;
        }
    }
    bool ok = false;
    bool madeRoot = false;
    bool keepsContent = false;
    {
        HandleLock docLock(m_docHandle);
        _voJsonDoc *doc = static_cast<_voJsonDoc *>(docLock.target());
        if (doc == nullptr)
            return false;
        HandleLock nodeLock(m_nodeHandle);
        _voJsonObject *node = static_cast<_voJsonObject *>(nodeLock.target());
        // The option is read from the object's own log, not from the log passed in.
        const bool postman = m_log.hasOption("PostmanVariables");
        if (node != nullptr) {
            // A failed parse leaves the members as they were, and the object stays on them.
            ok = parseJsonDoc(doc, text, node, log, postman);
            keepsContent = true;
        } else {
            ok = parseJsonDoc(doc, text, nullptr, log, postman);
            madeRoot = true;
        }
        // A successful parse that leaves no top object still counts as a failure.
        if (ok && doc->m_root == nullptr) {
            log.logError("No top JSON object.");
            ok = false;
        }
        if (ok && madeRoot) {
            // m_nodeHandle can still be non-null here with its node gone, so its reference is
            // dropped before the root's self-handle replaces it.
            dropHandle(m_nodeHandle);
            m_nodeHandle = doc->m_root->getSelfHandle();
            ok = m_nodeHandle != nullptr;
        }
    }
    // With no earlier node to keep, a failed load also gives up the document, so the object goes
    // back to holding no handles.
    if (!ok && !keepsContent)
        releaseHandles();
    return ok;
}

// Logs into a discarding LogNull; emitToSb supplies a document if there is none.
bool ClsJsonObject::getAsText(XString &out)
{
    CritSecExitor guard(this);
    out.clear();
    LogNull quiet;
    StringBuffer sb;
    if (!emitToSb(sb, quiet))
        return false;
    return out.appendSbUtf8(sb);
}

bool ClsJsonObject::emitToSb(StringBuffer &out, LogBase &log)
{
    CritSecExitor guard(this);
    // An object with no document gets one with an empty root here, so it emits that root instead
    // of failing.
    if (!checkInitDoc()) {
        if (log.isVerbose())
            log.logError("Failed to check/init new doc.");
        return false;
    }
    NodeLock<_voJsonObject> nodeLock(m_nodeHandle);
    _voJsonObject *node = nodeLock.node();
    if (node == nullptr) {
        log.logError("Internal Error: Failed to lock JSON object.");
        return false;
    }
    return node->emitJson(out);
}

// Returns 0 both for an empty object and for one whose node is gone.
int32_t ClsJsonObject::get_Size()
{
    CritSecExitor guard(this);
    NodeLock<_voJsonObject> nodeLock(m_nodeHandle);
    _voJsonObject *node = nodeLock.node();
    return node != nullptr ? node->numMembers() : 0;
}

// Returns a new API object on the array member at index, sharing this document, with the caller
// owning its first reference. Returns null when the node is gone or arrayAt yields no handle.
ClsJsonArray *ClsJsonObject::ArrayAt(int32_t index)
{
    CritSecExitor guard(this);
    IndexedOperation operation(m_log, "ArrayAt");
    NodeLock<_voJsonObject> nodeLock(m_nodeHandle);
    _voJsonObject *node = nodeLock.node();
    if (node == nullptr)
        return nullptr;
    return wrapChild<ClsJsonArray>(node->arrayAt(index));
}

ClsJsonObject *ClsJsonObject::ObjectAt(int32_t index)
{
    CritSecExitor guard(this);
    IndexedOperation operation(m_log, "ObjectAt");
    NodeLock<_voJsonObject> nodeLock(m_nodeHandle);
    _voJsonObject *node = nodeLock.node();
    if (node == nullptr)
        return nullptr;
    return wrapChild<ClsJsonObject>(node->objectAt(index));
}

// Reads the member as text and converts it. A gone node, a failed read and a value that reads as 0
// all give 0.
int32_t ClsJsonObject::IntAt(int32_t index)
{
    CritSecExitor guard(this);
    IndexedOperation operation(m_log, "IntAt");
    NodeLock<_voJsonObject> nodeLock(m_nodeHandle);
    _voJsonObject *node = nodeLock.node();
    StringBuffer sb;
    if (node == nullptr || !node->stringAt(index, sb))
        return 0;
    return sb.intValue();
}

bool ClsJsonObject::NameAt(int32_t index, XString &out)
{
    CritSecExitor guard(this);
    IndexedOperation operation(m_log, "NameAt");
    return textAt<_voJsonObject>(m_nodeHandle, out,
                              [index](_voJsonObject &node, StringBuffer &sb) { return node.nameAt(index, sb); });
}

bool ClsJsonObject::StringAt(int32_t index, XString &out)
{
    CritSecExitor guard(this);
    IndexedOperation operation(m_log, "StringAt");
    return textAt<_voJsonObject>(m_nodeHandle, out,
                              [index](_voJsonObject &node, StringBuffer &sb) { return node.stringAt(index, sb); });
}

// Returns 0 when the node is gone, whereas ClsJsonArray::TypeAt gives -1 in that case.
int32_t ClsJsonObject::TypeAt(int32_t index)
{
    CritSecExitor guard(this);
    IndexedOperation operation(m_log, "TypeAt");
    NodeLock<_voJsonObject> nodeLock(m_nodeHandle);
    _voJsonObject *node = nodeLock.node();
    return node != nullptr ? node->typeAt(index) : 0;
}

// Resolves the path without creating anything and wraps the object found. A path that ends at a
// value or array logs an error and gives null.
ClsJsonObject *ClsJsonObject::objectOf(const char *path, LogBase &log)
{
    CritSecExitor guard(this);
    LogContextExitor ctx(log, "objectOf");
    NodeLock<_voJsonObject> nodeLock(m_nodeHandle);
    _voJsonObject *node = nodeLock.node();
    if (node == nullptr)
        return nullptr;
    _voJsonBase *found = lookUp(*node, path, log);
    if (found == nullptr)
        return nullptr;
    if (found->m_kind != _voJsonBase::kKindObject) {
        log.logError("Path did not end at a JSON object.");
        return nullptr;
    }
    return wrapChild<ClsJsonObject>(static_cast<_voJsonObject *>(found)->getSelfHandle());
}

// Every path read goes through this one resolver, so all reads use the same delimiter and the same
// three index fields.
_voJsonBase *ClsJsonObject::lookUp(_voJsonObject &node, const char *path, LogBase &log)
{
    return node.navigatePath(path, m_delimiter, false, m_i, m_j, m_k, log);
}

bool ClsJsonObject::pathExists(const char *path, LogBase &log)
{
    CritSecExitor guard(this);
    NodeLock<_voJsonObject> nodeLock(m_nodeHandle);
    _voJsonObject *node = nodeLock.node();
    return node != nullptr && lookUp(*node, path, log) != nullptr;
}

bool ClsJsonObject::stringOf(const char *path, StringBuffer &out, LogBase &log)
{
    CritSecExitor guard(this);
    // Cleared first, so any failure leaves out empty.
    out.clear();
    NodeLock<_voJsonObject> nodeLock(m_nodeHandle);
    _voJsonObject *node = nodeLock.node();
    if (node == nullptr)
        return false;
    _voJsonBase *found = lookUp(*node, path, log);
    if (found == nullptr)
        return false;
    // Only objects are rejected here; arrays are value nodes, so they reach getString.
    if (found->m_kind != _voJsonBase::kKindValue) {
        log.logError("Path did not end at a JSON value (3)");
        return false;
    }
    return static_cast<_voJsonValue *>(found)->getString(out);
}

bool ClsJsonObject::boolOf(const char *path, LogBase &log)
{
    CritSecExitor guard(this);
    StringBuffer sb;
    // Gives true only when the value's text is true in any letter case. A missing path, an object,
    // or any other text gives false.
    return stringOf(path, sb, log) && sb.equalsIgnoreCase("true");
}

// Every failure gives -1: a gone node, a missing path, a path ending at an object, or one ending
// at a value that is not an array. Otherwise it returns the array's size.
int32_t ClsJsonObject::sizeOfArray(const char *path, LogBase &log)
{
    CritSecExitor guard(this);
    NodeLock<_voJsonObject> nodeLock(m_nodeHandle);
    _voJsonObject *node = nodeLock.node();
    if (node == nullptr)
        return -1;
    _voJsonBase *found = lookUp(*node, path, log);
    if (found == nullptr)
        return -1;
    if (found->m_kind == _voJsonBase::kKindObject) {
        log.logError("Path did not end at a JSON array.");
        return -1;
    }
    _voJsonValue *v = static_cast<_voJsonValue *>(found);
    return v->isArray() ? v->arraySize() : -1;
}

// The three update methods share this path. quoted decides whether the escaped text is stored as a
// JSON string or as a bare literal; updateInt and updateBool pass false so numbers and true/false
// stay unquoted.
bool ClsJsonObject::updateValue(const char *path, const char *text, bool quoted, LogBase *callerLog)
{
    CritSecExitor guard(this);
    // A fresh object gets a document here, so the first update works without any load.
    if (!checkInitDoc())
        return false;
    StringBuffer fullPath;
    LogBase *log = callerLog;
    // The prefix is joined to the path as is, with no delimiter added: prefix "a.b." and path "c"
    // give "a.b.c". While a prefix is set, errors go to the object's own log rather than the
    // caller's.
    if (m_pathPrefix != nullptr) {
        fullPath.appendSb(*m_pathPrefix);
        log = &m_log;
    }
    if (log == nullptr)
        log = &m_log;
    fullPath.append(path);
    NodeLock<_voJsonObject> nodeLock(m_nodeHandle);
    _voJsonObject *node = nodeLock.node();
    if (node == nullptr) {
        log->logError("Unable to lock my JSON object.");
        return false;
    }
    // Escaping happens before navigation, so a failed escape leaves the tree unchanged.
    StringBuffer escaped(text);
    if (!escaped.jsonEscape())
        return false;
    // Creation is on, so members missing along the path are made.
    _voJsonBase *found = node->navigatePath(fullPath.getString(), m_delimiter, true, m_i, m_j, m_k, *log);
    if (found == nullptr)
        return false;
    if (found->m_kind != _voJsonBase::kKindValue) {
        log->logError("Path did not end at a JSON value (1)");
        return false;
    }
    return static_cast<_voJsonValue *>(found)->setValueSb(escaped, quoted);
}

bool ClsJsonObject::updateString(const char *path, const char *text, LogBase &log)
{
    return updateValue(path, text, true, &log);
}

bool ClsJsonObject::updateInt(const char *path, int32_t value, LogBase &log)
{
    StringBuffer sb;
    sb.appendInt(value);
    return updateValue(path, sb.getString(), false, &log);
}

// There is no caller log, so errors land in the object's own log.
bool ClsJsonObject::updateBool(const char *path, bool value)
{
    return updateValue(path, value ? "true" : "false", false, nullptr);
}

void ClsJsonObject::setPathPrefix(const char *text)
{
    CritSecExitor guard(this);
    StringBuffer trimmed(text != nullptr ? text : "");
    uint32_t start = 0;
    uint32_t end = trimmed.getSize();
    // Trims only space, tab, CR and LF from both ends: "  a.b. \n" becomes "a.b.". Null or
    // all-blank text removes the prefix.
    while (start < end && isBlankByte(trimmed.charAt(start)))
        ++start;
    while (end > start && isBlankByte(trimmed.charAt(end - 1)))
        --end;
    if (start == end) {
        StringBuffer::deleteSb(m_pathPrefix);
        m_pathPrefix = nullptr;
        return;
    }
    if (m_pathPrefix == nullptr)
        m_pathPrefix = StringBuffer::create();
    // The prefix was null before this point, so failing to make a buffer leaves no prefix set.
    if (m_pathPrefix == nullptr)
        return;
    m_pathPrefix->clear();
    m_pathPrefix->appendN(trimmed.getString() + start, end - start);
}

void ClsJsonObject::getPathPrefix(XString &out)
{
    CritSecExitor guard(this);
    out.clear();
    if (m_pathPrefix != nullptr)
        out.appendSbUtf8(*m_pathPrefix);
}

// ---- ClsJsonArray -----------------------------------------------------------------------------

ClsJsonArray *ClsJsonArray::createNewCls()
{
    return new (std::nothrow) ClsJsonArray();
}

ClsJsonArray::~ClsJsonArray() { releaseHandles(); }

int32_t ClsJsonArray::get_Size()
{
    CritSecExitor guard(this);
    NodeLock<_voJsonValue> nodeLock(m_nodeHandle);
    _voJsonValue *node = nodeLock.node();
    return node != nullptr ? node->arraySize() : 0;
}

ClsJsonArray *ClsJsonArray::ArrayAt(int32_t index)
{
    CritSecExitor guard(this);
    IndexedOperation operation(m_log, "ArrayAt");
    NodeLock<_voJsonValue> nodeLock(m_nodeHandle);
    _voJsonValue *node = nodeLock.node();
    if (node == nullptr)
        return nullptr;
    return wrapChild<ClsJsonArray>(node->arrayAt(index));
}

ClsJsonObject *ClsJsonArray::ObjectAt(int32_t index)
{
    CritSecExitor guard(this);
    IndexedOperation operation(m_log, "ObjectAt");
    NodeLock<_voJsonValue> nodeLock(m_nodeHandle);
    _voJsonValue *node = nodeLock.node();
    if (node == nullptr)
        return nullptr;
    return wrapChild<ClsJsonObject>(node->objectAt(index));
}

bool ClsJsonArray::StringAt(int32_t index, XString &out)
{
    CritSecExitor guard(this);
    IndexedOperation operation(m_log, "StringAt");
    return textAt<_voJsonValue>(m_nodeHandle, out,
                              [index](_voJsonValue &node, StringBuffer &sb) { return node.stringAt(index, sb); });
}

int32_t ClsJsonArray::TypeAt(int32_t index)
{
    CritSecExitor guard(this);
    IndexedOperation operation(m_log, "TypeAt");
    NodeLock<_voJsonValue> nodeLock(m_nodeHandle);
    _voJsonValue *node = nodeLock.node();
    // Returns -1 when the node is gone, unlike the 0 that ClsJsonObject::TypeAt gives.
    return node != nullptr ? node->typeAt(index) : -1;
}

bool ClsJsonArray::getAsText(XString &out)
{
    CritSecExitor guard(this);
    out.clear();
    // An array holding neither handle first loads "[]", so a fresh array emits an empty array
    // instead of failing.
    if (m_docHandle == nullptr && m_nodeHandle == nullptr) {
        LogNull quiet;
        StringBuffer empty("[]");
        if (!loadArrayText(empty, quiet))
            return false;
    }
    NodeLock<_voJsonValue> nodeLock(m_nodeHandle);
    _voJsonValue *node = nodeLock.node();
    StringBuffer sb;
    if (node == nullptr || !node->emitArray(sb))
        return false;
    return out.appendSbUtf8(sb);
}

// Parses text by wrapping it as the "array" member of a temporary object, so "[1,2]" becomes {
// "array": [1,2]}. Member 0 of that object is then taken as the array.
bool ClsJsonArray::loadArrayText(const StringBuffer &text, LogBase &log)
{
    CritSecExitor guard(this);
    ClsJsonObject *holder = ClsJsonObject::createNewCls();
    if (holder == nullptr)
        return false;
    DataBuffer wrapped;
    wrapped.appendStr("{ \"array\": ");
    wrapped.appendSb(text);
    wrapped.appendStr("}");
    ClsJsonArray *array = nullptr;
    // Parse errors go to log, while ArrayAt writes into the holder's own log.
    if (holder->loadJson(wrapped, log))
        array = holder->ArrayAt(0);
    // Null covers both a failed parse and a member 0 that is not an array.
    if (array == nullptr) {
        log.logError("Unable to get array at index 0.");
        holder->decRefCount();
        return false;
    }
    // After the swap, this object holds the new array's node and document handles, and array holds
    // whatever this object had before. The document stays alive through this object's reference
    // once array's and holder's references are dropped.
    swapHandles(*array);
    array->decRefCount();
    holder->decRefCount();
    return true;
}

} // namespace vorlane
