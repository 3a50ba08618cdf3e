// JSON paths such as result.items[i].name or signers[0]."key.with.dots": member steps from
// objects, index steps into arrays, optionally creating what is missing. The two kinds of step
// alternate in one loop rather than calling each other.
#include "lib/core/LogBase.h"
#include "lib/core/NumberText.h"
#include "lib/core/StringBuffer.h"
#include "lib/text/Json.h"
#include "lib/core/MemUtils.h"

#include <cstring>

namespace vorlane {

namespace {

// Returns the first character at or after p that isBlank rejects, so spaces around a step are
// ignored.
const char *skipBlanks(const char *p)
{
    while (isAsciiBlank(*p))
        ++p;
    return p;
}

void logStep(LogBase &log, const char *tag, const char *step) { log.logData(tag, step); }

// The settings for one walk: delimiter separates member steps, create makes missing members and
// elements, i, j and k give the numbers that [i], [j] and [k] stand for, and log takes the errors.
struct Navigator {
    char delimiter;
    bool create;
    int32_t i, j, k;
    LogBase &log;

    // One member step from obj at p. Returns the node it ends at (result set, done) or sets
    // next to continue: nextObject with the text after a delimiter, or nextArray at a '['.
    enum Outcome { kDone, kFail, kToObject, kToArray };

    Outcome memberStep(_voJsonObject *obj, const char *&p, _voJsonBase *&result, _voJsonObject *&nextObj,
                       _voJsonValue *&nextArr);
    Outcome indexStep(_voJsonValue *arr, const char *&p, _voJsonBase *&result, _voJsonObject *&nextObj,
                      _voJsonValue *&nextArr);
    // Exactly one of obj and arr is expected to be set; it names the container the first step
    // reads from.
    _voJsonBase *run(_voJsonObject *obj, _voJsonValue *arr, const char *p);
};

// Reads one name, quoted or bare, and looks it up in obj. With create, it adds the member if
// missing. It then decides by the character after the name whether the path ends here, goes on
// into an object, or goes on into an array.
Navigator::Outcome Navigator::memberStep(_voJsonObject *obj, const char *&p, _voJsonBase *&result,
                                         _voJsonObject *&nextObj, _voJsonValue *&nextArr)
{
    p = skipBlanks(p);
    if (*p == '\0')
        return kFail;
    // A leading delimiter is skipped, so ".name" reads like "name"; a delimiter with nothing after
    // it fails.
    if (*p == delimiter) {
        ++p;
        if (*p == '\0')
            return kFail;
    }
    const char *step = p;
    StringBuffer name;
    // A quoted name may hold the delimiter or '['. A backslash skips the next character so that an
    // escaped quote does not end the name, but the backslashes are copied into the name as
    // written.
    if (*p == '"') {
        const char *q = p + 1;
        while (*q != '\0' && *q != '"') {
            if (*q == '\\') {
                // Stepping two places past a final backslash would pass the terminating NUL, so
                // that case is rejected instead.
                if (q[1] == '\0') {
                    log.logError("JSON path syntax error..");
                    logStep(log, "jsonPath2", step);
                    return kFail;
                }
                q += 2;
            } else {
                ++q;
            }
        }
        name.appendN(p + 1, static_cast<uint32_t>(q - (p + 1)));
        // Without a closing quote q stops on the NUL, so the name runs to the end of the path and
        // the step ends there.
        p = *q == '"' ? q + 1 : q;
    } else {
        const char *q = p;
        // A bare name ends at the delimiter, '[', a tab or a line break; plain spaces stay inside
        // the name.
        while (*q != '\0' && *q != delimiter && *q != '[' && *q != '\t' && *q != '\n' && *q != '\r')
            ++q;
        name.appendN(p, static_cast<uint32_t>(q - p));
        p = q;
    }

    int32_t index = obj->findMember(name);
    // The new member takes its shape from what follows the name. For "a.b[0]" on an empty object,
    // "a" is followed by the delimiter and becomes an object member, "b" is followed by '[' and
    // becomes an array member, and a name at the end becomes a plain value.
    if (index < 0 && create) {
        _voJsonMember *m = nullptr;
        if (*p == '\0') {
            m = _voJsonMember::create(obj->m_doc);
            if (m != nullptr) {
                m->m_value = _voJsonValue::create(obj->m_doc, true);
                if (m->m_value == nullptr || !m->setName(name)) {
                    delete m;
                    return kFail;
                }
            }
        } else if (*p == '[') {
            m = newArrayMember(obj->m_doc, name);
        } else {
            m = newObjectMember(obj->m_doc, name, log);
        }
        if (m == nullptr)
            return kFail;
        ExtPtrArray *members = obj->ensureMembers();
        if (members == nullptr || !members->appendObject(m)) {
            if (*p != '\0' && *p != '[')
                log.logError("Failed to append member object.");
            delete m;
            return kFail;
        }
        // The member was appended rather than placed at a known slot, so its index is found by
        // looking the name up again.
        index = obj->findMember(name);
    }
    if (index < 0) {
        log.logError("JSON member not found.");
        log.logData("memberName", name.getString());
        logStep(log, "jsonPath2", step);
        return kFail;
    }
    _voJsonMember *member = obj->memberAt(index);
    _voJsonValue *value = member != nullptr ? member->m_value : nullptr;
    // At the end of the path, a member that holds an object yields that object node; any other
    // member yields its value node.
    if (*p == '\0') {
        if (value == nullptr)
            return kFail;
        result = value->isObject() && value->m_object != nullptr ? static_cast<_voJsonBase *>(value->m_object)
                                                                   : static_cast<_voJsonBase *>(value);
        return kDone;
    }
    if (*p == delimiter) {
        if (value == nullptr || !value->isValidValue() || !value->isObject() || value->m_object == nullptr) {
            log.logError("Value expected to be an object.");
            log.logError("JSON path syntax error..");
            logStep(log, "jsonPath2", step);
            return kFail;
        }
        // Moves p past the delimiter so that the next member step starts on the name.
        ++p;
        nextObj = value->m_object;
        return kToObject;
    }
    if (*p == '[') {
        if (value == nullptr || !value->isValidValue() || !value->isArray()) {
            log.logError("Value expected to be an array.");
            log.logError("JSON path syntax error..");
            logStep(log, "jsonPath2", step);
            return kFail;
        }
        // p stays on '[' because indexStep expects to read the bracket itself.
        nextArr = value;
        return kToArray;
    }
    log.logError("Expected a '.' or '[' char.");
    log.logError("JSON path syntax error (2).");
    logStep(log, "jsonPath2", step);
    return kFail;
}

// Checks that arr is an array and reads the text between '[' and the first ']' as an index. It
// then fetches that element, or appends one when create is set, and branches on the character
// after ']' just as memberStep does.
Navigator::Outcome Navigator::indexStep(_voJsonValue *arr, const char *&p, _voJsonBase *&result,
                                        _voJsonObject *&nextObj, _voJsonValue *&nextArr)
{
    p = skipBlanks(p);
    if (*p == '\0')
        return kFail;
    const char *step = p;
    if (!arr->isValidValue() || !arr->isArray()) {
        log.logError("Not an array value");
        logStep(log, "jsonPath", step);
        return kFail;
    }
    if (arr->elementList() == nullptr)
        return kFail;
    if (*p != '[') {
        log.logError("JSON path syntax error: Expected an opening '[' char");
        logStep(log, "jsonPath", step);
        return kFail;
    }
    // The first ']' after p closes the step, so a bracket cannot hold a nested path.
    const char *close = strchr(p, ']');
    if (close == nullptr) {
        log.logError("Did not find closing ']' in JSON path.");
        logStep(log, "jsonPath", step);
        return kFail;
    }
    const char *idx = p + 1;
    int32_t index;
    // Empty brackets or '*' give -1, which matches no element: without create the step fails, and
    // with create a new element is appended. A letter i, j or k in either case takes the matching
    // field, and any other text goes to safeAtoi.
    if (idx == close || *idx == '*')
        index = -1;
    else if (*idx == 'i' || *idx == 'I')
        index = i;
    else if (*idx == 'j' || *idx == 'J')
        index = j;
    else if (*idx == 'k' || *idx == 'K')
        index = k;
    else
        index = safeAtoi(idx);
    p = skipBlanks(close + 1);

    ExtPtrArray *list = arr->elementList();
    _voJsonBase *element = nullptr;
    // A negative index or one past the end leaves element null, which counts as missing.
    if (index >= 0 && index < list->getSize())
        element = static_cast<_voJsonBase *>(list->elementAt(index));
    if (element == nullptr && !create) {
        log.logError("JSON array index out-of-bounds");
        log.logDataInt("index", index);
        logStep(log, "jsonPath", step);
        return kFail;
    }
    if (element == nullptr) {
        // New elements always go at the end of the list. On a 2-element array, "[5]" with create
        // makes element 2, not element 5.
        const int32_t at = list->getSize();
        // The new element's shape follows the next character: a value at the end of the path, an
        // object before the delimiter, and an empty array before '['.
        if (*p == '\0') {
            _voJsonValue *v = _voJsonValue::create(arr->m_doc, true);
            if (v == nullptr || !arr->addAt(at, v)) {
                delete v;
                log.logError("Failed to auto-create array value. (1)");
                return kFail;
            }
            element = static_cast<_voJsonBase *>(list->elementAt(at));
            if (element == nullptr) {
                log.logError("Failed to auto-create array value. (2)");
                return kFail;
            }
        } else if (*p == delimiter) {
            _voJsonObject *o = _voJsonObject::create(arr->m_doc);
            if (o == nullptr || !arr->addAt(at, o)) {
                delete o;
                log.logError("Failed to auto-create array object.");
                return kFail;
            }
            element = static_cast<_voJsonBase *>(list->elementAt(at));
            if (element == nullptr) {
                log.logError("Failed to auto-create array object. (2)");
                return kFail;
            }
        } else if (*p == '[') {
            _voJsonValue *v = _voJsonValue::create(arr->m_doc, false);
            if (v == nullptr || !v->setEmptyArray()) {
                delete v;
                log.logError("ensureArray failed..");
                log.logError("Failed to auto-create sub-array.");
                return kFail;
            }
            if (!arr->addAt(at, v)) {
                delete v;
                log.logError("addAt failed.");
                log.logError("Failed to auto-create sub-array.");
                return kFail;
            }
            element = static_cast<_voJsonBase *>(list->elementAt(at));
            if (element == nullptr) {
                log.logError("Failed to auto-create sub-array. (2)");
                return kFail;
            }
        } else {
            log.logError("invalid path during auto-create (2)");
            logStep(log, "jsonPath", step);
            return kFail;
        }
    }

    if (*p == '\0') {
        // Only object and value nodes may be handed back as a result; any other kind fails here.
        if (element->m_kind != _voJsonBase::kKindObject && element->m_kind != _voJsonBase::kKindValue) {
            log.logError("Unexpected JSON object type");
            log.logDataInt("objType", element->m_kind);
            return kFail;
        }
        result = element;
        return kDone;
    }
    if (*p == delimiter) {
        if (element->m_kind != _voJsonBase::kKindObject) {
            log.logError("JSON path error: expected an object.");
            log.logError("Expected a '.' or '[' char.");
            log.logError("JSON path syntax error (1).");
            logStep(log, "jsonPath", step);
            return kFail;
        }
        ++p;
        nextObj = static_cast<_voJsonObject *>(element);
        return kToObject;
    }
    if (*p == '[') {
        // A nested array is stored as a value node, so a second '[' needs kKindValue.
        if (element->m_kind != _voJsonBase::kKindValue) {
            log.logError("JSON path error: expected an array.");
            log.logError("Expected a '.' or '[' char.");
            log.logError("JSON path syntax error (1).");
            logStep(log, "jsonPath", step);
            return kFail;
        }
        nextArr = static_cast<_voJsonValue *>(element);
        return kToArray;
    }
    log.logError("Expected a '.' or '[' char.");
    log.logError("JSON path syntax error (1).");
    logStep(log, "jsonPath", step);
    return kFail;
}

// Each pass runs one step on whichever of obj or arr is set, then switches to the container that
// step returned. A member step moves p past the delimiter and an index step moves it past ']', so
// every pass uses up text and the loop ends in kDone or kFail.
_voJsonBase *Navigator::run(_voJsonObject *obj, _voJsonValue *arr, const char *p)
{
    if (p == nullptr)
        return nullptr;
    for (;;) {
        _voJsonBase *result = nullptr;
        _voJsonObject *nextObj = nullptr;
        _voJsonValue *nextArr = nullptr;
        const Outcome o = obj != nullptr ? memberStep(obj, p, result, nextObj, nextArr)
                                         : indexStep(arr, p, result, nextObj, nextArr);
        switch (o) {
        case kDone:
            return result;
        case kFail:
            return nullptr;
        case kToObject:
            obj = nextObj;
            arr = nullptr;
            break;
        case kToArray:
            obj = nullptr;
            arr = nextArr;
            break;
        }
    }
}

} // namespace

// Starting from an object, the path begins with a member name.
_voJsonBase *_voJsonObject::navigatePath(const char *path, char delimiter, bool createMissing, int32_t i, int32_t j,
                                         int32_t k, LogBase &log)
{
    Navigator nav{delimiter, createMissing, i, j, k, log};
    return nav.run(this, nullptr, path);
}

// Starting from an array value, the path begins with a bracket such as "[0]".
_voJsonBase *_voJsonValue::navigatePath(const char *path, char delimiter, bool createMissing, int32_t i, int32_t j,
                                        int32_t k, LogBase &log)
{
    Navigator nav{delimiter, createMissing, i, j, k, log};
    return nav.run(nullptr, this, path);
}

} // namespace vorlane
