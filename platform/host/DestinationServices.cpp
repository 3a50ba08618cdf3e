/*
 * Builds and reads PDF objects for the host: new Cos values, actions, view destinations, file
 * specifications and name trees, along with conversion between host paths and device-independent
 * path text. Each new object passes through adopt, which can make it indirect, wraps it for its
 * document, drops the maker's reference and marks the document changed. Lookups on an existing
 * object find its document through HostOwnerOf and return the shared null object when nothing is
 * found. Path text is normalized by steps and joinSteps: ResolveDIPath turns text into a path
 * against a base folder, and RelativeDIPath goes the other way.
 */
#include "platform/host/DestinationServices.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Marks a missing coordinate. It is written out as PDF null and read back in place of any
// non-number.
constexpr ASFixed kUnset = ASFixed(0x80000000u);
constexpr int kMaxTreeDepth = 32; // deeper name trees are damaged or hostile

// A null handle throws instead of reaching the library.
pdf_obj *rawDest(CosObj obj) {
    if (!obj)
        throw HostError(hostErrBadParameter, "no object");
    return obj->obj;
}

// Wraps a new object (made indirect on request) for the document and drops the maker's reference.
CosObj adopt(HostDocument *d, pdf_obj *o, bool indirect) {
    // If adding the object fails, the new object is dropped before rethrowing so it is not leaked.
    // On success the direct object's reference is dropped and o becomes the new reference, which
    // is itself dropped after wrapping.
    fz_context *ctx = HostContext();
    if (indirect) {
        pdf_obj *ref = nullptr;
        try {
            fzCall(hostErrNoMemory, [&](fz_context *c) { ref = pdf_add_object(c, d->doc, o); });
        } catch (const HostError &) {
            pdf_drop_obj(ctx, o);
            throw;
        }
        pdf_drop_obj(ctx, o);
        o = ref;
    }
    CosObj result = d->wrap(o);
    pdf_drop_obj(ctx, o);
    d->changed = true;
    return result;
}

// Orders byte by byte, with a shorter prefix first: "ab" against "abc" ties on two bytes and then
// returns -1 by length.
int compareKeys(const char *a, size_t an, const char *b, size_t bn) {
    int c = std::memcmp(a, b, an < bn ? an : bn);
    if (c)
        return c;
    return an < bn ? -1 : an > bn ? 1 : 0;
}

// Checks the node's own Names pairs and then each kid in order, depth-first, without consulting
// Limits. Deeper than 32 levels, or at a non-dictionary, it gives null. The library reads a
// non-string key as empty.
pdf_obj *treeLookup(fz_context *ctx, pdf_obj *node, const char *key, size_t length, int depth) {
    if (depth > kMaxTreeDepth || !pdf_is_dict(ctx, node))
        return nullptr;
    pdf_obj *names = pdf_dict_get(ctx, node, PDF_NAME(Names));
    // The test i + 1 < length keeps a dangling final key with no value from being read.
    for (int i = 0; i + 1 < pdf_array_len(ctx, names); i += 2) {
        size_t n = 0;
        const char *k = pdf_to_string(ctx, pdf_array_get(ctx, names, i), &n);
        if (compareKeys(k, n, key, length) == 0)
            return pdf_array_get(ctx, names, i + 1);
    }
    pdf_obj *kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
    for (int i = 0; i < pdf_array_len(ctx, kids); ++i)
        if (pdf_obj *found = treeLookup(ctx, pdf_array_get(ctx, kids, i), key, length, depth + 1))
            return found;
    return nullptr;
}

// A Limits entry that is missing or does not hold exactly two entries is replaced by [key key].
// Otherwise only the bound the key falls outside moves; for example, Limits (b) (d) with key (a)
// becomes (a) (d).
void widenLimits(fz_context *ctx, pdf_document *doc, pdf_obj *node, pdf_obj *key) {
    pdf_obj *limits = pdf_dict_get(ctx, node, PDF_NAME(Limits));
    size_t kn = 0, ln = 0, un = 0;
    const char *k = pdf_to_string(ctx, key, &kn);
    if (pdf_array_len(ctx, limits) != 2) {
        pdf_obj *fresh = pdf_dict_put_array(ctx, node, PDF_NAME(Limits), 2);
        pdf_array_push(ctx, fresh, key);
        pdf_array_push(ctx, fresh, key);
        return;
    }
    const char *lower = pdf_to_string(ctx, pdf_array_get(ctx, limits, 0), &ln);
    const char *upper = pdf_to_string(ctx, pdf_array_get(ctx, limits, 1), &un);
    if (compareKeys(k, kn, lower, ln) < 0)
        pdf_array_put(ctx, limits, 0, key);
    if (compareKeys(k, kn, upper, un) > 0)
        pdf_array_put(ctx, limits, 1, key);
    (void)doc;
}

// Puts the key into the leaf that covers it, keeping the leaf's pairs in key order.
void treePut(fz_context *ctx, pdf_document *doc, pdf_obj *node, pdf_obj *key, pdf_obj *value, int depth) {
    // Depth is capped so that a cyclic or very deep tree throws instead of recursing without end.
    if (depth > kMaxTreeDepth)
        fz_throw(ctx, FZ_ERROR_GENERIC, "name tree too deep");
    size_t kn = 0;
    const char *k = pdf_to_string(ctx, key, &kn);
    pdf_obj *kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
    // A node with Kids and no Names is an intermediate node. The first kid whose upper limit is at
    // or above the key is chosen, and the last kid otherwise; with upper limits (f) and (m), key
    // (g) goes to the second kid and key (z) to the last. After the insert, that kid's Limits are
    // widened.
    if (!pdf_dict_get(ctx, node, PDF_NAME(Names)) && pdf_array_len(ctx, kids) > 0) {
        int chosen = pdf_array_len(ctx, kids) - 1;
        for (int i = 0; i < pdf_array_len(ctx, kids); ++i) {
            pdf_obj *limits = pdf_dict_get(ctx, pdf_array_get(ctx, kids, i), PDF_NAME(Limits));
            size_t un = 0;
            const char *upper = pdf_to_string(ctx, pdf_array_get(ctx, limits, 1), &un);
            if (compareKeys(k, kn, upper, un) <= 0) {
                chosen = i;
                break;
            }
        }
        pdf_obj *kid = pdf_array_get(ctx, kids, chosen);
        treePut(ctx, doc, kid, key, value, depth + 1);
        widenLimits(ctx, doc, kid, key);
        return;
    }
    pdf_obj *names = pdf_dict_get(ctx, node, PDF_NAME(Names));
    // A leaf without a Names array gets a fresh one.
    if (!pdf_is_array(ctx, names))
        names = pdf_dict_put_array(ctx, node, PDF_NAME(Names), 2);
    // The default position is the end rounded down to an even index; for example, a length of 5
    // gives 4.
    int at = pdf_array_len(ctx, names) & ~1;
    for (int i = 0; i + 1 < pdf_array_len(ctx, names); i += 2) {
        size_t n = 0;
        const char *existing = pdf_to_string(ctx, pdf_array_get(ctx, names, i), &n);
        int c = compareKeys(k, kn, existing, n);
        // An existing equal key keeps its place and only has its value replaced.
        if (c == 0) {
            pdf_array_put(ctx, names, i + 1, value);
            return;
        }
        if (c < 0) {
            at = i;
            break;
        }
    }
    // The value is inserted first and the key then goes in at the same index, so the key ends up
    // just before its value.
    pdf_array_insert(ctx, names, value, at);
    pdf_array_insert(ctx, names, key, at);
}

// Splits at '/', drops empty and "." steps, and lets ".." remove the previous step. A ".." that
// cannot climb is kept only in a relative path: "a/../../b" gives {"..", "b"}, while "/../b" gives
// {"b"}.
std::vector<std::string> steps(const std::string &path) {
    std::vector<std::string> out;
    size_t start = 0;
    // The <= also processes the step after the last slash; a trailing slash gives an empty step,
    // which is dropped.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string step = path.substr(start, end - start);
        if (step == "..") {
            if (!out.empty() && out.back() != "..")
                out.pop_back();
            else if (path.empty() || path[0] != '/')
                out.push_back(step); // a relative path may climb above its start
        } else if (!step.empty() && step != ".") {
            out.push_back(step);
        }
        start = end + 1;
    }
    return out;
}

// Joins the steps from index from onward with '/', adding a leading '/' only for an absolute
// result.
std::string joinSteps(const std::vector<std::string> &parts, size_t from, bool absolute) {
    std::string out = absolute ? "/" : "";
    for (size_t i = from; i < parts.size(); ++i)
        out += (i > from ? "/" : "") + parts[i];
    return out;
}

// A null path gives an empty folder, which the resolvers treat as no base.
std::string parentFolder(ASPathName path) { return path ? hostfs::parentOf(path->posix) : std::string(); }

} // namespace

// Finds the open host document whose library document holds the object, and throws for an object
// bound to none.
HostDocument *HostOwnerOf(HostApplication::State &s, CosObj obj) {
    pdf_document *pd = pdf_get_bound_document(HostContext(), rawDest(obj));
    for (HostDocument *d : s.documents)
        if (d->doc == pd)
            return d;
    throw HostError(hostErrBadObject, "a direct object of no document");
}

// Shares the state's single null wrapper with Cos::CosNewNull, creating it on first use.
CosObj HostNullObject(HostApplication::State &s) {
    if (!s.nullObject)
        s.nullObject = new HostCosObject(PDF_NULL);
    return s.nullObject;
}

// Absolute text ignores the base. Relative text is joined to the base and takes the base's
// absoluteness: "../x.pdf" with base "/docs/a" gives "/docs/x.pdf". Empty text is returned as is.
std::string ResolveDIPath(const std::string &text, const std::string &baseFolder) {
    if (text.empty())
        return text;
    bool absolute = text[0] == '/' || baseFolder.empty() ? text[0] == '/' : baseFolder[0] == '/';
    std::string joined = text[0] == '/' || baseFolder.empty() ? text : baseFolder + "/" + text;
    return joinSteps(steps(joined), 0, absolute);
}

std::string RelativeDIPath(const std::string &path, const std::string &baseFolder) {
    // A relative result is made only when both path and base are absolute; otherwise the path is
    // just normalized.
    if (baseFolder.empty() || path.empty() || path[0] != '/' || baseFolder[0] != '/')
        return ResolveDIPath(path, std::string());
    // Counts shared leading steps and climbs once for each remaining base step: "/docs/b/x.pdf"
    // against "/docs/a" shares "docs", needs one "../", and gives "../b/x.pdf".
    std::vector<std::string> target = steps(path), base = steps(baseFolder);
    size_t common = 0;
    while (common < target.size() && common < base.size() && target[common] == base[common])
        ++common;
    std::string out;
    for (size_t i = common; i < base.size(); ++i)
        out += "../";
    return out + joinSteps(target, common, false);
}

// Cos editing.

CosObj CosEditing::CosNewInteger(CosDoc doc, ASBool indirect, ASInt32 value) {
    HostDocument *d = check(m_s.documents, doc);
    pdf_obj *o = nullptr;
    fzCall(hostErrNoMemory, [&](fz_context *ctx) { o = pdf_new_int(ctx, value); });
    return adopt(d, o, indirect);
}

CosObj CosEditing::CosNewFixed(CosDoc doc, ASBool indirect, ASFixed value) {
    HostDocument *d = check(m_s.documents, doc);
    pdf_obj *o = nullptr;
    // The fixed value passes through double into a float real, so the stored value has float
    // precision.
    fzCall(hostErrNoMemory, [&](fz_context *ctx) { o = pdf_new_real(ctx, float(FixedToDouble(value))); });
    return adopt(d, o, indirect);
}

CosObj CosEditing::CosNewBoolean(CosDoc doc, ASBool indirect, ASBool value) {
    HostDocument *d = check(m_s.documents, doc);
    // The library's shared true or false constant gets one extra reference, so that the drop
    // inside adopt balances.
    return adopt(d, pdf_keep_obj(HostContext(), value ? PDF_TRUE : PDF_FALSE), indirect);
}

CosObj CosEditing::CosNewArray(CosDoc doc, ASBool indirect, ASInt32 capacity) {
    HostDocument *d = check(m_s.documents, doc);
    pdf_obj *o = nullptr;
    // A capacity below 1 becomes 1; capacity is only the initial size of the array.
    fzCall(hostErrNoMemory, [&](fz_context *ctx) { o = pdf_new_array(ctx, d->doc, capacity > 0 ? capacity : 1); });
    return adopt(d, o, indirect);
}

CosObj CosEditing::CosNewDict(CosDoc doc, ASBool indirect, ASInt32 capacity) {
    HostDocument *d = check(m_s.documents, doc);
    pdf_obj *o = nullptr;
    fzCall(hostErrNoMemory, [&](fz_context *ctx) { o = pdf_new_dict(ctx, d->doc, capacity > 0 ? capacity : 1); });
    return adopt(d, o, indirect);
}

ASBool CosEditing::CosObjIsIndirect(CosObj obj) { return pdf_is_indirect(HostContext(), rawDest(obj)) != 0; }

ASInt32 CosEditing::CosArrayLength(CosObj array) {
    int n = 0;
    fzCall(hostErrBadObject, [&](fz_context *ctx) { n = pdf_array_len(ctx, rawDest(array)); });
    return n;
}

CosObj CosEditing::CosArrayGet(CosObj array, ASInt32 index) {
    pdf_obj *v = nullptr;
    fzCall(hostErrBadObject, [&](fz_context *ctx) { v = pdf_array_get(ctx, rawDest(array), index); });
    // An index out of range gives the shared null object.
    return v ? HostOwnerOf(m_s, array)->wrap(v) : HostNullObject(m_s);
}

void CosEditing::CosArrayPut(CosObj array, ASInt32 index, CosObj value) {
    HostDocument *d = HostOwnerOf(m_s, array);
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        pdf_obj *a = rawDest(array);
        // An index equal to the length appends, so an array can grow by one element at a time. A
        // larger or negative index fails.
        if (!pdf_is_array(ctx, a) || index < 0 || index > pdf_array_len(ctx, a))
            fz_throw(ctx, FZ_ERROR_GENERIC, "not an array element");
        if (index == pdf_array_len(ctx, a))
            pdf_array_push(ctx, a, rawDest(value));
        else
            pdf_array_put(ctx, a, index, rawDest(value));
    });
    d->changed = true;
}

void CosEditing::CosDictRemove(CosObj dict, ASAtom key) {
    const char *k = m_s.atoms.toString(key);
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        if (!pdf_is_dict(ctx, rawDest(dict)))
            fz_throw(ctx, FZ_ERROR_GENERIC, "not a dictionary");
        pdf_dict_dels(ctx, rawDest(dict), k);
    });
}

void CosEditing::CosDocSetDirty(CosDoc doc, ASBool dirty) { check(m_s.documents, doc)->changed = dirty; }

// Actions.

PDAction PDActions::PDActionNew(PDDoc doc, ASAtom type) {
    // Makes an indirect action dictionary with Type set to Action and S set to the atom's text. If
    // a put fails, the half-built dictionary is dropped and the error rethrown.
    HostDocument *d = check(m_s.documents, doc);
    const char *subtype = m_s.atoms.toString(type);
    pdf_obj *o = nullptr;
    fzCall(hostErrNoMemory, [&](fz_context *ctx) {
        o = pdf_new_dict(ctx, d->doc, 4);
        fz_try(ctx) {
            pdf_dict_put(ctx, o, PDF_NAME(Type), PDF_NAME(Action));
            pdf_dict_put_name(ctx, o, PDF_NAME(S), subtype);
        }
        fz_catch(ctx) {
            pdf_drop_obj(ctx, o);
            fz_rethrow(ctx);
        }
    });
    return adopt(d, o, true);
}

PDAction PDActions::PDActionNewFromDest(PDDoc doc, PDViewDest dest, PDDoc) {
    PDAction action = PDActionNew(doc, m_s.atoms.fromString("GoTo"));
    // The destination object is placed under D as given.
    fzCall(hostErrBadObject, [&](fz_context *ctx) { pdf_dict_put(ctx, rawDest(action), PDF_NAME(D), rawDest(dest)); });
    return action;
}

PDAction PDActions::PDActionNewFromFileSpec(PDDoc doc, ASAtom type, PDFileSpec fileSpec) {
    PDAction action = PDActionNew(doc, type);
    fzCall(hostErrBadObject, [&](fz_context *ctx) { pdf_dict_put(ctx, rawDest(action), PDF_NAME(F), rawDest(fileSpec)); });
    return action;
}

PDViewDest PDActions::PDActionGetDest(PDAction action) {
    pdf_obj *v = nullptr;
    fzCall(hostErrBadObject, [&](fz_context *ctx) { v = pdf_dict_get(ctx, rawDest(action), PDF_NAME(D)); });
    // A missing D entry gives the shared null object.
    return v ? HostOwnerOf(m_s, action)->wrap(v) : HostNullObject(m_s);
}

PDFileSpec PDActions::PDActionGetFileSpec(PDAction action) {
    pdf_obj *v = nullptr;
    fzCall(hostErrBadObject, [&](fz_context *ctx) { v = pdf_dict_get(ctx, rawDest(action), PDF_NAME(F)); });
    return v ? HostOwnerOf(m_s, action)->wrap(v) : HostNullObject(m_s);
}

// View destinations.

PDViewDest PDActions::PDViewDestCreate(PDDoc doc, PDPage page, ASAtom fitType, const ASFixedRect *rect, ASFixed zoom,
                                       ASInt32) {
    // Builds the explicit destination array of page, fit name and values, with the page found by
    // number. The values depend on the fit: XYZ takes left, top, zoom; FitR takes left, bottom,
    // right, top. A null rect leaves coordinates unset, written as null. Fit names not listed get
    // no values, and the last argument is ignored.
    HostDocument *d = check(m_s.documents, doc);
    HostPage *p = check(m_s.pages, page);
    std::string fit = m_s.atoms.toString(fitType);
    ASFixedRect r = rect ? *rect : ASFixedRect{kUnset, kUnset, kUnset, kUnset};
    std::vector<ASFixed> values;
    if (fit == "XYZ")
        values = {r.left, r.top, zoom};
    else if (fit == "FitH" || fit == "FitBH")
        values = {r.top};
    else if (fit == "FitV" || fit == "FitBV")
        values = {r.left};
    else if (fit == "FitR")
        values = {r.left, r.bottom, r.right, r.top};
    pdf_obj *a = nullptr;
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        a = pdf_new_array(ctx, d->doc, 6);
        fz_try(ctx) {
            pdf_array_push(ctx, a, pdf_lookup_page_obj(ctx, d->doc, p->number));
            pdf_array_push_name(ctx, a, fit.c_str());
            for (ASFixed v : values)
                if (v == kUnset)
                    pdf_array_push(ctx, a, PDF_NULL);
                else
                    pdf_array_push_real(ctx, a, FixedToDouble(v));
        }
        fz_catch(ctx) {
            pdf_drop_obj(ctx, a);
            fz_rethrow(ctx);
        }
    });
    // Unlike actions, destinations are kept direct.
    return adopt(d, a, false);
}

ASBool PDActions::PDViewDestIsValid(PDViewDest dest) {
    if (!dest)
        return false;
    int valid = 0;
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        pdf_obj *a = rawDest(dest);
        // A destination is valid when it is an array of at least two entries whose second entry is
        // a name and whose first is a page dictionary or a page number.
        valid = pdf_is_array(ctx, a) && pdf_array_len(ctx, a) >= 2 && pdf_is_name(ctx, pdf_array_get(ctx, a, 1)) &&
                (pdf_is_dict(ctx, pdf_array_get(ctx, a, 0)) || pdf_is_int(ctx, pdf_array_get(ctx, a, 0)));
    });
    return valid != 0;
}

PDViewDest PDActions::PDViewDestResolve(PDViewDest dest, PDDoc doc) {
    HostDocument *d = check(m_s.documents, doc);
    pdf_obj *found = nullptr;
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        // An array is returned as it is. A name or string is looked up among the document's named
        // destinations, and a dictionary yields its D entry; anything else ends as the shared null
        // object.
        pdf_obj *o = rawDest(dest);
        if (pdf_is_array(ctx, o)) {
            found = o;
            return;
        }
        if (pdf_is_name(ctx, o) || pdf_is_string(ctx, o))
            o = pdf_lookup_dest(ctx, d->doc, o);
        if (pdf_is_dict(ctx, o))
            o = pdf_dict_get(ctx, o, PDF_NAME(D));
        if (pdf_is_array(ctx, o))
            found = o;
    });
    return found ? d->wrap(found) : HostNullObject(m_s);
}

void PDActions::PDViewDestGetAttr(PDViewDest dest, ASInt32 *pageNum, ASAtom *fitType, ASFixedRect *rect, ASFixed *zoom) {
    if (!PDViewDestIsValid(dest))
        throw HostError(hostErrBadObject, "not a view destination");
    int page = -1;
    std::string fit;
    std::vector<ASFixed> values;
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        pdf_obj *a = rawDest(dest);
        pdf_obj *target = pdf_array_get(ctx, a, 0);
        // A number is taken as a page index, and a page dictionary is turned into its page number.
        // page stays -1 when the target is bound to no document.
        if (pdf_is_int(ctx, target))
            page = pdf_to_int(ctx, target);
        else if (pdf_document *owner = pdf_get_bound_document(ctx, target))
            page = pdf_lookup_page_number(ctx, owner, target);
        fit = pdf_to_name(ctx, pdf_array_get(ctx, a, 1));
        for (int i = 2; i < pdf_array_len(ctx, a); ++i) {
            pdf_obj *v = pdf_array_get(ctx, a, i);
            // Each non-number becomes kUnset, matching how PDViewDestCreate writes unset values.
            values.push_back(pdf_is_number(ctx, v) ? FloatToFixed(pdf_to_real(ctx, v)) : kUnset);
        }
    });
    // Padding to four entries keeps the indexing below in range for every fit.
    values.resize(4, kUnset);
    ASFixedRect r{kUnset, kUnset, kUnset, kUnset};
    ASFixed z = kUnset;
    if (fit == "XYZ") {
        r.left = values[0];
        r.top = values[1];
        z = values[2];
    } else if (fit == "FitH" || fit == "FitBH") {
        r.top = values[0];
    } else if (fit == "FitV" || fit == "FitBV") {
        r.left = values[0];
    } else if (fit == "FitR") {
        // FitR stores left, bottom, right, top. So [10 20 30 40] gives left 10, top 40, right 30
        // and bottom 20.
        r = {values[0], values[3], values[2], values[1]};
    }
    if (pageNum)
        *pageNum = page;
    if (fitType)
        *fitType = m_s.atoms.fromString(fit.c_str());
    if (rect)
        *rect = r;
    if (zoom)
        *zoom = z;
}

// Filespecs.

ASBool PDActions::PDFileSpecIsValid(PDFileSpec fileSpec) { return fileSpec && PDFileSpecGetDIPath(fileSpec, nullptr, 0) > 0; }

PDFileSpec PDActions::PDFileSpecNewFromASPath(PDDoc doc, ASFileSys, ASPathName path, ASPathName relativeTo) {
    HostDocument *d = check(m_s.documents, doc);
    // The path is stored relative to the folder holding relativeTo when both are absolute;
    // otherwise it is stored normalized.
    std::string text = RelativeDIPath(check(m_s.paths, path)->posix, parentFolder(relativeTo));
    pdf_obj *spec = nullptr;
    fzCall(hostErrNoMemory, [&](fz_context *ctx) {
        spec = pdf_new_dict(ctx, d->doc, 2);
        fz_try(ctx) {
            pdf_dict_put(ctx, spec, PDF_NAME(Type), PDF_NAME(Filespec));
            pdf_dict_put_string(ctx, spec, PDF_NAME(F), text.data(), text.size());
        }
        fz_catch(ctx) {
            pdf_drop_obj(ctx, spec);
            fz_rethrow(ctx);
        }
    });
    return adopt(d, spec, false);
}

ASInt32 PDActions::PDFileSpecGetDIPath(PDFileSpec fileSpec, char *buffer, ASInt32 size) {
    std::string text;
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        pdf_obj *o = rawDest(fileSpec);
        if (pdf_is_dict(ctx, o)) {
            pdf_obj *chosen = nullptr;
            // Takes the first of these keys that holds a string, starting with F. If none does,
            // chosen ends null and the text stays empty.
            for (const char *key : {"F", "UF", "Unix", "DOS", "Mac"})
                if (pdf_is_string(ctx, chosen = pdf_dict_gets(ctx, o, key)))
                    break;
            o = chosen;
        }
        if (pdf_is_string(ctx, o)) {
            size_t n = 0;
            const char *bytes = pdf_to_string(ctx, o, &n);
            text.assign(bytes, n);
        }
    });
    // Truncates into the buffer but always returns the full length, so a call with a null buffer
    // only measures.
    if (buffer && size > 0) {
        size_t n = text.size() < size_t(size - 1) ? text.size() : size_t(size - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = 0;
    }
    return ASInt32(text.size());
}

ASPathName PDActions::PDFileSpecAcquireASPath(PDFileSpec fileSpec, ASPathName relativeTo) {
    // Measures first and then fetches, with room for the terminating zero.
    ASInt32 length = PDFileSpecGetDIPath(fileSpec, nullptr, 0);
    if (length <= 0)
        return nullptr;
    std::string text(size_t(length) + 1, '\0');
    PDFileSpecGetDIPath(fileSpec, text.data(), length + 1);
    text.resize(size_t(length));
    return ASFileSysCreatePathFromDIPathText(nullptr, text.c_str(), relativeTo);
}

// Name trees.

PDNameTree PDActions::PDDocGetNameTree(PDDoc doc, ASAtom name) {
    HostDocument *d = check(m_s.documents, doc);
    const char *key = m_s.atoms.toString(name);
    pdf_obj *tree = nullptr;
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        pdf_obj *names = pdf_dict_get(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, d->doc), PDF_NAME(Root)), PDF_NAME(Names));
        tree = pdf_dict_gets(ctx, names, key);
    });
    return tree ? d->wrap(tree) : HostNullObject(m_s);
}

PDNameTree PDActions::PDDocCreateNameTree(PDDoc doc, ASAtom name) {
    HostDocument *d = check(m_s.documents, doc);
    const char *key = m_s.atoms.toString(name);
    pdf_obj *tree = nullptr;
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, d->doc), PDF_NAME(Root));
        pdf_obj *names = pdf_dict_get(ctx, root, PDF_NAME(Names));
        if (!pdf_is_dict(ctx, names))
            names = pdf_dict_put_dict(ctx, root, PDF_NAME(Names), 2);
        tree = pdf_dict_gets(ctx, names, key);
        // An existing tree is kept. Otherwise a new indirect tree with an empty Names array is
        // added, and its reference is dropped once the Names dictionary holds it.
        if (!pdf_is_dict(ctx, tree)) {
            pdf_obj *fresh = pdf_add_new_dict(ctx, d->doc, 1);
            fz_try(ctx) {
                pdf_dict_put_array(ctx, fresh, PDF_NAME(Names), 2);
                pdf_dict_puts(ctx, names, key, fresh);
            }
            fz_always(ctx) pdf_drop_obj(ctx, fresh);
            fz_catch(ctx) fz_rethrow(ctx);
            tree = pdf_dict_gets(ctx, names, key);
        }
    });
    // The document is marked changed even when the tree already existed.
    d->changed = true;
    return d->wrap(tree);
}

ASBool PDActions::PDNameTreeIsValid(PDNameTree tree) {
    if (!tree)
        return false;
    int valid = 0;
    fzCall(hostErrBadObject, [&](fz_context *ctx) { valid = pdf_is_dict(ctx, rawDest(tree)); });
    return valid != 0;
}

CosObj PDActions::PDNameTreeGet(PDNameTree tree, const char *key, ASInt32 length) {
    // The key is length bytes, not zero-terminated, so it may contain zeros.
    if (!key || length < 0)
        throw HostError(hostErrBadParameter, "no key");
    pdf_obj *found = nullptr;
    fzCall(hostErrBadObject, [&](fz_context *ctx) { found = treeLookup(ctx, rawDest(tree), key, size_t(length), 0); });
    return found ? HostOwnerOf(m_s, tree)->wrap(found) : HostNullObject(m_s);
}

void PDActions::PDNameTreePut(PDNameTree tree, CosObj key, CosObj value) {
    HostDocument *d = HostOwnerOf(m_s, tree);
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        // Keys must be PDF strings, and the tree must be a dictionary.
        if (!pdf_is_string(ctx, rawDest(key)) || !pdf_is_dict(ctx, rawDest(tree)))
            fz_throw(ctx, FZ_ERROR_GENERIC, "not a name tree key");
        treePut(ctx, d->doc, rawDest(tree), rawDest(key), rawDest(value), 0);
    });
    d->changed = true;
}

// Device-independent paths.

ASPathName PDActions::ASFileSysCreatePathFromDIPathText(ASFileSys, const char *text, ASPathName relativeTo) {
    // Relative text is resolved against the folder holding relativeTo, or normalized alone when
    // there is none. The new path is registered like those made by the Core table.
    if (!text || !*text)
        throw HostError(hostErrBadPath, "empty path");
    std::string path = ResolveDIPath(text, parentFolder(relativeTo ? check(m_s.paths, relativeTo) : nullptr));
    auto *name = new HostPath(path);
    m_s.paths.insert(name);
    return name;
}

char *PDActions::ASFileSysDIPathTextFromPath(ASFileSys, ASPathName path, ASPathName relativeTo) {
    std::string text = RelativeDIPath(check(m_s.paths, path)->posix,
                                      parentFolder(relativeTo ? check(m_s.paths, relativeTo) : nullptr));
    // The caller frees the returned text with free.
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (!copy)
        throw HostError(hostErrNoMemory);
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}
