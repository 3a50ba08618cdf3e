// Nodes made from the entries a parse leaves: a container's members or elements become nodes
// the first time they are asked for, or all at once for a copy.
#include "lib/text/Json.h"

#include <new>
#include <vector>

namespace vorlane {

namespace {

class NodeMaker {
public:
    // copyFrom null: texts refer to the source text and the nodes go to the arena. Otherwise
    // texts are copied from it and the nodes come from the heap.
    NodeMaker(_voJsonDoc *doc, const char *copyFrom, std::vector<_voJsonBase *> *deep)
        : m_doc(doc), m_arena(copyFrom == nullptr && doc != nullptr ? doc->m_arena : nullptr), m_copyFrom(copyFrom),
          m_deep(deep)
    {
    }

    ExtPtrArray *members(const JsonCompactRun &run)
    {
        ExtPtrArray *list = JsonNodeList::create(m_arena);
        if (list == nullptr)
            return nullptr;
        const JsonCompactEntry *entries = run.entries();
        for (uint32_t i = 0; i < run.count; ++i) {
            _voJsonMember *member = _voJsonMember::create(m_doc, m_arena);
            if (member == nullptr || !list->appendObject(member)) {
                delete member;
                return dropped(list);
            }
            const JsonCompactEntry &e = entries[i];
            if (!text(member->m_name, e.nameOffset, e.nameLength()))
                return dropped(list);
            _voJsonBase *value = node(e, false);
            if (value == nullptr)
                return dropped(list);
            member->m_value = static_cast<_voJsonValue *>(value);
        }
        return list;
    }

    ExtPtrArray *elements(const JsonCompactRun &run)
    {
        ExtPtrArray *list = JsonNodeList::create(m_arena);
        if (list == nullptr)
            return nullptr;
        const JsonCompactEntry *entries = run.entries();
        for (uint32_t i = 0; i < run.count; ++i) {
            _voJsonBase *element = node(entries[i], true);
            if (element == nullptr || !list->appendObject(element)) {
                delete element;
                return dropped(list);
            }
        }
        return list;
    }

private:
    ExtPtrArray *dropped(ExtPtrArray *list)
    {
        delete list;
        return nullptr;
    }

    bool text(JsonTextSlot &slot, uint32_t offset, uint32_t n)
    {
        if (n == 0)
            return true;
        if (m_copyFrom != nullptr)
            return slot.set(m_copyFrom + offset, n);
        slot.setReference(offset, n);
        return true;
    }

    void later(_voJsonBase *container)
    {
        if (m_deep != nullptr)
            m_deep->push_back(container);
    }

    // The node of one entry: a value, or an object for an object element (objects are not
    // wrapped in values inside arrays).
    _voJsonBase *node(const JsonCompactEntry &e, bool element)
    {
        const uint32_t kind = e.kind();
        if (kind == JsonCompactEntry::kObject && element) {
            _voJsonObject *o = _voJsonObject::create(m_doc, m_arena);
            if (o != nullptr && e.run != nullptr) {
                o->m_pendingMembers = e.run;
                later(o);
            }
            return o;
        }
        _voJsonValue *v = _voJsonValue::create(m_doc, kind == JsonCompactEntry::kString, m_arena);
        if (v == nullptr)
            return nullptr;
        bool ok = true;
        if (kind == JsonCompactEntry::kObject) {
            ok = v->setNewObject(m_arena);
            if (ok && e.run != nullptr) {
                v->m_object->m_pendingMembers = e.run;
                later(v->m_object);
            }
        } else if (kind == JsonCompactEntry::kArray) {
            if (e.run == nullptr) {
                ok = v->setEmptyArray(m_arena);
            } else {
                // Array content whose elements come with the first look at them.
                v->m_store = _voJsonValue::kStoreArray;
                v->m_pendingElements = e.run;
                later(v);
            }
        } else {
            ok = text(v->m_text, e.text.offset, e.text.length);
        }
        if (!ok) {
            delete v;
            return nullptr;
        }
        return v;
    }

    _voJsonDoc *m_doc;
    JsonArena *m_arena;
    const char *m_copyFrom;
    std::vector<_voJsonBase *> *m_deep;
};

// Puts the nodes made of a container's pending entries (members or elements) in place of
// its list; nothing changes when they cannot be made.
bool makeNodes(const JsonCompactRun *&pending, ExtPtrArray *&list, bool members, NodeMaker &maker)
{
    if (pending == nullptr)
        return true;
    ExtPtrArray *made = members ? maker.members(*pending) : maker.elements(*pending);
    if (made == nullptr)
        return false;
    delete list;
    list = made;
    pending = nullptr;
    return true;
}

bool makeNodesOf(_voJsonBase &node, NodeMaker &maker)
{
    if (node.m_kind == _voJsonBase::kKindObject) {
        auto &object = static_cast<_voJsonObject &>(node);
        return makeNodes(object.m_pendingMembers, object.m_members, true, maker);
    }
    auto &array = static_cast<_voJsonValue &>(node);
    return makeNodes(array.m_pendingElements, array.m_array, false, maker);
}

} // namespace

bool makeMemberNodes(_voJsonObject &object)
{
    NodeMaker maker(object.m_doc, nullptr, nullptr);
    return makeNodesOf(object, maker);
}

bool makeElementNodes(_voJsonValue &array)
{
    NodeMaker maker(array.m_doc, nullptr, nullptr);
    return makeNodesOf(array, maker);
}

bool makeAllNodes(_voJsonBase *top, const char *copyFrom)
{
    try {
        std::vector<_voJsonBase *> work;
        work.push_back(top);
        NodeMaker maker(top->m_doc, copyFrom, &work);
        while (!work.empty()) {
            _voJsonBase *node = work.back();
            work.pop_back();
            if (!makeNodesOf(*node, maker))
                return false;
        }
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

} // namespace vorlane
