// The JSON parser: one forward scan driven by an explicit stack. It skips what it does not
// expect and keeps numbers and literals as the bytes it finds and strings in their escaped
// form; text that ends while an object, array or string is still open is refused, so a
// truncated document never passes for a complete one.
#include "lib/core/ExtIntArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/text/Json.h"
#include "lib/core/MemUtils.h"

#include <cstring>
#include <new>
#include <vector>

namespace vorlane {

namespace {

constexpr int32_t kInObject = 1;
constexpr int32_t kMemberValue = 2;
constexpr int32_t kInArray = 3;

// The scan leaves each container as one run of entries in the arena. Entries of the
// containers still open wait on a scratch stack; when a container closes, its entries (the
// top of the stack) move to a run of their own and the container's entry points at it.
class JsonScanner {
public:
    JsonScanner(const char *text, uint32_t n, JsonArena &arena, bool postman, LogBase &log)
        : m_s(text), m_n(n), m_arena(arena), m_postman(postman), m_log(log)
    {
    }

    // False on allocation failure, when the nesting is too deep or when the text ends inside
    // an open object, array or string. rootRun: the entries of the root object (null when
    // it has none).
    bool run(const JsonCompactRun *&rootRun);
    // Texts the scan made up (template values): entries refer to them at offsets from the
    // text's length on, as if they followed the text.
    const DataBuffer &madeText() const { return m_made; }

private:
    struct Frame {
        size_t mark;   // the container's first entry on the scratch stack
        int64_t owner; // the container's own entry on the stack; -1 for the root
    };

    bool push(int32_t state) { return m_states.append(state); }
    // A new entry on the scratch stack: a member (name from the text) or an element.
    bool addEntry(uint32_t nameOffset, uint32_t nameLength, uint32_t kind)
    {
        if (nameLength > JsonCompactEntry::kMaxNameLength) {
            m_log.logError("JSON member name too long.");
            return false;
        }
        JsonCompactEntry e;
        e.nameOffset = nameOffset;
        e.nameWord = nameLength | (kind << JsonCompactEntry::kKindShift);
        e.run = nullptr;
        e.text.offset = 0;
        e.text.length = 0;
        m_scratch.push_back(e);
        return true;
    }
    void setKind(JsonCompactEntry &e, uint32_t kind)
    {
        e.nameWord = e.nameLength() | (kind << JsonCompactEntry::kKindShift);
    }
    // The text of a scalar entry: n bytes from start.
    void setText(JsonCompactEntry &e, bool quoted, uint32_t start, uint32_t n)
    {
        setKind(e, quoted ? JsonCompactEntry::kString : JsonCompactEntry::kLiteral);
        e.text.offset = n != 0 ? start : 0;
        e.text.length = n;
    }
    // Opens a container whose entry is at index owner (-1: the root) in the given state.
    bool open(int64_t owner, int32_t state)
    {
        m_frames.push_back({m_scratch.size(), owner});
        return push(state);
    }
    // Closes the innermost container: its entries go to a run of their own.
    bool close()
    {
        const Frame f = m_frames.back();
        m_frames.pop_back();
        const size_t count = m_scratch.size() - f.mark;
        JsonCompactRun *run = nullptr;
        if (count != 0) {
            run = static_cast<JsonCompactRun *>(m_arena.allocate(sizeof(JsonCompactRun) + count * sizeof(JsonCompactEntry)));
            if (run == nullptr)
                return false;
            run->count = static_cast<uint32_t>(count);
            run->reserved = 0;
            std::memcpy(const_cast<JsonCompactEntry *>(run->entries()), m_scratch.data() + f.mark,
                        count * sizeof(JsonCompactEntry));
            m_scratch.resize(f.mark);
        }
        if (f.owner < 0)
            m_rootRun = run;
        else
            m_scratch[static_cast<size_t>(f.owner)].run = run;
        return true;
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
            if (isAsciiBlank(c) || c == ',' || c == ']' || c == '}' || (inArray && c == '|'))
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
    // The member on top of the stack gets a scalar value: n input bytes from start; scanning
    // goes on at `resume`.
    bool memberText(bool quoted, uint32_t start, uint32_t n, uint32_t resume)
    {
        setText(m_scratch.back(), quoted, start, n);
        m_p = resume;
        return true;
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
    bool objectStep();
    bool memberValue();
    bool templateValue();
    bool arrayElement();

    const char *m_s;
    uint32_t m_n;
    uint32_t m_p = 0;
    JsonArena &m_arena;
    bool m_postman;
    LogBase &m_log;
    ExtIntArray m_states;
    std::vector<JsonCompactEntry> m_scratch;
    std::vector<Frame> m_frames;
    const JsonCompactRun *m_rootRun = nullptr;
    DataBuffer m_made;
    bool m_ended = false;
};

bool JsonScanner::run(const JsonCompactRun *&rootRun)
{
    rootRun = nullptr;
    const char *brace = static_cast<const char *>(memchr(m_s, '{', m_n));
    if (brace == nullptr)
        return true;
    m_p = static_cast<uint32_t>(brace - m_s) + 1;
    if (!open(-1, kInObject))
        return false;

    while (m_states.getSize() != 0 && m_p < m_n && !m_ended) {
        const int32_t state = m_states.pop();
        bool ok;
        if (state == kInObject)
            ok = objectStep();
        else if (state == kMemberValue)
            ok = memberValue();
        else
            ok = arrayElement();
        if (!ok || depthExceeded())
            return false;
    }
    if (m_ended || m_states.getSize() != 0) {
        m_log.logError("JSON text ends inside an open object, array or string.");
        m_log.logDataInt("offset", static_cast<int32_t>(m_n));
        return false;
    }
    rootRun = m_rootRun;
    return true;
}

bool JsonScanner::objectStep()
{
    while (m_p < m_n && m_s[m_p] != '"' && m_s[m_p] != '}')
        ++m_p;
    if (m_p >= m_n)
        return endOfInput();
    if (m_s[m_p] == '}') {
        ++m_p;
        return close();
    }
    const uint32_t start = m_p + 1;
    const uint32_t quote = closingQuote(start);
    if (quote >= m_n)
        return endOfInput();
    if (!addEntry(start, quote - start, JsonCompactEntry::kLiteral))
        return false;
    m_p = quote + 1;
    while (m_p < m_n && m_s[m_p] != ':')
        ++m_p;
    if (m_p >= m_n)
        return endOfInput();
    ++m_p;
    return push(kInObject) && push(kMemberValue);
}

bool JsonScanner::memberValue()
{
    while (m_p < m_n && isAsciiBlank(m_s[m_p]))
        ++m_p;
    if (m_p >= m_n)
        return endOfInput();
    const char c = m_s[m_p];
    if (c == '"') {
        const uint32_t start = m_p + 1;
        const uint32_t quote = closingQuote(start);
        if (quote >= m_n)
            return endOfInput();
        return memberText(true, start, quote - start, quote + 1);
    }
    const int64_t member = static_cast<int64_t>(m_scratch.size()) - 1;
    if (c == '{') {
        if (m_postman && m_p + 1 < m_n && m_s[m_p + 1] == '{')
            return templateValue();
        setKind(m_scratch.back(), JsonCompactEntry::kObject);
        ++m_p;
        return open(member, kInObject);
    }
    if (c == '[') {
        setKind(m_scratch.back(), JsonCompactEntry::kArray);
        ++m_p;
        return open(member, kInArray);
    }
    if (c == '(' && m_postman) {
        uint32_t q = m_p;
        while (q < m_n && m_s[q] != ')' && m_s[q] != '\r' && m_s[q] != '\n')
            ++q;
        if (q >= m_n)
            return endOfInput();
        return memberText(true, m_p, q + 1 - m_p, q + 1);
    }
    const uint32_t end = literalEnd(m_p, false);
    if (end >= m_n)
        return endOfInput();
    return memberText(false, m_p, end - m_p, end);
}

bool JsonScanner::templateValue()
{
    JsonCompactEntry &member = m_scratch.back();
    StringBuffer name;
    if (!StringBuffer::appendJsonDecoded(m_s + member.nameOffset, member.nameLength(), name))
        return false;
    StringBuffer text;
    bool quoted = false;
    if (name.endsWithIgnoreCase("Id")) {
        text.append("123");
    } else {
        // Stored texts are in escaped form, so the decoded name is escaped again.
        text.append("{{");
        text.appendSb(name);
        text.append("}}");
        if (!text.jsonEscape())
            return false;
        quoted = true;
    }
    const uint64_t at = static_cast<uint64_t>(m_n) + m_made.getSize();
    if (at + text.getSize() > 0xFFFFFFFFu || !m_made.append(text.getString(), text.getSize()))
        return false;
    setText(member, quoted, static_cast<uint32_t>(at), text.getSize());
    const uint32_t from = m_p + 2;
    uint32_t q = from;
    while (q + 1 < m_n && !(m_s[q] == '}' && m_s[q + 1] == '}'))
        ++q;
    m_p = q + 1 < m_n ? q + 2 : m_n - 1;
    return true;
}

bool JsonScanner::arrayElement()
{
    while (m_p < m_n && (isAsciiBlank(m_s[m_p]) || m_s[m_p] == '|' || m_s[m_p] == ','))
        ++m_p;
    if (m_p >= m_n)
        return endOfInput();
    const char c = m_s[m_p];
    if (c == ']' || c == '}') {
        ++m_p;
        return close();
    }
    if (c == '{' || c == '[') {
        const bool object = c == '{';
        if (!addEntry(0, 0, object ? JsonCompactEntry::kObject : JsonCompactEntry::kArray))
            return false;
        ++m_p;
        return push(kInArray) && open(static_cast<int64_t>(m_scratch.size()) - 1, object ? kInObject : kInArray);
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
    if (!addEntry(0, 0, JsonCompactEntry::kLiteral))
        return false;
    setText(m_scratch.back(), quoted, start, end - start);
    return push(kInArray);
}

} // namespace

bool parseJsonDoc(_voJsonDoc *doc, DataBuffer &input, _voJsonObject *target, LogBase &log, bool postmanVariables)
{
    LogContextExitor ctx(log, "parseJsonDoc");
    if (doc == nullptr)
        return false;
    if (log.hasOption("PostmanVariables"))
        postmanVariables = true;
    try {
        if (target == nullptr) {
            // The new tree is built beside the current one, which stays until the parse
            // succeeds; the document takes the text, which the entries refer to.
            JsonArena *arena = input.getSize() != 0 ? new (std::nothrow) JsonArena() : nullptr;
            if (input.getSize() != 0 && arena == nullptr)
                return false;
            _voJsonObject *root = _voJsonObject::create(doc, arena);
            if (root == nullptr) {
                delete arena;
                return false;
            }
            const uint32_t n = input.getSize();
            bool ok = true;
            const JsonCompactRun *rootRun = nullptr;
            if (n != 0) {
                JsonScanner scanner(reinterpret_cast<const char *>(input.getData()), n, *arena, postmanVariables,
                                    log);
                // Made-up texts follow the text, where their entries point.
                ok = scanner.run(rootRun) &&
                     (scanner.madeText().getSize() == 0 || input.appendDb(scanner.madeText()));
            }
            if (!ok) {
                // The text goes back as it came.
                input.shorten(input.getSize() - n);
                delete root;
                delete arena;
                return false;
            }
            root->m_pendingMembers = rootRun;
            doc->m_source.takeDb(input);
            doc->replaceTree(root, arena);
            return true;
        }
        // A copy: the texts go into the new nodes and the text stays with the caller.
        _voJsonObject *fresh = _voJsonObject::create(doc);
        if (fresh == nullptr)
            return false;
        JsonArena arena;
        const JsonCompactRun *rootRun = nullptr;
        bool ok = true;
        if (input.getSize() != 0) {
            JsonScanner scanner(reinterpret_cast<const char *>(input.getData()), input.getSize(), arena,
                                postmanVariables, log);
            ok = scanner.run(rootRun);
            DataBuffer joined;
            const char *texts = reinterpret_cast<const char *>(input.getData());
            if (ok && scanner.madeText().getSize() != 0) {
                ok = joined.appendDb(input) && joined.appendDb(scanner.madeText());
                texts = reinterpret_cast<const char *>(joined.getData());
            }
            fresh->m_pendingMembers = rootRun;
            ok = ok && makeAllNodes(fresh, texts);
        }
        ok = ok && fresh->ensureMembers() != nullptr;
        if (ok)
            target->swapMembers(*fresh);
        delete fresh;
        return ok;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

} // namespace vorlane
