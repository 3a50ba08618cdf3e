// The JSON node classes: storage of texts, ownership, lookups and self handles.
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/text/Json.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace vorlane {

namespace {

// Subtrees are deleted through a worklist, so that a deep document does not nest one
// destructor call per level: while a deletion drains, the destructors hand their children
// to the list instead of deleting them. An element list stays on the worklist with a cursor
// and gives up its elements one at a time, so the worklist stays about as long as the tree
// is deep (depth first), however wide the tree is. Elements go in memory order, with the
// next few fetched ahead: a parsed tree lies in its arena in that order.
struct PendingDelete {
    // The node or list to delete, as handed to disposePending.
    VorlaneObject *object;
    int32_t next;  // the next element of a list to hand out
    int32_t count; // elements of an owning list; -1 for a node
};

// This is non-null only while a drain runs on this thread. Nested disposePending calls made by
// destructors during the drain only push onto this list.
thread_local std::vector<PendingDelete> *t_pendingDeletes = nullptr;

// Prefetch distance, in elements.
constexpr int32_t kFetchAhead = 4;

void disposePending(VorlaneObject *object, bool isList)
{
    if (object == nullptr)
        return;
    // count is taken now, before anything is deleted. The value -1 marks a single node rather than
    // a list.
    const int32_t count = isList ? static_cast<ExtPtrArray *>(object)->getSize() : -1;
    // This is the re-entrant path, taken when a destructor running inside the drain below hands
    // over its children. They are only queued here.
    if (t_pendingDeletes != nullptr) {
        t_pendingDeletes->push_back({object, 0, count});
        return;
    }
    // The outermost call owns the worklist and drains it. The reserve covers moderate depths
    // without regrowing.
    std::vector<PendingDelete> pending;
    pending.reserve(64);
    t_pendingDeletes = &pending;
    pending.push_back({object, 0, count});
    while (!pending.empty()) {
        PendingDelete &top = pending.back();
        // An unfinished list hands out one child per turn. That child is then on top and is
        // deleted, subtree first, before the list's next element.
        if (top.next < top.count) {
            const JsonNodeList *list = static_cast<const JsonNodeList *>(top.object);
            // The prefetch stays inside the list, so the last kFetchAhead elements are fetched
            // without one.
            if (top.next + kFetchAhead < top.count)
                __builtin_prefetch(list->slotAt(top.next + kFetchAhead));
            VorlaneObject *child = list->elementAt(top.next++);
            // Null slots are skipped.
            if (child != nullptr)
                pending.push_back({child, 0, -1});
            continue;
        }
        VorlaneObject *done = top.object;
        // The list is emptied without deleting its elements, since each one was already handed to
        // the worklist.
        if (top.count >= 0)
            static_cast<ExtPtrArray *>(done)->removeAllNoDelete();
        // The entry is popped before deleteObject. Anything the destructor queues then lands on
        // top and is drained next, and is not mistaken for this entry.
        pending.pop_back();
        VorlaneObject::deleteObject(done);
    }
    // Clearing the pointer lets the next disposal on this thread start a fresh drain.
    t_pendingDeletes = nullptr;
}

// Deletes a node and its whole subtree through the worklist; null does nothing.
void disposeNode(VorlaneObject *node) { disposePending(node, false); }

// Every member and element list of a tree is a JsonNodeList.
void disposeList(ExtPtrArray *list) { disposePending(list, true); }

// A node's own reference to its self handle is dropped after clearing the target, so holders
// find the node gone.
void clearSelfHandle(_voWeakPtr *&self)
{
    if (self == nullptr)
        return;
    // The handle is cleared before the node gives up its own reference, so holders find a null
    // target.
    self->setPointer(nullptr);
    self->decRefCount();
    self = nullptr;
}

// The handle is made once and then shared. Every call returns the same handle with one more
// reference.
_voWeakPtr *handOutSelfHandle(_voWeakPtr *&self, void *target)
{
    if (self == nullptr) {
        self = _voWeakPtr::create(target);
        // On a failed creation m_self stays null, so a later call tries again.
        if (self == nullptr)
            return nullptr;
    }
    self->incRefCount();
    return self;
}

// Element i of an array list as a value or object node; null otherwise.
_voJsonBase *elementNode(const ExtPtrArray *list, int32_t index)
{
    // A negative or too-large index, or a null list, gives null.
    if (list == nullptr || index < 0 || index >= list->getSize())
        return nullptr;
    // The element is cast without checking its kind; callers check m_kind.
    return static_cast<_voJsonBase *>(list->elementAt(index));
}

} // namespace

// ---- JsonTextSlot -----------------------------------------------------------------------------

bool JsonTextSlot::set(const char *text, uint32_t n)
{
    // A null text is stored as empty, whatever n says.
    if (text == nullptr)
        n = 0;
    // Up to 15 bytes are kept inline with their terminator. For example, "hello" (n = 5) goes
    // inline and a 20-byte text goes to the heap.
    if (n <= 15) {
        release();
        if (n != 0)
            memcpy(m_area.inl, text, n);
        m_area.inl[n] = '\0';
        return true;
    }
    // The heap copy is made before release, so a failed allocation leaves the slot as it was.
    char *copy = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
    if (copy == nullptr)
        return false;
    memcpy(copy, text, n);
    copy[n] = '\0';
    release();
    m_area.heap = copy;
    m_kind = kHeap;
    return true;
}

// No bounds check is done here; view checks the range against the document's source on every read.
void JsonTextSlot::setReference(uint32_t offset, uint32_t n)
{
    release();
    m_area.ref.offset = offset;
    m_area.ref.length = n;
    m_kind = kReference;
}

// other is left as an empty inline text, so a heap pointer always has a single owner.
void JsonTextSlot::moveFrom(JsonTextSlot &other)
{
    release();
    m_area = other.m_area;
    m_kind = other.m_kind;
    other.m_kind = kInline;
    other.m_area.inl[0] = '\0';
}

void JsonTextSlot::release()
{
    if (m_kind == kHeap)
        free(m_area.heap);
    m_kind = kInline;
    m_area.inl[0] = '\0';
}

// Inline and heap lengths are measured up to the first NUL byte, so a text containing a zero byte
// reads back shorter than it was set. A reference text is valid only while its range lies inside
// doc's source.
bool JsonTextSlot::view(const _voJsonDoc *doc, const char *&bytes, uint32_t &n) const
{
    switch (m_kind) {
    case kInline:
        bytes = m_area.inl;
        n = static_cast<uint32_t>(strlen(m_area.inl));
        return true;
    case kHeap:
        bytes = m_area.heap;
        n = static_cast<uint32_t>(strlen(m_area.heap));
        return true;
    default: {
        if (doc == nullptr)
            return false;
        // The end is computed in 64 bits so that offset plus length cannot wrap.
        const uint64_t end = static_cast<uint64_t>(m_area.ref.offset) + m_area.ref.length;
        if (end > doc->m_source.getSize())
            return false;
        bytes = reinterpret_cast<const char *>(doc->m_source.getData()) + m_area.ref.offset;
        n = m_area.ref.length;
        return true;
    }
    }
}

// Compares the stored bytes, which are in escaped form, with no decoding. A text that cannot be
// read never equals anything.
bool JsonTextSlot::equals(const _voJsonDoc *doc, const char *bytes, uint32_t n) const
{
    const char *mine = nullptr;
    uint32_t len = 0;
    if (!view(doc, mine, len) || len != n)
        return false;
    // memcmp is skipped for an empty text, so bytes may be null when n is 0.
    return n == 0 || memcmp(mine, bytes, n) == 0;
}

// ---- lists ------------------------------------------------------------------------------------

JsonNodeList *JsonNodeList::create(JsonArena *arena) { return new (arena, std::nothrow) JsonNodeList(); }

// ---- document ---------------------------------------------------------------------------------

_voJsonDoc *_voJsonDoc::create() { return new (std::nothrow) _voJsonDoc(); }

_voJsonDoc::~_voJsonDoc()
{
    // The nodes first: their memory may be in the arena.
    disposeNode(m_root);
    m_root = nullptr;
    delete m_arena;
    m_arena = nullptr;
}

// Takes ownership of root and arena. The old tree is disposed before the old arena is deleted,
// since its nodes may live there.
void _voJsonDoc::replaceTree(_voJsonObject *root, JsonArena *arena)
{
    disposeNode(m_root);
    delete m_arena;
    m_root = root;
    m_arena = arena;
}

// The new root has no arena. It returns false when the root cannot be made, which leaves m_root
// null.
bool _voJsonDoc::resetRoot()
{
    disposeNode(m_root);
    m_root = _voJsonObject::create(this);
    m_source.clear();
    return m_root != nullptr;
}

// Appends the stored, still escaped bytes; a range past the end of the source fails.
bool _voJsonDoc::appendRawText(uint32_t offset, uint32_t n, StringBuffer &out) const
{
    if (static_cast<uint64_t>(offset) + n > m_source.getSize())
        return false;
    return out.appendN(m_source.getData() + offset, n);
}

bool _voJsonDoc::appendDecodedText(uint32_t offset, uint32_t n, StringBuffer &out) const
{
    if (static_cast<uint64_t>(offset) + n > m_source.getSize())
        return false;
    return StringBuffer::appendJsonDecoded(reinterpret_cast<const char *>(m_source.getData()) + offset, n, out);
}

// ---- member -----------------------------------------------------------------------------------

_voJsonMember *_voJsonMember::create(_voJsonDoc *doc, JsonArena *arena)
{
    // The member is placed in arena; the arena argument is declared without a default in the shown
    // code, but callers here omit it.
    _voJsonMember *m = new (arena, std::nothrow) _voJsonMember();
    if (m != nullptr)
        m->m_doc = doc;
    return m;
}

// The value is disposed through the worklist, so deep values do not nest destructor calls.
_voJsonMember::~_voJsonMember()
{
    disposeNode(m_value);
    m_value = nullptr;
}

// The name is stored as given, which makes it the escaped form: emitters write it unchanged and
// getName decodes it.
bool _voJsonMember::setName(const StringBuffer &name) { return m_name.set(name.getString(), name.getSize()); }

bool _voJsonMember::getName(StringBuffer &out) const
{
    const char *bytes = nullptr;
    uint32_t n = 0;
    if (!m_name.view(m_doc, bytes, n))
        return false;
    return StringBuffer::appendJsonDecoded(bytes, n, out);
}

// Every failure deletes the member, whose destructor also disposes any value already made.
_voJsonMember *newArrayMember(_voJsonDoc *doc, const StringBuffer &name)
{
    _voJsonMember *m = _voJsonMember::create(doc);
    if (m == nullptr)
        return nullptr;
    m->m_value = _voJsonValue::create(doc, false);
    // setName runs first, so a name that cannot be stored fails even when the value was made.
    if (!m->setName(name) || m->m_value == nullptr || !m->m_value->setEmptyArray()) {
        delete m;
        return nullptr;
    }
    return m;
}

_voJsonMember *newObjectMember(_voJsonDoc *doc, const StringBuffer &name, LogBase &log)
{
    _voJsonMember *m = _voJsonMember::create(doc);
    if (m == nullptr || !m->setName(name)) {
        // The numbers in the messages tell which of the three stages failed.
        log.logError("newObjectMember failure (1)");
        delete m;
        return nullptr;
    }
    m->m_value = _voJsonValue::create(doc, false);
    if (m->m_value == nullptr) {
        log.logError("newObjectMember failure (2)");
        delete m;
        return nullptr;
    }
    if (!m->m_value->setNewObject()) {
        log.logError("newObjectMember failure (3)");
        m->m_value->releaseContent();
        delete m;
        return nullptr;
    }
    return m;
}

// ---- object -----------------------------------------------------------------------------------

_voJsonObject *_voJsonObject::create(_voJsonDoc *doc, JsonArena *arena)
{
    _voJsonObject *o = new (arena, std::nothrow) _voJsonObject();
    if (o != nullptr)
        o->m_doc = doc;
    return o;
}

// The self handle is cleared first, so holders see the object gone before its members are
// disposed.
_voJsonObject::~_voJsonObject()
{
    clearSelfHandle(m_self);
    disposeList(m_members);
    m_members = nullptr;
    // The pending run is in the arena and is not owned by the object, so it is only forgotten.
    m_pendingMembers = nullptr;
}

// Returns false when the new list cannot be made, which leaves m_members null.
bool _voJsonObject::clearMembers()
{
    disposeList(m_members);
    m_pendingMembers = nullptr;
    m_members = JsonNodeList::create();
    return m_members != nullptr;
}

ExtPtrArray *_voJsonObject::ensureMembers(JsonArena *arena)
{
    // memberList first turns pending entries into nodes. If that fails, the entries are still
    // pending and no empty list replaces them.
    if (memberList() == nullptr && m_pendingMembers == nullptr)
        m_members = JsonNodeList::create(arena);
    return m_members;
}

ExtPtrArray *_voJsonObject::memberList() const
{
    // Entries are made into nodes on first access. The cast is needed because that conversion
    // changes the object. A failed conversion is not reported here, so the result may be null.
    if (m_pendingMembers != nullptr)
        makeMemberNodes(*const_cast<_voJsonObject *>(this));
    return m_members;
}

// The node list and the pending run move together, so each object keeps a matching pair. The
// parser swaps a fresh object's members into its target this way, and then deleting the fresh
// object disposes the old members.
void _voJsonObject::swapMembers(_voJsonObject &other)
{
    ExtPtrArray *mine = m_members;
    m_members = other.m_members;
    other.m_members = mine;
    const JsonCompactRun *minePending = m_pendingMembers;
    m_pendingMembers = other.m_pendingMembers;
    other.m_pendingMembers = minePending;
}

// Searches linearly and returns the first member whose stored (escaped) name matches, or -1 when
// none does.
int32_t _voJsonObject::findMemberN(const char *name, uint32_t n) const
{
    const ExtPtrArray *members = memberList();
    if (members == nullptr)
        return -1;
    const int32_t count = members->getSize();
    for (int32_t i = 0; i < count; ++i) {
        const _voJsonMember *m = static_cast<const _voJsonMember *>(members->elementAt(i));
        if (m != nullptr && m->m_name.equals(m->m_doc, name, n))
            return i;
    }
    return -1;
}

int32_t _voJsonObject::findMember(const StringBuffer &name) const { return findMemberN(name.getString(), name.getSize()); }

// Returns -1 when the conversion fails, so the caller can tell that from 0 members.
int32_t _voJsonObject::numMembers() const
{
    // Members still held as entries that cannot be made into nodes are not "no members".
    if (m_pendingMembers != nullptr && !makeMemberNodes(*const_cast<_voJsonObject *>(this)))
        return -1;
    const ExtPtrArray *members = m_members;
    return members != nullptr ? members->getSize() : 0;
}

_voJsonMember *_voJsonObject::memberAt(int32_t index) const
{
    const ExtPtrArray *members = memberList();
    if (members == nullptr || index < 0 || index >= members->getSize())
        return nullptr;
    return static_cast<_voJsonMember *>(members->elementAt(index));
}

bool _voJsonObject::nameAt(int32_t index, StringBuffer &out) const
{
    const _voJsonMember *m = memberAt(index);
    return m != nullptr && m->getName(out);
}

bool _voJsonObject::stringAt(int32_t index, StringBuffer &out) const
{
    const _voJsonMember *m = memberAt(index);
    return m != nullptr && m->m_value != nullptr && m->m_value->getString(out);
}

int32_t _voJsonObject::typeAt(int32_t index) const
{
    const _voJsonMember *m = memberAt(index);
    if (m == nullptr || m->m_value == nullptr)
        return kJsonNone;
    return m->m_value->getType();
}

// A negative index selects the last member. For example, with 3 members -1 becomes 2, and with
// none it becomes -1 and gives null. The handle returned carries one more reference.
_voWeakPtr *_voJsonObject::arrayAt(int32_t index) const
{
    if (index < 0)
        index = numMembers() - 1;
    const _voJsonMember *m = memberAt(index);
    if (m == nullptr || m->m_value == nullptr || !m->m_value->isValidValue() || !m->m_value->isArray())
        return nullptr;
    return m->m_value->getSelfHandle();
}

// The handle belongs to the inner object, not to the value that holds it.
_voWeakPtr *_voJsonObject::objectAt(int32_t index) const
{
    if (index < 0)
        index = numMembers() - 1;
    const _voJsonMember *m = memberAt(index);
    if (m == nullptr || m->m_value == nullptr || !m->m_value->isValidValue() || !m->m_value->isObject() ||
        m->m_value->m_object == nullptr)
        return nullptr;
    return m->m_value->m_object->getSelfHandle();
}

_voWeakPtr *_voJsonObject::getSelfHandle() { return handOutSelfHandle(m_self, this); }

// ---- value ------------------------------------------------------------------------------------

_voJsonValue *_voJsonValue::create(_voJsonDoc *doc, bool quoted, JsonArena *arena)
{
    _voJsonValue *v = new (arena, std::nothrow) _voJsonValue();
    if (v != nullptr) {
        v->m_doc = doc;
        v->m_quoted = quoted ? 1 : 0;
    }
    return v;
}

// Validity is cleared first, so isValidValue fails for this node while it is torn down.
_voJsonValue::~_voJsonValue()
{
    m_valueValidity = 0;
    clearSelfHandle(m_self);
    releaseContent();
}

// All three stores are released whatever m_store says, and the value goes back to an empty text.
void _voJsonValue::releaseContent()
{
    m_text.release();
    disposeList(m_array);
    m_array = nullptr;
    m_pendingElements = nullptr;
    disposeNode(m_object);
    m_object = nullptr;
    m_store = kStoreText;
}

bool _voJsonValue::setValue(const char *text, uint32_t n, bool quoted)
{
    if (!isValidValue())
        return false;
    if (text == nullptr)
        n = 0;
    // Copied first, so a failed allocation leaves the old content.
    JsonTextSlot fresh;
    if (!fresh.set(text, n))
        return false;
    releaseContent();
    m_text.moveFrom(fresh);
    m_quoted = quoted ? 1 : 0;
    return true;
}

bool _voJsonValue::setValueSb(const StringBuffer &text, bool quoted)
{
    return setValue(text.getString(), text.getSize(), quoted);
}

// The list is made before the old content is released, so a failed allocation leaves the value
// unchanged.
bool _voJsonValue::setEmptyArray(JsonArena *arena)
{
    if (!isValidValue())
        return false;
    ExtPtrArray *list = JsonNodeList::create(arena);
    if (list == nullptr)
        return false;
    releaseContent();
    m_array = list;
    m_store = kStoreArray;
    m_quoted = 0;
    return true;
}

// The object is made before the old content is released, so a failure leaves the value unchanged.
// The new object shares this value's document.
bool _voJsonValue::setNewObject(JsonArena *arena)
{
    if (!isValidValue())
        return false;
    _voJsonObject *obj = _voJsonObject::create(m_doc, arena);
    if (obj == nullptr)
        return false;
    releaseContent();
    m_object = obj;
    m_store = kStoreObject;
    m_quoted = 0;
    return true;
}

ExtPtrArray *_voJsonValue::ensureArray()
{
    if (!isValidValue() || m_store != kStoreArray)
        return nullptr;
    // As with ensureMembers, pending entries that cannot be converted stay pending, and no empty
    // list takes their place; the new list gets no arena.
    if (elementList() == nullptr && m_pendingElements == nullptr)
        m_array = JsonNodeList::create();
    return m_array;
}

ExtPtrArray *_voJsonValue::elementList() const
{
    if (m_store != kStoreArray)
        return nullptr;
    if (m_pendingElements != nullptr)
        makeElementNodes(*const_cast<_voJsonValue *>(this));
    return m_array;
}

// Appends to out. Arrays and objects come out as compact JSON, while scalars are decoded from
// their escaped form.
bool _voJsonValue::getString(StringBuffer &out) const
{
    if (!isValidValue())
        return false;
    switch (m_store) {
    case kStoreArray:
        return emitArray(out);
    case kStoreObject:
        return m_object != nullptr && m_object->emitJson(out);
    default: {
        const char *bytes = nullptr;
        uint32_t n = 0;
        if (!m_text.view(m_doc, bytes, n))
            return false;
        return StringBuffer::appendJsonDecoded(bytes, n, out);
    }
    }
}

int32_t _voJsonValue::getType() const
{
    if (!isValidValue())
        return kJsonNone;
    if (m_store == kStoreArray)
        return kJsonArray;
    if (m_store == kStoreObject)
        return kJsonObject;
    if (m_quoted != 0)
        return kJsonString;
    const char *bytes = nullptr;
    uint32_t n = 0;
    // A reference text that cannot be read counts as a number.
    if (!m_text.view(m_doc, bytes, n))
        return kJsonNumber;
    // Literals compare by their decoded text, case-sensitively.
    if (memchr(bytes, '\\', n) == nullptr) {
        // Without any backslash the stored bytes are the decoded text, so they are compared
        // directly.
        if ((n == 4 && memcmp(bytes, "true", 4) == 0) || (n == 5 && memcmp(bytes, "false", 5) == 0))
            return kJsonBoolean;
        return n == 4 && memcmp(bytes, "null", 4) == 0 ? kJsonNull : kJsonNumber;
    }
    StringBuffer decoded;
    StringBuffer::appendJsonDecoded(bytes, n, decoded);
    if (decoded.equals("true") || decoded.equals("false"))
        return kJsonBoolean;
    if (decoded.equals("null"))
        return kJsonNull;
    return kJsonNumber;
}

bool _voJsonValue::addAt(int32_t index, _voJsonBase *node)
{
    if (!isValidValue() || node == nullptr)
        return false;
    ExtPtrArray *list = ensureArray();
    if (list == nullptr)
        return false;
    // An index inside the list inserts before that element. Any other index, such as -1 or the
    // size, appends.
    if (index >= 0 && index < list->getSize())
        return list->insertAt(index, node);
    return list->appendObject(node);
}

int32_t _voJsonValue::arraySize() const
{
    if (!isValidValue() || m_store != kStoreArray)
        return 0;
    // Returns -1 when conversion fails and 0 for a value that is not an array.
    if (m_pendingElements != nullptr && !makeElementNodes(*const_cast<_voJsonValue *>(this)))
        return -1;
    const ExtPtrArray *list = m_array;
    return list != nullptr ? list->getSize() : 0;
}

int32_t _voJsonValue::typeAt(int32_t index) const
{
    if (!isValidValue())
        return 0;
    if (m_store != kStoreArray)
        return kJsonNone;
    const _voJsonBase *e = elementNode(elementList(), index);
    if (e == nullptr)
        return kJsonNone;
    if (e->m_kind == kKindObject)
        return kJsonObject;
    return static_cast<const _voJsonValue *>(e)->getType();
}

bool _voJsonValue::stringAt(int32_t index, StringBuffer &out) const
{
    if (!isValidValue() || m_store != kStoreArray)
        return false;
    const _voJsonBase *e = elementNode(elementList(), index);
    if (e == nullptr)
        return false;
    // Object elements come out as compact JSON text.
    if (e->m_kind == kKindObject)
        return static_cast<const _voJsonObject *>(e)->emitJson(out);
    return static_cast<const _voJsonValue *>(e)->getString(out);
}

_voWeakPtr *_voJsonValue::arrayAt(int32_t index) const
{
    if (!isValidValue() || m_store != kStoreArray)
        return nullptr;
    _voJsonBase *e = elementNode(elementList(), index);
    // Only value nodes have a handle here; an object element gives null.
    if (e == nullptr || e->m_kind != kKindValue)
        return nullptr;
    return static_cast<_voJsonValue *>(e)->getSelfHandle();
}

_voWeakPtr *_voJsonValue::objectAt(int32_t index) const
{
    if (!isValidValue() || m_store != kStoreArray)
        return nullptr;
    _voJsonBase *e = elementNode(elementList(), index);
    // Only object nodes are returned; a value element gives null.
    if (e == nullptr || e->m_kind != kKindObject)
        return nullptr;
    return static_cast<_voJsonObject *>(e)->getSelfHandle();
}

_voWeakPtr *_voJsonValue::getSelfHandle()
{
    if (!isValidValue())
        return nullptr;
    return handOutSelfHandle(m_self, this);
}

} // namespace vorlane
