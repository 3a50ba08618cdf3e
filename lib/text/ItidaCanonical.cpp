/*
 * Produces the ITIDA canonical text of a JSON document. itidaCanonicalize loads the bytes into a
 * JSON object, may narrow it to documents[0], and hands that object to serializeItida.
 * serializeItida walks the tree depth-first with an explicit stack, so deep nesting needs no
 * recursion. Each member name is written upper-cased and quoted, followed by its value, with no
 * braces, brackets, colons or commas. Each frame's container gets one decRefCount, either when the
 * frame is popped or, if the walk stops early, at the end.
 */
#include "lib/text/ItidaCanonical.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/text/ClsJson.h"

#include <string>
#include <vector>

namespace vorlane {

namespace {

void appendQuotedUpperName(const XString &name, std::string &out)
{
    XString upper;
    upper.appendUtf8(const_cast<XString &>(name).getUtf8());
    upper.toUpperCase();
    out += '"';
    out += upper.getUtf8();
    out += '"';
}

void appendQuotedScalar(const char *text, std::string &out)
{
    out += '"';
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '\\')
            out += "\\\\";
        else if (*p == '"')
            out += "\\\"";
        else
            out += *p;
    }
    out += '"';
}

// One level of the walk: an object's members, or an array's elements (with the member name
// written before each element, or none inside a nested array).
struct ItidaFrame {
    ClsJsonObject *object;
    ClsJsonArray *array;
    int32_t next;
    std::string name; // quoted upper-case name, for arrays
};

void releaseFrame(ItidaFrame &f)
{
    if (f.object != nullptr)
        f.object->decRefCount();
    if (f.array != nullptr)
        f.array->decRefCount();
}

// False when a container cannot be read (its size is -1 when memory is short): a canonical
// form that left it out would be signed as if it were empty.
bool serializeItida(ClsJsonObject *top, std::string &out)
{
    std::vector<ItidaFrame> stack;
    top->incRefCount();
    stack.push_back({top, nullptr, 0, std::string()});
    while (!stack.empty()) {
        // f is not used after a push_back in this pass, because push_back may move the vector's
        // storage and leave f dangling.
        ItidaFrame &f = stack.back();
        if (f.object != nullptr) {
            ClsJsonObject *obj = f.object;
            const int32_t size = obj->get_Size();
            // Breaking here leaves frames on the stack, which makes the result incomplete.
            if (size < 0)
                break;
            if (f.next >= size) {
                releaseFrame(f);
                stack.pop_back();
                continue;
            }
            const int32_t i = f.next++;
            XString name;
            obj->NameAt(i, name);
            std::string quoted;
            appendQuotedUpperName(name, quoted);
            const int32_t type = obj->TypeAt(i);
            // Type 3 is an object: its name is written once, then its members follow directly. For
            // example, {"a":{"b":"x"}} gives "A""B""x".
            if (type == 3) {
                out += quoted;
                ClsJsonObject *sub = obj->ObjectAt(i);
                if (sub != nullptr)
                    stack.push_back({sub, nullptr, 0, std::string()});
            } else if (type == 4) {
                // Type 4 is an array: the name is not written now. It is kept in the frame and
                // repeated before every element, so {"n":["x","y"]} gives "N""x""N""y".
                ClsJsonArray *arr = obj->ArrayAt(i);
                if (arr != nullptr)
                    stack.push_back({nullptr, arr, 0, quoted});
            } else {
                XString value;
                obj->StringAt(i, value);
                out += quoted;
                appendQuotedScalar(value.getUtf8(), out);
            }
        } else {
            ClsJsonArray *arr = f.array;
            const int32_t size = arr->get_Size();
            if (size < 0)
                break;
            if (f.next >= size) {
                releaseFrame(f);
                stack.pop_back();
                continue;
            }
            const int32_t i = f.next++;
            out += f.name;
            const int32_t type = arr->TypeAt(i);
            if (type == 3) {
                ClsJsonObject *sub = arr->ObjectAt(i);
                if (sub != nullptr)
                    stack.push_back({sub, nullptr, 0, std::string()});
            } else if (type == 4) {
                ClsJsonArray *sub = arr->ArrayAt(i);
                if (sub != nullptr)
                    stack.push_back({nullptr, sub, 0, std::string()});
            } else {
                XString value;
                arr->StringAt(i, value);
                appendQuotedScalar(value.getUtf8(), out);
            }
        }
    }
    // The stack is empty only when every container was read to its end. Any frames left after a
    // break are released here.
    const bool complete = stack.empty();
    for (ItidaFrame &f : stack)
        releaseFrame(f);
    return complete;
}

} // namespace

bool itidaCanonicalize(const DataBuffer &json, DataBuffer &out, LogBase &log, const char *uncommonOptions)
{
    out.clear();
    ClsJsonObject *doc = ClsJsonObject::createNewCls();
    if (doc == nullptr)
        return false;
    // loadJson takes a buffer it may change, so it is given a copy and json stays unchanged.
    DataBuffer copy;
    copy.appendDb(json);
    // Parse details go to a silent log, and only the summary errors reach the caller's log.
    LogNull quiet;
    if (!doc->loadJson(copy, quiet)) {
        log.logError("Failed to load ITIDA JSON (1)");
        doc->decRefCount();
        return false;
    }
    ClsJsonObject *top = doc;
    // top holds its own reference, so the single decRefCount after serialising balances it whether
    // top is doc or documents[0].
    top->incRefCount();
    const StringBuffer options(uncommonOptions != nullptr ? uncommonOptions : "");
    const bool firstDocOnly = options.containsSubstringIgnoreCase("ItidaCanonFirstDoc") || log.hasOption("ItidaCanonFirstDoc");
    if (doc->pathExists("documents", quiet) && firstDocOnly) {
        top->decRefCount();
        top = doc->objectOf("documents[0]", quiet);
        if (top == nullptr) {
            log.logError("Failed to load ITIDA JSON (2)");
            doc->decRefCount();
            return false;
        }
    }
    std::string text;
    const bool complete = serializeItida(top, text);
    top->decRefCount();
    doc->decRefCount();
    if (!complete) {
        log.logError("Out of memory reading the ITIDA JSON.");
        return false;
    }
    // An empty text counts as success, whatever append returns for zero bytes.
    return out.append(text.data(), static_cast<uint32_t>(text.size())) || text.empty();
}

} // namespace vorlane
