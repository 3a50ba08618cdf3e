// The JSON emitter: compact output, stored texts written unchanged (they are kept escaped),
// with an explicit stack instead of one call per nesting level.
#include "lib/core/StringBuffer.h"
#include "lib/text/Json.h"

#include <vector>

namespace vorlane {

namespace {

// Stack frame for emitTree, which walks nodes that already exist; containers still held as entries
// are written by emitEntries instead and never get a frame.
struct EmitFrame {
    const _voJsonBase *container; // an object, or a value with array content
    int32_t next;                 // index of the next member or element
    bool wroteOne;                // a member or element has been written (a comma goes first)
    // fail() cuts the output back to this length in the outermost object frame that has written a
    // member.
    uint32_t memberStart;         // output length before the member being written (objects)
};

// Writes a scalar exactly as stored, with no escaping. An unquoted text such as a number goes out
// bare, and a quoted text gets the surrounding quotes. It fails when a reference text lies outside
// the document's source.
bool writeText(const _voJsonValue &v, StringBuffer &out)
{
    const char *bytes = nullptr;
    uint32_t n = 0;
    if (!v.m_text.view(v.m_doc, bytes, n))
        return false;
    if (v.m_quoted == 0)
        return out.appendN(bytes, n) || n == 0;
    return out.appendChar('"') && (n == 0 || out.appendN(bytes, n)) && out.appendChar('"');
}

// Writes a container still held as entries, brackets included, with a stack of its own;
// false when the output cannot grow or an entry's text lies outside the source text.
bool emitEntries(const JsonCompactRun *run, bool isObject, const _voJsonDoc *doc, StringBuffer &out)
{
    // Without a document there is no source for the entries' offsets, so even an empty run fails.
    if (doc == nullptr)
        return false;
    const char *source = reinterpret_cast<const char *>(doc->m_source.getData());
    const uint64_t size = doc->m_source.getSize();
    // A zero length succeeds without touching the source. The sum is taken in 64 bits so that
    // offset plus length cannot wrap past the size check.
    auto text = [&](uint32_t offset, uint32_t n) {
        return n == 0 || (static_cast<uint64_t>(offset) + n <= size && out.appendN(source + offset, n));
    };
    struct Frame {
        const JsonCompactRun *run;
        uint32_t next;
        bool isObject;
    };
    std::vector<Frame> stack;
    // Every frame's opener is written just before it is pushed, both here and for nested
    // containers, so each pop writes exactly one matching closer.
    if (!out.appendChar(isObject ? '{' : '['))
        return false;
    stack.push_back({run, 0, isObject});
    while (!stack.empty()) {
        Frame &f = stack.back();
        // A null run is an empty container, because the parser leaves the run null when a
        // container had no entries. For example, an empty nested object comes out as {} at once.
        if (f.run == nullptr || f.next >= f.run->count) {
            const char closing = f.isObject ? '}' : ']';
            stack.pop_back();
            if (!out.appendChar(closing))
                return false;
            continue;
        }
        const JsonCompactEntry &e = f.run->entries()[f.next];
        // The increment returns the old index, so every entry except the first is preceded by a
        // comma.
        if (f.next++ != 0 && !out.appendChar(','))
            return false;
        // Member names are written as stored, already escaped, between quotes and followed by ':'.
        if (f.isObject &&
            (!out.appendChar('"') || !text(e.nameOffset, e.nameLength()) || !out.appendChar2('"', ':')))
            return false;
        switch (e.kind()) {
        case JsonCompactEntry::kObject:
        // The nested container is pushed and handled on the next turn of the loop. f is not used
        // after push_back, which may move the stack's storage.
        case JsonCompactEntry::kArray: {
            const bool object = e.kind() == JsonCompactEntry::kObject;
            if (!out.appendChar(object ? '{' : '['))
                return false;
            stack.push_back({e.run, 0, object});
            break;
        }
        case JsonCompactEntry::kString:
            if (!out.appendChar('"') || !text(e.text.offset, e.text.length) || !out.appendChar('"'))
                return false;
            break;
        // Literals (numbers, true, false, null and unknown bare text) are written without quotes.
        default:
            if (!text(e.text.offset, e.text.length))
                return false;
        }
    }
    return true;
}

// Emits the tree below start (an object, or a value) iteratively.
bool emitTree(const _voJsonBase *start, StringBuffer &out)
{
    std::vector<EmitFrame> stack;
    // Opens a container, or writes a scalar value; false on a broken node.
    auto open = [&](const _voJsonBase *node) -> bool {
        // The open lambda either writes a complete container through emitEntries and pushes
        // nothing, or writes an opening bracket and pushes a frame for the loop to fill.
        if (node->m_kind == _voJsonBase::kKindObject) {
            if (!node->isValidObject())
                return false;
            const _voJsonObject *obj = static_cast<const _voJsonObject *>(node);
            // An object whose members are still entries is written whole here. The loop then
            // continues with the enclosing frame.
            if (obj->m_pendingMembers != nullptr)
                return emitEntries(obj->m_pendingMembers, true, obj->m_doc, out);
            if (!out.appendChar('{'))
                return false;
            stack.push_back({node, 0, false, 0});
            return true;
        }
        const _voJsonValue *v = static_cast<const _voJsonValue *>(node);
        if (!v->isValidValue())
            return false;
        if (v->m_store == _voJsonValue::kStoreArray) {
            if (v->m_pendingElements != nullptr)
                return emitEntries(v->m_pendingElements, false, v->m_doc, out);
            // An array value with neither pending entries nor a list is treated as a broken node.
            if (v->m_array == nullptr || !out.appendChar('['))
                return false;
            stack.push_back({node, 0, false, 0});
            return true;
        }
        // A value that holds an object pushes a frame for the inner object, not for the value, so
        // the loop handles it as an object.
        if (v->m_store == _voJsonValue::kStoreObject) {
            if (v->m_object == nullptr || !v->m_object->isValidObject())
                return false;
            if (v->m_object->m_pendingMembers != nullptr)
                return emitEntries(v->m_object->m_pendingMembers, true, v->m_object->m_doc, out);
            if (!out.appendChar('{'))
                return false;
            stack.push_back({v->m_object, 0, false, 0});
            return true;
        }
        return writeText(*v, out);
    };
    // A failure cuts the output back to before the outermost member being written.
    auto fail = [&]() -> bool {
        // The stack is scanned from the bottom, so the first object frame that has started a
        // member is the outermost one. For example, a failure inside "b" in {"a":1,"b":[... cuts
        // back to {"a":1, removing the comma as well. Nothing is cut when no object frame has
        // written a member.
        for (const EmitFrame &f : stack)
            if (f.container->m_kind == _voJsonBase::kKindObject && f.wroteOne) {
                out.shorten(out.getSize() - f.memberStart);
                break;
            }
        return false;
    };

    // A failure here comes before any frame has been pushed, so fail() has nothing to cut back.
    if (!open(start))
        return false;
    while (!stack.empty()) {
        EmitFrame &f = stack.back();
        if (f.container->m_kind == _voJsonBase::kKindObject) {
            const _voJsonObject *obj = static_cast<const _voJsonObject *>(f.container);
            // A count of -1 means the members could not be made into nodes. The loop below then
            // runs no iteration, so the object is closed as it stands.
            const int32_t count = obj->numMembers();
            const _voJsonMember *m = nullptr;
            // Null members and members without a value are skipped. f.next moves past them, so
            // they are never revisited.
            while (f.next < count && m == nullptr) {
                m = obj->memberAt(f.next++);
                if (m != nullptr && m->m_value == nullptr)
                    m = nullptr; // a member without a value is not written
            }
            if (m == nullptr) {
                stack.pop_back();
                if (!out.appendChar('}'))
                    return fail();
                continue;
            }
            const char *name = nullptr;
            uint32_t n = 0;
            if (!m->isValidObject() || !m->m_name.view(m->m_doc, name, n))
                return fail();
            // The length is taken before the comma, so cutting back to memberStart also removes
            // the separator.
            const uint32_t before = out.getSize();
            if (f.wroteOne && !out.appendChar(','))
                return fail();
            // memberStart is updated for every member, so only the member being written is cut
            // away.
            f.memberStart = before;
            f.wroteOne = true;
            if (!out.appendChar('"') || (n != 0 && !out.appendN(name, n)) || !out.appendChar2('"', ':'))
                return fail();
            // open may push a frame, which invalidates f. The loop takes a fresh back() on its
            // next turn.
            if (!open(m->m_value))
                return fail();
        } else {
            const _voJsonValue *arr = static_cast<const _voJsonValue *>(f.container);
            // m_array is non-null here, because open refuses an array value without a list before
            // pushing its frame.
            const int32_t count = arr->m_array->getSize();
            const _voJsonBase *e = nullptr;
            while (f.next < count && e == nullptr)
                e = static_cast<const _voJsonBase *>(arr->m_array->elementAt(f.next++));
            if (e == nullptr) {
                stack.pop_back();
                if (!out.appendChar(']'))
                    return fail();
                continue;
            }
            // Array frames never set memberStart; fail() only cuts at object frames.
            if (f.wroteOne && !out.appendChar(','))
                return fail();
            f.wroteOne = true;
            if (!open(e))
                return fail();
        }
    }
    return true;
}

} // namespace

bool _voJsonObject::emitJson(StringBuffer &out) const { return emitTree(this, out); }

bool _voJsonValue::emitJson(StringBuffer &out) const { return emitTree(this, out); }

bool _voJsonValue::emitArray(StringBuffer &out) const
{
    // Only a value whose store is an array is written by emitArray; values holding text or an
    // object return false.
    if (!isValidValue() || m_store != kStoreArray)
        return false;
    return emitTree(this, out);
}

} // namespace vorlane
