// The JSON parser: one forward scan driven by an explicit stack. It skips what it does not
// expect and keeps numbers and literals as the bytes it finds and strings in their escaped
// form; text that ends while an object, array or string is still open is refused, so a
// truncated document never passes for a complete one.
#include "lib/core/ExtIntArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/text/Json.h"

#include <cstring>
#include <new>

namespace vorlane {

namespace {

constexpr int32_t kInObject = 1;
constexpr int32_t kMemberValue = 2;
constexpr int32_t kInArray = 3;

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class JsonScanner {
public:
    JsonScanner(_voJsonDoc *doc, JsonArena *arena, const char *text, uint32_t n, bool referenceMode, bool postman,
                LogBase &log)
        : m_doc(doc), m_arena(arena), m_s(text), m_n(n), m_ref(referenceMode), m_postman(postman), m_log(log)
    {
    }

    // False on allocation failure, when the nesting is too deep or when the text ends inside
    // an open object, array or string.
    bool run(_voJsonObject *root);

private:
    bool push(int32_t state, _voJsonBase *node)
    {
        return m_states.append(state) && m_nodes.appendObject(node);
    }
    // Stores text [start, start + n) in a slot: a reference or a copy.
    bool store(JsonTextSlot &slot, uint32_t start, uint32_t n)
    {
        if (n == 0)
            return true;
        if (m_ref) {
            slot.setReference(start, n);
            return true;
        }
        return slot.set(m_s + start, n);
    }
    // Position of the closing quote of a string whose text starts at p; m_n when none.
    uint32_t closingQuote(uint32_t p) const
    {
        while (p < m_n) {
            const char c = m_s[p];
            if (c == '\\')
                p += 2;
            else if (c == '"')
                return p;
            else
                ++p;
        }
        return m_n;
    }
    // First blank, ',', ']' or '}' from p (in arrays also '|', which separates elements there);
    // m_n when none.
    uint32_t literalEnd(uint32_t p, bool inArray) const
    {
        while (p < m_n) {
            const char c = m_s[p];
            if (isBlank(c) || c == ',' || c == ']' || c == '}' || (inArray && c == '|'))
                return p;
            ++p;
        }
        return m_n;
    }
    // The input ended inside a piece: scanning stops there and run() reports the truncation.
    bool endOfInput()
    {
        m_ended = true;
        return true;
    }
    // A new value given to a member; null when none could be made.
    _voJsonValue *newMemberValue(_voJsonMember *member, bool quoted)
    {
        _voJsonValue *v = _voJsonValue::create(m_doc, quoted, m_arena);
        if (v != nullptr)
            member->m_value = v;
        return v;
    }
    // A new value appended to an array's list; null (and nothing appended) when that failed.
    _voJsonValue *newElementValue(ExtPtrArray &list, bool quoted)
    {
        _voJsonValue *v = _voJsonValue::create(m_doc, quoted, m_arena);
        if (v == nullptr)
            return nullptr;
        if (!list.appendObject(v)) {
            delete v;
            return nullptr;
        }
        return v;
    }
    // A member's scalar value: n input bytes from start; scanning goes on at `resume`.
    bool memberText(_voJsonMember *member, bool quoted, uint32_t start, uint32_t n, uint32_t resume)
    {
        _voJsonValue *v = newMemberValue(member, quoted);
        if (v == nullptr)
            return false;
        m_p = resume;
        return store(v->m_text, start, n);
    }
    bool depthExceeded()
    {
        // One stack entry per open object or array, and one more while a member's value is
        // being read.
        if (m_states.getSize() <= kMaxJsonDepth + 1)
            return false;
        m_log.logError("JSON nesting too deep.");
        m_log.logDataInt("maxDepth", kMaxJsonDepth);
        return true;
    }
    bool memberValue(_voJsonMember *member);
    bool templateValue(_voJsonMember *member);
    bool arrayElement(_voJsonValue *array);

    _voJsonDoc *m_doc;
    JsonArena *m_arena; // where the nodes go; null for the heap
    const char *m_s;
    uint32_t m_n;
    uint32_t m_p = 0;
    bool m_ref;
    bool m_postman;
    LogBase &m_log;
    ExtIntArray m_states;
    ExtPtrArray m_nodes; // not owning
    bool m_ended = false;
};

bool JsonScanner::run(_voJsonObject *root)
{
    const char *brace = static_cast<const char *>(memchr(m_s, '{', m_n));
    if (brace == nullptr)
        return true;
    m_p = static_cast<uint32_t>(brace - m_s) + 1;
    if (!push(kInObject, root))
        return false;

    while (m_states.getSize() != 0 && m_p < m_n && !m_ended) {
        const int32_t state = m_states.pop();
        _voJsonBase *node = static_cast<_voJsonBase *>(m_nodes.pop());
        if (node == nullptr)
            return false;
        if (state == kInObject) {
            _voJsonObject *obj = static_cast<_voJsonObject *>(node);
            while (m_p < m_n && m_s[m_p] != '"' && m_s[m_p] != '}')
                ++m_p;
            if (m_p >= m_n) {
                endOfInput();
                break;
            }
            if (m_s[m_p] == '}') {
                ++m_p;
                continue;
            }
            const uint32_t start = m_p + 1;
            const uint32_t close = closingQuote(start);
            if (close >= m_n) {
                endOfInput();
                break;
            }
            _voJsonMember *member = _voJsonMember::create(m_doc, m_arena);
            ExtPtrArray *members = obj->ensureMembers(m_arena);
            if (member == nullptr || members == nullptr) {
                delete member;
                return false;
            }
            if (!members->appendObject(member)) {
                delete member;
                return false;
            }
            if (!store(member->m_name, start, close - start))
                return false;
            m_p = close + 1;
            while (m_p < m_n && m_s[m_p] != ':')
                ++m_p;
            if (m_p >= m_n) {
                endOfInput();
                break;
            }
            ++m_p;
            if (!push(kInObject, obj) || !push(kMemberValue, member))
                return false;
        } else if (state == kMemberValue) {
            if (!memberValue(static_cast<_voJsonMember *>(node)))
                return false;
        } else {
            if (!arrayElement(static_cast<_voJsonValue *>(node)))
                return false;
        }
        if (depthExceeded())
            return false;
    }
    if (m_ended || m_states.getSize() != 0) {
        m_log.logError("JSON text ends inside an open object, array or string.");
        m_log.logDataInt("offset", static_cast<int32_t>(m_n));
        return false;
    }
    return true;
}

bool JsonScanner::memberValue(_voJsonMember *member)
{
    while (m_p < m_n && isBlank(m_s[m_p]))
        ++m_p;
    if (m_p >= m_n)
        return endOfInput();
    const char c = m_s[m_p];
    if (c == '"') {
        const uint32_t start = m_p + 1;
        const uint32_t close = closingQuote(start);
        if (close >= m_n)
            return endOfInput();
        return memberText(member, true, start, close - start, close + 1);
    }
    if (c == '{') {
        if (m_postman && m_p + 1 < m_n && m_s[m_p + 1] == '{')
            return templateValue(member);
        _voJsonValue *v = newMemberValue(member, false);
        if (v == nullptr || !v->setNewObject(m_arena))
            return false;
        ++m_p;
        return push(kInObject, v->m_object);
    }
    if (c == '[') {
        _voJsonValue *v = newMemberValue(member, false);
        if (v == nullptr || !v->setEmptyArray(m_arena))
            return false;
        ++m_p;
        return push(kInArray, v);
    }
    if (c == '(' && m_postman) {
        uint32_t q = m_p;
        while (q < m_n && m_s[q] != ')' && m_s[q] != '\r' && m_s[q] != '\n')
            ++q;
        if (q >= m_n)
            return endOfInput();
        return memberText(member, true, m_p, q + 1 - m_p, q + 1);
    }
    const uint32_t end = literalEnd(m_p, false);
    if (end >= m_n)
        return endOfInput();
    return memberText(member, false, m_p, end - m_p, end);
}

bool JsonScanner::templateValue(_voJsonMember *member)
{
    StringBuffer name;
    member->getName(name);
    _voJsonValue *v = newMemberValue(member, false);
    if (v == nullptr)
        return false;
    bool ok;
    if (name.endsWithIgnoreCase("Id")) {
        ok = v->setValue("123", 3, false);
    } else {
        // Stored texts are in escaped form, so the decoded name is escaped again.
        StringBuffer text("{{");
        text.appendSb(name);
        text.append("}}");
        ok = text.jsonEscape() && v->setValueSb(text, true);
    }
    if (!ok)
        return false;
    const uint32_t from = m_p + 2;
    uint32_t q = from;
    while (q + 1 < m_n && !(m_s[q] == '}' && m_s[q + 1] == '}'))
        ++q;
    m_p = q + 1 < m_n ? q + 2 : m_n - 1;
    return true;
}

bool JsonScanner::arrayElement(_voJsonValue *array)
{
    while (m_p < m_n && (isBlank(m_s[m_p]) || m_s[m_p] == '|' || m_s[m_p] == ','))
        ++m_p;
    if (m_p >= m_n)
        return endOfInput();
    ExtPtrArray *list = array->ensureArray();
    if (list == nullptr)
        return false;
    const char c = m_s[m_p];
    if (c == ']' || c == '}') {
        ++m_p;
        return true;
    }
    if (c == '{') {
        _voJsonObject *obj = _voJsonObject::create(m_doc, m_arena);
        if (obj == nullptr)
            return false;
        if (!list->appendObject(obj)) {
            delete obj;
            return false;
        }
        ++m_p;
        return push(kInArray, array) && push(kInObject, obj);
    }
    if (c == '[') {
        _voJsonValue *v = newElementValue(*list, false);
        if (v == nullptr || !v->setEmptyArray(m_arena))
            return false;
        ++m_p;
        return push(kInArray, array) && push(kInArray, v);
    }
    uint32_t start = 0;
    uint32_t end = 0;
    bool quoted = false;
    if (c == '"') {
        start = m_p + 1;
        end = closingQuote(start);
        quoted = true;
        if (end >= m_n)
            return endOfInput();
        m_p = end + 1;
    } else {
        start = m_p;
        end = literalEnd(m_p, true);
        if (end >= m_n)
            return endOfInput();
        m_p = end;
    }
    _voJsonValue *v = newElementValue(*list, quoted);
    if (v == nullptr)
        return false;
    return store(v->m_text, start, end - start) && push(kInArray, array);
}

} // namespace

bool parseJsonDoc(_voJsonDoc *doc, DataBuffer &input, _voJsonObject *target, LogBase &log, bool postmanVariables)
{
    LogContextExitor ctx(log, "parseJsonDoc");
    if (doc == nullptr)
        return false;
    if (log.hasOption("PostmanVariables"))
        postmanVariables = true;
    if (target == nullptr) {
        // The new tree is built beside the current one, which stays until the parse succeeds;
        // meanwhile the document holds the new text, so that references resolve during the scan.
        JsonArena *arena = input.getSize() != 0 ? new (std::nothrow) JsonArena() : nullptr;
        _voJsonObject *root = _voJsonObject::create(doc, arena);
        if (root == nullptr) {
            delete arena;
            return false;
        }
        DataBuffer previous;
        previous.takeDb(doc->m_source);
        doc->m_source.takeDb(input);
        JsonScanner scanner(doc, arena, reinterpret_cast<const char *>(doc->m_source.getData()),
                            doc->m_source.getSize(), true, postmanVariables, log);
        if (doc->m_source.getSize() != 0 && !scanner.run(root)) {
            delete root;
            delete arena;
            input.takeDb(doc->m_source);
            doc->m_source.takeDb(previous);
            return false;
        }
        doc->replaceTree(root, arena);
        return true;
    }
    _voJsonObject *fresh = _voJsonObject::create(doc);
    if (fresh == nullptr || fresh->ensureMembers() == nullptr) {
        delete fresh;
        return false;
    }
    JsonScanner scanner(doc, nullptr, reinterpret_cast<const char *>(input.getData()), input.getSize(), false,
                        postmanVariables, log);
    const bool ok = input.getSize() == 0 || scanner.run(fresh);
    if (ok)
        target->swapMembers(*fresh);
    delete fresh;
    return ok;
}

} // namespace vorlane
