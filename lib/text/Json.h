// The in-memory tree of one JSON document, its parser, emitter and path navigation.
//
// Names and string values are stored in their JSON-escaped form, exactly as they stand between
// the quotes of JSON text: readers decode on the way out, writers escape on the way in, and
// the emitter writes stored text unchanged. A document parsed from text may keep names and
// values as (offset, length) references into its own copy of that text.
//
// Nothing here recurses once per nesting level: the parser, the emitter, path navigation and
// the deletion of a subtree all work with explicit stacks, and the parser refuses documents
// nested deeper than kMaxJsonDepth.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/RefCountedObject.h"
#include "lib/core/VorlaneObject.h"
#include "lib/text/JsonArena.h"

#include <cstdint>

namespace vorlane {

class LogBase;
class StringBuffer;
class _voJsonDoc;
class _voJsonObject;
class _voJsonValue;

// Nesting depth (objects and arrays) beyond which a parse fails.
constexpr int32_t kMaxJsonDepth = 10000;

// Type codes of values.
enum JsonTypeCode : int32_t {
    kJsonNone = -1,
    kJsonString = 1,
    kJsonNumber = 2,
    kJsonObject = 3,
    kJsonArray = 4,
    kJsonBoolean = 5,
    kJsonNull = 6,
};

// One stored text: a reference into the document's source text, up to 15 bytes inline, or a
// heap copy.
class JsonTextSlot {
public:
    static constexpr uint8_t kReference = 0;
    static constexpr uint8_t kInline = 1;
    static constexpr uint8_t kHeap = 2;

    JsonTextSlot() { m_area.inl[0] = '\0'; }
    ~JsonTextSlot() { release(); }
    JsonTextSlot(const JsonTextSlot &) = delete;
    JsonTextSlot &operator=(const JsonTextSlot &) = delete;

    // Copies the text (inline or heap); false when the heap copy fails (slot unchanged).
    bool set(const char *text, uint32_t n);
    void setReference(uint32_t offset, uint32_t n);
    // Takes the other's text; the other is left empty.
    void moveFrom(JsonTextSlot &other);
    // Back to the empty inline text.
    void release();
    uint8_t kind() const { return m_kind; }
    // The bytes of the text; false for a reference without document or out of range.
    bool view(const _voJsonDoc *doc, const char *&bytes, uint32_t &n) const;
    bool equals(const _voJsonDoc *doc, const char *bytes, uint32_t n) const;

private:
    union {
        char inl[16];
        struct {
            uint32_t offset;
            uint32_t length;
        } ref;
        char *heap;
    } m_area;
    uint8_t m_kind = kInline;
};

// The members or elements of a parsed object or array before they are made into nodes. A parse
// in reference mode leaves every container in this form, one 16-byte entry a member or element,
// and a container's nodes are made the first time its members or elements are asked for:
// most of a large document is never visited node by node, and the entries take a fraction of
// the nodes' memory. Texts are (offset, length) into the document's source text.
struct JsonCompactRun;
struct JsonCompactEntry {
    static constexpr uint32_t kString = 0;  // quoted text
    static constexpr uint32_t kLiteral = 1; // bare text
    static constexpr uint32_t kObject = 2;
    static constexpr uint32_t kArray = 3;
    static constexpr uint32_t kKindShift = 30;
    static constexpr uint32_t kMaxNameLength = (1u << kKindShift) - 1;

    uint32_t nameOffset; // members only
    uint32_t nameWord;   // kind in the top two bits, name length below
    union {
        struct {
            uint32_t offset;
            uint32_t length;
        } text;
        const JsonCompactRun *run; // a container's entries; null when it has none
    };

    uint32_t kind() const { return nameWord >> kKindShift; }
    uint32_t nameLength() const { return nameWord & kMaxNameLength; }
};

static_assert(sizeof(JsonCompactEntry) == 16, "entries are packed four to a cache line");

// A container's entries, in order, following this header in one block of its document's arena.
struct JsonCompactRun {
    uint32_t count;
    uint32_t reserved;
    const JsonCompactEntry *entries() const { return reinterpret_cast<const JsonCompactEntry *>(this + 1); }
};

// An owning list of member or element nodes; a parse places it in the document's arena.
class JsonNodeList : public ExtPtrArray, public JsonArenaPlaced {
public:
    // Null when memory is short; arena null means the heap.
    static JsonNodeList *create(JsonArena *arena = nullptr);
    // The element pointer in a slot, unchecked (for fetching ahead); index within the size.
    VorlaneObject *slotAt(int32_t index) const { return slots()[index]; }

private:
    JsonNodeList() { setOwnsObjects(true); }
};

class _voJsonBase : public VorlaneObject, public JsonArenaPlaced {
public:
    static constexpr uint8_t kKindObject = 1;
    static constexpr uint8_t kKindMember = 2;
    static constexpr uint8_t kKindValue = 3;
    static constexpr uint8_t kKindDoc = 4;

    uint8_t m_kind = 0;
    _voJsonDoc *m_doc = nullptr; // not owned; null for the document itself
};

class _voJsonDoc : public _voJsonBase {
public:
    static _voJsonDoc *create();
    ~_voJsonDoc() override;

    // A new empty root (the old one deleted) and an empty source text.
    bool resetRoot();
    // Puts a parsed root and the arena of its nodes in place of the current ones and deletes
    // those (the source text is the caller's business).
    void replaceTree(_voJsonObject *root, JsonArena *arena);
    bool appendRawText(uint32_t offset, uint32_t n, StringBuffer &out) const;
    bool appendDecodedText(uint32_t offset, uint32_t n, StringBuffer &out) const;

    _voJsonObject *m_root = nullptr;
    DataBuffer m_source;
    JsonArena *m_arena = nullptr; // owned; the memory of the parsed nodes, null when none

private:
    _voJsonDoc() { m_kind = kKindDoc; }
};

class _voJsonMember : public _voJsonBase {
public:
    static _voJsonMember *create(_voJsonDoc *doc, JsonArena *arena = nullptr);
    ~_voJsonMember() override;

    bool setName(const StringBuffer &name);
    bool getName(StringBuffer &out) const;

    JsonTextSlot m_name;
    _voJsonValue *m_value = nullptr; // owned; null for a member left without a value

private:
    _voJsonMember() { m_kind = kKindMember; }
};

class _voJsonObject : public _voJsonBase {
public:
    static _voJsonObject *create(_voJsonDoc *doc, JsonArena *arena = nullptr);
    ~_voJsonObject() override;

    bool clearMembers();
    // The member list, made on first use; null on allocation failure.
    ExtPtrArray *ensureMembers(JsonArena *arena = nullptr);
    // Exchanges the member lists of two objects.
    void swapMembers(_voJsonObject &other);
    int32_t findMember(const StringBuffer &name) const;
    int32_t findMemberN(const char *name, uint32_t n) const;
    // -1 when the members are still entries and memory is short to make their nodes.
    int32_t numMembers() const;
    _voJsonMember *memberAt(int32_t index) const;
    bool nameAt(int32_t index, StringBuffer &out) const;
    bool stringAt(int32_t index, StringBuffer &out) const;
    int32_t typeAt(int32_t index) const;
    // Self handles (one added reference) of an array or object member value; index < 0: last.
    _voWeakPtr *arrayAt(int32_t index) const;
    _voWeakPtr *objectAt(int32_t index) const;
    _voWeakPtr *getSelfHandle();

    bool emitJson(StringBuffer &out) const;
    _voJsonBase *navigatePath(const char *path, char delimiter, bool createMissing, int32_t i, int32_t j, int32_t k,
                              LogBase &log);
    // The member list, the nodes made first when the members are still entries; null when
    // there is none (or the nodes cannot be made).
    ExtPtrArray *memberList() const;

    _voWeakPtr *m_self = nullptr;
    ExtPtrArray *m_members = nullptr; // owning
    const JsonCompactRun *m_pendingMembers = nullptr; // members not made into nodes yet

private:
    _voJsonObject() { m_kind = kKindObject; }
};

class _voJsonValue : public _voJsonBase {
public:
    static constexpr uint32_t kValueValidity = 0x9AB300F2;
    static constexpr uint8_t kStoreText = 1; // reference, inline or heap: see m_text
    static constexpr uint8_t kStoreArray = 3;
    static constexpr uint8_t kStoreObject = 4;

    static _voJsonValue *create(_voJsonDoc *doc, bool quoted, JsonArena *arena = nullptr);
    ~_voJsonValue() override;

    bool isValidValue() const { return m_valueValidity == kValueValidity; }
    bool setValue(const char *text, uint32_t n, bool quoted);
    bool setValueSb(const StringBuffer &text, bool quoted);
    // Array content with an empty owning list (previous content released).
    bool setEmptyArray(JsonArena *arena = nullptr);
    // Object content holding a new empty object (previous content released).
    bool setNewObject(JsonArena *arena = nullptr);
    // The element list of array content, made when missing; null when not an array.
    ExtPtrArray *ensureArray();
    bool isArray() const { return m_store == kStoreArray; }
    bool isObject() const { return m_store == kStoreObject; }

    bool getString(StringBuffer &out) const;
    int32_t getType() const;
    bool addAt(int32_t index, _voJsonBase *node);
    // -1 when the elements are still entries and memory is short to make their nodes.
    int32_t arraySize() const;
    int32_t typeAt(int32_t index) const;
    bool stringAt(int32_t index, StringBuffer &out) const;
    _voWeakPtr *arrayAt(int32_t index) const;
    _voWeakPtr *objectAt(int32_t index) const;
    _voWeakPtr *getSelfHandle();

    bool emitJson(StringBuffer &out) const;
    bool emitArray(StringBuffer &out) const;
    _voJsonBase *navigatePath(const char *path, char delimiter, bool createMissing, int32_t i, int32_t j, int32_t k,
                              LogBase &log);

    // Releases text, array or object content; the value is left as the empty inline text.
    void releaseContent();
    // The element list of array content, the nodes made first when the elements are still
    // entries; null without array content.
    ExtPtrArray *elementList() const;

    uint32_t m_valueValidity = kValueValidity;
    uint8_t m_store = kStoreText; // beside the validity word, where they take no room of their own
    uint8_t m_quoted = 0;
    _voWeakPtr *m_self = nullptr;
    JsonTextSlot m_text;
    ExtPtrArray *m_array = nullptr;   // owning, with array content
    const JsonCompactRun *m_pendingElements = nullptr; // array elements not made into nodes yet
    _voJsonObject *m_object = nullptr; // owned, with object content

private:
    _voJsonValue() { m_kind = kKindValue; }
};

// Makes nodes of entries: the members of an object, or the elements of an array value, that are
// still entries (nothing to do otherwise). The new nodes go to the document's arena; their texts
// refer to the source text. False, and the container left as it was, when memory is short.
bool makeMemberNodes(_voJsonObject &object);
bool makeElementNodes(_voJsonValue &array);
// Makes every node below top, each text a copy taken from copyFrom (where the entries' offsets
// point), all of them on the heap; false when memory is short.
bool makeAllNodes(_voJsonBase *top, const char *copyFrom);

_voJsonMember *newArrayMember(_voJsonDoc *doc, const StringBuffer &name);
_voJsonMember *newObjectMember(_voJsonDoc *doc, const StringBuffer &name, LogBase &log);

// Parses text into the document. With target null the document gets a new root and keeps the
// text (moved out of input) for references; with a target, the text is copied into new nodes
// that replace the target's members. Syntax is lenient (stray bytes are skipped, commas may be
// missing or doubled, bare words are kept as literals), but text that ends while an object,
// array or string is still open fails. A failure (truncated text, nesting deeper than
// kMaxJsonDepth, memory running out) leaves the document or target as it was and, in
// reference mode, gives the text back to input. The option word "PostmanVariables" (in the
// log's options, or passed as postmanVariables) makes it accept {{...}} and (...) values.
bool parseJsonDoc(_voJsonDoc *doc, DataBuffer &input, _voJsonObject *target, LogBase &log,
                  bool postmanVariables = false);

} // namespace vorlane
