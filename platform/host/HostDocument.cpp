/*
 * Wraps a library PDF document and its pages for the host: opening with password and repair
 * checks, a page count that holds up against damaged page trees, the Info dictionary, page labels,
 * and inserting, deleting and saving pages. Inserted pages bring their annotations through
 * AnnotationCopier, which copies each object it reaches once. Page references it cannot resolve
 * yet are left as pending entries in m_copies, keyed by the source document's serial, so that a
 * later insert from the same source can fill them in. HostPage loads one page for its boxes,
 * rotation, annotation list and drawing. Library calls run through fzCall, tagged with the host
 * error to raise when the library fails.
 */
#include "platform/host/HostDocument.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/HostContent.h"
#include "platform/host/HostSecurity.h"
#include "platform/host/HostText.h"

namespace {

const int kMaxLabelTreeDepth = 32; // bounds the walk of a page-label tree in a hostile file
const int kMaxPageTreeDepth = 256; // far deeper than any producer nests pages

// Looks the key up on the page and then up its Parent chain, the way page boxes are inherited.
pdf_obj *lookupInheritableBox(fz_context *ctx, pdf_obj *page, pdf_obj *name) {
    return pdf_dict_get_inheritable(ctx, page, name);
}

// Gathers (first page index, label dictionary) pairs from a number tree. Nums holds them flat as
// index, dictionary, index, dictionary, and a trailing odd entry is ignored. Kids are walked depth
// first with no regard to order; pageLabel picks among all pairs later, so unsorted leaves still
// work. A branch past kMaxLabelTreeDepth is dropped.
void collectLabelRanges(fz_context *ctx, pdf_obj *node, int depth, std::vector<std::pair<int, pdf_obj *>> &ranges) {
    if (!node || depth > kMaxLabelTreeDepth)
        return;
    pdf_obj *nums = pdf_dict_get(ctx, node, PDF_NAME(Nums));
    int n = pdf_array_len(ctx, nums);
    for (int i = 0; i + 1 < n; i += 2)
        ranges.emplace_back(pdf_to_int(ctx, pdf_array_get(ctx, nums, i)), pdf_array_get(ctx, nums, i + 1));
    pdf_obj *kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
    for (int i = 0; i < pdf_array_len(ctx, kids); ++i)
        collectLabelRanges(ctx, pdf_array_get(ctx, kids, i), depth + 1, ranges);
}

// Whether the page-tree entry is a node of further entries rather than a page, as the library
// decides when it looks a page up.
bool isPageTreeNode(fz_context *ctx, pdf_obj *entry) {
    // An explicit Type decides; without one, a Kids array and no MediaBox mark a node.
    pdf_obj *type = pdf_dict_get(ctx, entry, PDF_NAME(Type));
    if (type)
        return pdf_name_eq(ctx, type, PDF_NAME(Pages));
    return pdf_is_array(ctx, pdf_dict_get(ctx, entry, PDF_NAME(Kids))) && !pdf_dict_get(ctx, entry, PDF_NAME(MediaBox));
}

// The pages under a page-tree node, each counted where the tree reaches it. Every node is walked
// once (counted holds its total by object number), and a node met again inside itself holds none,
// so a cyclic or shared tree costs no more than its objects.
int64_t countTreePages(fz_context *ctx, pdf_obj *node, int depth, std::unordered_map<int, int64_t> &counted) {
    // A branch beyond the depth bound counts as empty.
    if (depth > kMaxPageTreeDepth)
        return 0;
    const int number = pdf_to_num(ctx, node);
    if (number > 0) {
        auto known = counted.find(number);
        if (known != counted.end())
            return known->second;
        // The node is marked 0 before its kids are walked, so a cycle back to it adds nothing. A
        // direct node, whose number is 0, is not remembered.
        counted[number] = 0;
    }
    pdf_obj *kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
    int64_t total = 0;
    // Kids stop being added once the total reaches INT_MAX, which keeps the 64-bit sum bounded;
    // the caller clamps it further to the claimed count.
    for (int i = 0, n = pdf_array_len(ctx, kids); i < n && total < INT_MAX; ++i) {
        pdf_obj *kid = pdf_array_get(ctx, kids, i);
        total += isPageTreeNode(ctx, kid) ? countTreePages(ctx, kid, depth + 1, counted) : 1;
    }
    if (number > 0)
        counted[number] = total;
    return total;
}

// Works greedily through the table from the largest value down: 14 takes x, then iv, giving xiv.
// Upper case subtracts 32 from each ASCII lower-case letter. Zero or negative values give an empty
// string.
std::u16string roman(int value, bool upper) {
    static const struct {
        int v;
        const char *s;
    } kParts[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
                  {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
    std::u16string out;
    for (const auto &p : kParts)
        for (; value >= p.v; value -= p.v)
            for (const char *c = p.s; *c; ++c)
                out += char16_t(upper ? *c - 32 : *c);
    return out;
}

std::u16string letters(int value, bool upper) {
    // A..Z, then AA..ZZ, AAA..: the letter repeated.
    if (value < 1)
        return std::u16string();
    // For 28 the letter index is 27 % 26 = 1, 'b', repeated 27 / 26 + 1 = 2 times, giving bb.
    char16_t letter = char16_t((upper ? 'A' : 'a') + (value - 1) % 26);
    return std::u16string(size_t((value - 1) / 26 + 1), letter);
}

// D gives decimal digits, R or r Roman numerals, A or a letters; any other style, including none,
// gives only the prefix.
std::u16string formatLabel(const std::string &style, int value, const std::u16string &prefix) {
    if (style == "D") {
        std::string digits = std::to_string(value);
        return prefix + std::u16string(digits.begin(), digits.end());
    }
    if (style == "R" || style == "r")
        return prefix + roman(value, style == "R");
    if (style == "A" || style == "a")
        return prefix + letters(value, style == "A");
    return prefix;
}

} // namespace

HostCosObject::HostCosObject(pdf_obj *o) : obj(pdf_keep_obj(HostContext(), o)) {}
HostCosObject::~HostCosObject() { pdf_drop_obj(HostContext(), obj); }

namespace {
uint64_t nextSerial() {
    static uint64_t counter = 0;
    return ++counter;
}
} // namespace

// Each document takes the next serial, which keys copy state in the documents that take pages from
// it; a document with a path also opens a read handle on its file.
HostDocument::HostDocument(pdf_document *d, std::string p) : doc(d), path(std::move(p)), serial(nextSerial()) {
    if (!path.empty())
        file = std::make_unique<HostFile>(path, ASFILE_READ);
}

// Object wrappers are released before the document they point into. Pending page references still
// hold kept containers and keys, which are dropped here.
HostDocument::~HostDocument() {
    m_objects.clear();
    for (auto &entry : m_copies)
        for (PendingPageRef &ref : entry.second.pending) {
            pdf_drop_obj(HostContext(), ref.container);
            pdf_drop_obj(HostContext(), ref.key);
        }
    pdf_drop_document(HostContext(), doc);
}

// Each step maps a library failure to its own host error: the open, the password check and the
// page count.
std::unique_ptr<HostDocument> HostDocument::open(const std::string &path) {
    pdf_document *doc = nullptr;
    // The library repairs a damaged cross-reference table while it opens the file.
    fzCall(hostErrDocOpen, [&](fz_context *ctx) { doc = pdf_open_document(ctx, path.c_str()); });
    auto result = std::make_unique<HostDocument>(doc, path);
    int locked = 0;
    // A document whose empty user password opens it is protected by permissions only.
    fzCall(hostErrDocOpen, [&](fz_context *ctx) {
        locked = pdf_needs_password(ctx, doc) && !pdf_authenticate_password(ctx, doc, "");
    });
    if (locked)
        throw HostError(hostErrNeedsPassword, "the document needs a password");
    // Counting pages makes the library load the page tree, which may repair the file, so the
    // repaired flag is read only after the count.
    int pages = 0;
    fzCall(hostErrDocDamaged, [&](fz_context *ctx) {
        pages = pdf_count_pages(ctx, doc);
        result->repaired = pdf_was_repaired(ctx, doc) != 0;
    });
    (void)pages;
    return result;
}

std::unique_ptr<HostDocument> HostDocument::create() {
    pdf_document *doc = nullptr;
    fzCall(hostErrNoMemory, [&](fz_context *ctx) { doc = pdf_create_document(ctx); });
    return std::make_unique<HostDocument>(doc, std::string());
}

// The wrapper keeps its own reference and lives until the document is destroyed, so the returned
// handle stays valid that long, however often the same object is wrapped.
CosObj HostDocument::wrap(pdf_obj *obj) {
    m_objects.push_back(std::make_unique<HostCosObject>(obj));
    return m_objects.back().get();
}

// The result is cached against the count the tree claims, so a repeat call rereads only that claim
// while it is unchanged.
int HostDocument::pageCount() {
    int claimed = 0;
    fzCall(hostErrDocDamaged, [&](fz_context *ctx) { claimed = pdf_count_pages(ctx, doc); });
    if (claimed == m_pageCountClaim)
        return m_pageCount;
    // The tree's own count is believed when the file has an object for every page and the last
    // page is there; otherwise it may claim billions of pages it does not hold, and the pages the
    // tree reaches are counted instead.
    int pages = claimed;
    std::unordered_map<int, int64_t> counted; // outside the library's unwinding
    fzCall(hostErrDocDamaged, [&](fz_context *ctx) {
        if (claimed == 0)
            return;
        // For example, a tree claiming 2,000,000,000 pages in a file with 50 objects fails this
        // test and is walked; one claiming 10 pages whose tenth page loads is believed.
        bool believed = claimed <= pdf_xref_len(ctx, doc);
        if (believed) {
            fz_try(ctx) { pdf_lookup_page_obj(ctx, doc, claimed - 1); }
            fz_catch(ctx) { believed = false; }
        }
        if (believed)
            return;
        pdf_obj *root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
        // The walked count never exceeds the claim.
        pages = int(std::min<int64_t>(claimed, countTreePages(ctx, root, 0, counted)));
    });
    m_pageCountClaim = claimed;
    m_pageCount = pages;
    return pages;
}

// Copies the string value of key from the Info dictionary as raw bytes, truncated to size - 1 and
// NUL-terminated, and returns the number of bytes copied: with size 5 and a 10-byte value, 4
// bytes. A missing entry, or one that is not a string, leaves an empty buffer and returns 0.
ASInt32 HostDocument::getInfo(const char *key, char *buffer, ASInt32 size) {
    if (!key || !buffer || size <= 0)
        throw HostError(hostErrBadParameter);
    buffer[0] = 0;
    ASInt32 copied = 0;
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        pdf_obj *info = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Info));
        pdf_obj *value = pdf_dict_gets(ctx, info, key);
        if (!pdf_is_string(ctx, value))
            return;
        size_t len = 0;
        const char *bytes = pdf_to_string(ctx, value, &len);
        copied = ASInt32(len < size_t(size - 1) ? len : size_t(size - 1));
        memcpy(buffer, bytes, size_t(copied));
        buffer[copied] = 0;
    });
    return copied;
}

// Stores length bytes as a PDF string, so the value may hold NULs and needs no terminator. When
// the trailer has no Info dictionary, a new indirect one is made and linked to it.
void HostDocument::setInfo(const char *key, const char *value, ASInt32 length) {
    if (!key || !value || length < 0)
        throw HostError(hostErrBadParameter);
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        pdf_obj *trailer = pdf_trailer(ctx, doc);
        pdf_obj *info = pdf_dict_get(ctx, trailer, PDF_NAME(Info));
        if (!pdf_is_dict(ctx, info)) {
            info = pdf_add_new_dict(ctx, doc, 8);
            pdf_dict_put_drop(ctx, trailer, PDF_NAME(Info), info);
        }
        pdf_dict_puts_drop(ctx, info, key, pdf_new_string(ctx, value, size_t(length)));
    });
    changed = true;
}

// The range used is the one with the largest start not above pageNum; with equal starts the later
// one wins. With ranges at 0 and 4, the second having S D and St 1, page 6 gets 1 + 6 - 4 = 3 and
// the label "3". A page before every range, or a document without labels, gives an empty string.
std::u16string HostDocument::pageLabel(int pageNum) {
    std::vector<std::pair<int, pdf_obj *>> ranges;
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        pdf_obj *labels = pdf_dict_gets(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), "PageLabels");
        collectLabelRanges(ctx, labels, 0, ranges);
    });
    const std::pair<int, pdf_obj *> *range = nullptr;
    for (const auto &r : ranges)
        if (r.first <= pageNum && (!range || r.first >= range->first))
            range = &r;
    if (!range)
        return std::u16string();
    // style holds at most seven characters; a longer name is cut and falls to the no-style case in
    // formatLabel.
    char style[8] = "";
    const char *prefixBytes = nullptr;
    size_t prefixLength = 0;
    int start = 1;
    pdf_obj *dict = range->second;
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        fz_strlcpy(style, pdf_to_name(ctx, pdf_dict_get(ctx, dict, PDF_NAME(S))), sizeof style);
        pdf_obj *p = pdf_dict_get(ctx, dict, PDF_NAME(P));
        if (pdf_is_string(ctx, p))
            prefixBytes = pdf_to_string(ctx, p, &prefixLength);
        pdf_obj *st = pdf_dict_gets(ctx, dict, "St");
        if (pdf_is_int(ctx, st))
            start = pdf_to_int(ctx, st);
    });
    std::u16string prefix = prefixBytes ? DecodePdfText(prefixBytes, prefixLength) : std::u16string();
    return formatLabel(style, start + pageNum - range->first, prefix);
}

// A linear search that returns the first page whose label matches, or -1. Each try rebuilds the
// label ranges, so the cost grows with the page count times the size of the label tree.
int HostDocument::findPageByLabel(const std::u16string &label) {
    int n = pageCount();
    for (int i = 0; i < n; ++i)
        if (pageLabel(i) == label)
            return i;
    return -1;
}

// afterPage -1 puts the pages first, so an empty target accepts only -1. The source pages are
// start..start+count-1.
void HostDocument::insertPages(int afterPage, HostDocument &src, int start, int count) {
    int total = src.pageCount();
    if (start < 0 || count < 0 || start + count > total || afterPage < -1 || afterPage >= pageCount())
        throw HostError(hostErrPageRange, "page range outside the document");
    // The source pages by object number: inserting into the source itself moves their indexes.
    std::vector<int> sourcePages(size_t(count > 0 ? count : 0), 0);
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        for (int i = 0; i < count; ++i)
            sourcePages[size_t(i)] = pdf_to_num(ctx, pdf_lookup_page_obj(ctx, src.doc, start + i));
    });
    // One graft map for the whole range means objects shared between the inserted pages are copied
    // once.
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        pdf_graft_map *map = pdf_new_graft_map(ctx, doc);
        fz_try(ctx) {
            for (int i = 0; i < count; ++i)
                pdf_graft_mapped_page(ctx, map, afterPage + 1 + i, src.doc, start + i);
        }
        fz_always(ctx) { pdf_drop_graft_map(ctx, map); }
        fz_catch(ctx) { fz_rethrow(ctx); }
    });
    changed = true;
    // Annotations are copied only after the pages exist, so they can point at the new pages.
    copyAnnotations(src, sourcePages, afterPage + 1);
}

namespace {

constexpr int kMaxCopyDepth = 64; // deeper nesting in an annotation is damaged or hostile

// Copies annotation objects from one document into another. Every object the annotations reach
// is copied once, except pages (a reference to a copied page becomes the copy; one to any other
// page stays null until a later copy brings it) and the page tree and catalog (null), so that a
// page's annotations never drag the rest of the source document along.
// Runs inside the library's error frames: its own frames hold no objects with destructors.
struct AnnotationCopier {
    fz_context *ctx;
    pdf_document *src;
    pdf_document *dst;
    // State kept in the target for each source across copies: source page numbers mapped to target
    // page numbers, and the pending references.
    HostDocument::PageCopies *copies;
    // Each caller passes a fresh map, so an object reached in two separate calls is copied twice.
    std::unordered_map<int, int> *objects; // source object number to ours

    bool isType(pdf_obj *dict, pdf_obj *type) { return pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Type)), type); }

    // A new reference (the caller drops it). container/index/key say where the result goes, for
    // a page that is still to come.
    pdf_obj *copy(pdf_obj *o, int depth, pdf_obj *container, int index, pdf_obj *key) {
        // Objects nested deeper than kMaxCopyDepth become null.
        if (depth > kMaxCopyDepth)
            return PDF_NULL;
        if (!pdf_is_indirect(ctx, o))
            return copyDirect(o, depth);
        // A source page already copied resolves to its copy, and an object copied earlier in this
        // call resolves to its earlier copy.
        int num = pdf_to_num(ctx, o);
        auto page = copies->pages.find(num);
        if (page != copies->pages.end())
            return pdf_new_indirect(ctx, dst, page->second, 0);
        auto done = objects->find(num);
        if (done != objects->end())
            return pdf_new_indirect(ctx, dst, done->second, 0);
        pdf_obj *target = pdf_resolve_indirect(ctx, o);
        // A reference to a page not yet copied becomes null. When the caller named where it sits,
        // the container and its index or key are kept so that a later copyAnnotations can put the
        // page there.
        if (isType(target, PDF_NAME(Page))) {
            if (container) {
                HostDocument::PendingPageRef ref;
                ref.container = pdf_keep_obj(ctx, container);
                ref.index = index;
                ref.key = key ? pdf_keep_obj(ctx, key) : nullptr;
                ref.sourcePage = num;
                copies->pending.push_back(ref);
            }
            return PDF_NULL;
        }
        if (isType(target, PDF_NAME(Pages)) || isType(target, PDF_NAME(Catalog)))
            return PDF_NULL;
        // The number is recorded before the body is copied, so a reference cycle back to this
        // object resolves to the new number instead of recursing.
        int fresh = pdf_create_object(ctx, dst);
        (*objects)[num] = fresh;
        pdf_obj *body = copyDirect(target, depth + 1);
        fz_try(ctx) { pdf_update_object(ctx, dst, fresh, body); }
        fz_always(ctx) { pdf_drop_obj(ctx, body); }
        fz_catch(ctx) { fz_rethrow(ctx); }
        pdf_obj *ref = pdf_new_indirect(ctx, dst, fresh, 0);
        // Stream data is copied raw, still encoded, and the copied dictionary keeps its filters;
        // the last argument of pdf_update_stream marks the data as compressed.
        if (pdf_is_stream(ctx, o)) {
            fz_buffer *data = nullptr;
            fz_var(data);
            fz_try(ctx) {
                data = pdf_load_raw_stream_number(ctx, src, num);
                pdf_update_stream(ctx, dst, ref, data, 1);
            }
            fz_always(ctx) { fz_drop_buffer(ctx, data); }
            fz_catch(ctx) {
                pdf_drop_obj(ctx, ref);
                fz_rethrow(ctx);
            }
        }
        return ref;
    }

    // Arrays and dictionaries are rebuilt with every element passed through copy, naming the new
    // container and the slot (an index for arrays, a key for dictionaries) where a pending page
    // reference would go.
    pdf_obj *copyDirect(pdf_obj *o, int depth) {
        if (pdf_is_array(ctx, o)) {
            int n = pdf_array_len(ctx, o);
            pdf_obj *out = pdf_new_array(ctx, dst, n > 0 ? n : 1);
            fz_try(ctx) {
                for (int i = 0; i < n; ++i)
                    pdf_array_push_drop(ctx, out, copy(pdf_array_get(ctx, o, i), depth + 1, out, i, nullptr));
            }
            fz_catch(ctx) {
                pdf_drop_obj(ctx, out);
                fz_rethrow(ctx);
            }
            return out;
        }
        if (pdf_is_dict(ctx, o)) {
            int n = pdf_dict_len(ctx, o);
            pdf_obj *out = pdf_new_dict(ctx, dst, n > 0 ? n : 1);
            fz_try(ctx) {
                for (int i = 0; i < n; ++i) {
                    pdf_obj *key = pdf_dict_get_key(ctx, o, i);
                    pdf_dict_put_drop(ctx, out, key, copy(pdf_dict_get_val(ctx, o, i), depth + 1, out, -1, key));
                }
            }
            fz_catch(ctx) {
                pdf_drop_obj(ctx, out);
                fz_rethrow(ctx);
            }
            return out;
        }
        return pdf_keep_obj(ctx, o); // numbers, names, strings, booleans and null belong to no document
    }
};

// Form widgets stay form fields: the topmost field of each copied widget joins the document's
// form, which takes the source form's default appearance and resources when it has none.
void addFormFields(AnnotationCopier &copier, pdf_obj *annots) {
    fz_context *ctx = copier.ctx;
    pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, copier.dst), PDF_NAME(Root));
    for (int j = 0; j < pdf_array_len(ctx, annots); ++j) {
        pdf_obj *widget = pdf_array_get(ctx, annots, j);
        if (!pdf_name_eq(ctx, pdf_dict_get(ctx, widget, PDF_NAME(Subtype)), PDF_NAME(Widget)))
            continue;
        pdf_obj *field = widget;
        // Climbs Parent links, at most kMaxCopyDepth of them, to the topmost field; a topmost
        // field that is direct cannot be listed by reference and is skipped.
        for (int depth = 0; depth < kMaxCopyDepth && pdf_is_dict(ctx, pdf_dict_get(ctx, field, PDF_NAME(Parent))); ++depth)
            field = pdf_dict_get(ctx, field, PDF_NAME(Parent));
        if (!pdf_is_indirect(ctx, field))
            continue;
        // The target's form is created when first needed, from the source form's four keys; later
        // widgets reuse it even if those keys differ.
        pdf_obj *form = pdf_dict_get(ctx, root, PDF_NAME(AcroForm));
        if (!pdf_is_dict(ctx, form)) {
            form = pdf_dict_put_dict(ctx, root, PDF_NAME(AcroForm), 4);
            pdf_obj *from = pdf_dict_get(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, copier.src), PDF_NAME(Root)), PDF_NAME(AcroForm));
            static const char *const kKeys[] = {"DA", "DR", "Q", "NeedAppearances"};
            for (const char *key : kKeys)
                if (pdf_obj *value = pdf_dict_gets(ctx, from, key))
                    pdf_dict_puts_drop(ctx, form, key, copier.copy(value, 0, nullptr, -1, nullptr));
        }
        pdf_obj *fields = pdf_dict_get(ctx, form, PDF_NAME(Fields));
        if (!pdf_is_array(ctx, fields))
            fields = pdf_dict_put_array(ctx, form, PDF_NAME(Fields), 4);
        // A field already listed, compared by object number, is not added again, so widgets that
        // share a parent add it once.
        bool present = false;
        for (int k = 0; k < pdf_array_len(ctx, fields) && !present; ++k)
            present = pdf_to_num(ctx, pdf_array_get(ctx, fields, k)) == pdf_to_num(ctx, field);
        if (!present)
            pdf_array_push(ctx, fields, field);
    }
}

} // namespace

// Runs in three passes inside one library frame: map every inserted page, copy each page's
// annotations, then fill pending references left by earlier copies. References still unresolved
// stay in copies.pending for a later insert from the same source.
void HostDocument::copyAnnotations(HostDocument &src, const std::vector<int> &sourcePages, int firstTarget) {
    const int count = int(sourcePages.size());
    PageCopies &copies = m_copies[src.serial];
    std::unordered_map<int, int> objects;
    std::set<int> placed; // annotations already on a page of this copy
    copies.pending.reserve(copies.pending.size() + 16);
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        // First every page of this copy, so that annotations reach their own and each other's pages.
        for (int i = 0; i < count; ++i) {
            // A page is mapped only when its source number is known and its target is an indirect
            // object.
            pdf_obj *to = pdf_lookup_page_obj(ctx, doc, firstTarget + i);
            if (sourcePages[size_t(i)] > 0 && pdf_is_indirect(ctx, to))
                copies.pages[sourcePages[size_t(i)]] = pdf_to_num(ctx, to);
        }
        AnnotationCopier copier{ctx, src.doc, doc, &copies, &objects};
        placed.clear();
        for (int i = 0; i < count; ++i) {
            if (sourcePages[size_t(i)] <= 0)
                continue;
            // The source page is reached by object number, so its index in the source no longer
            // matters.
            pdf_obj *from = pdf_new_indirect(ctx, src.doc, sourcePages[size_t(i)], 0);
            pdf_obj *annots = pdf_dict_get(ctx, from, PDF_NAME(Annots));
            pdf_drop_obj(ctx, from); // the document holds the page; annots lives with it
            if (!pdf_is_array(ctx, annots) || pdf_array_len(ctx, annots) == 0)
                continue;
            pdf_obj *page = pdf_lookup_page_obj(ctx, doc, firstTarget + i);
            pdf_obj *list = pdf_new_array(ctx, doc, pdf_array_len(ctx, annots));
            fz_try(ctx) {
                // Only annotation dictionaries, each on one page only, and each naming its page.
                for (int j = 0; j < pdf_array_len(ctx, annots); ++j) {
                    pdf_obj *entry = pdf_array_get(ctx, annots, j);
                    pdf_obj *target = pdf_resolve_indirect(ctx, entry);
                    // An Annots entry that is not a dictionary, or that is a page, page tree or
                    // catalog, is skipped rather than copied.
                    if (!pdf_is_dict(ctx, target) || copier.isType(target, PDF_NAME(Page)) ||
                        copier.isType(target, PDF_NAME(Pages)) || copier.isType(target, PDF_NAME(Catalog)))
                        continue;
                    pdf_obj *annot = copier.copy(entry, 0, nullptr, -1, nullptr);
                    int number = pdf_to_num(ctx, annot);
                    // Copies that are not dictionaries are dropped, as are annotations already
                    // placed by this call; placed spans all pages of the call, so an annotation
                    // shared by two source pages lands only on the first.
                    if (!pdf_is_dict(ctx, annot) || (number > 0 && !placed.insert(number).second)) {
                        pdf_drop_obj(ctx, annot);
                        continue;
                    }
                    // P is set to the target page, whatever the source said.
                    pdf_dict_put(ctx, annot, PDF_NAME(P), page);
                    pdf_array_push_drop(ctx, list, annot);
                }
                // The new list replaces whatever Annots the target page had.
                pdf_dict_put(ctx, page, PDF_NAME(Annots), list);
                addFormFields(copier, list);
            }
            fz_always(ctx) { pdf_drop_obj(ctx, list); }
            fz_catch(ctx) { fz_rethrow(ctx); }
        }
        // References left by earlier copies to pages this one brought.
        for (PendingPageRef &ref : copies.pending) {
            auto page = copies.pages.find(ref.sourcePage);
            if (!ref.container || page == copies.pages.end())
                continue;
            pdf_obj *target = pdf_new_indirect(ctx, doc, page->second, 0);
            // An array slot is filled while the index still exists; otherwise a key places it in
            // the dictionary, and with neither the reference is let go.
            if (ref.index >= 0 && ref.index < pdf_array_len(ctx, ref.container))
                pdf_array_put_drop(ctx, ref.container, ref.index, target);
            else if (ref.key)
                pdf_dict_put_drop(ctx, ref.container, ref.key, target);
            else
                pdf_drop_obj(ctx, target);
            // Each resolved reference gives back its kept objects and is marked resolved by its
            // null container.
            pdf_drop_obj(ctx, ref.container);
            pdf_drop_obj(ctx, ref.key);
            ref.container = nullptr;
            ref.key = nullptr;
        }
    });
    // Only still-open references are kept for later copies.
    std::vector<PendingPageRef> open;
    for (const PendingPageRef &ref : copies.pending)
        if (ref.container)
            open.push_back(ref);
    copies.pending.swap(open);
}

// Copies one object into this document under the same rules as annotations: references to pages
// already copied from src become their copies and other pages become null. The caller owns the
// returned reference.
pdf_obj *HostDocument::copyFrom(HostDocument &src, pdf_obj *obj) {
    PageCopies &copies = m_copies[src.serial];
    std::unordered_map<int, int> objects;
    pdf_obj *copy = nullptr;
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        AnnotationCopier copier{ctx, src.doc, doc, &copies, &objects};
        copy = copier.copy(obj, 0, nullptr, -1, nullptr);
    });
    changed = true;
    return copy;
}

// first and last are inclusive page indexes; the library takes an end one past last.
void HostDocument::deletePages(int first, int last) {
    int n = pageCount();
    if (first < 0 || last < first || last >= n)
        throw HostError(hostErrPageRange, "page range outside the document");
    fzCall(hostErrBadObject, [&](fz_context *ctx) { pdf_delete_page_range(ctx, doc, first, last + 1); });
    changed = true;
}

// Garbage collection follows the flag, streams are always compressed, and new security settings
// apply when set.
void HostDocument::save(ASUns16 flags, const std::string &target, int version) {
    pdf_write_options opts = pdf_default_write_options;
    opts.do_garbage = (flags & PDSaveCollectGarbage) ? 1 : 0;
    opts.do_compress = 1;
    if (newSecurity)
        ApplySecurityData(*newSecurity, opts);
    // Written beside the target and renamed over it, so a failed save leaves the old file whole
    // (and the document being saved may be the file it was read from).
    std::string temp = target + ".XXXXXX";
    // mkstemp creates a uniquely named file; it is closed at once and the library writes to it by
    // name.
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        throw HostError(hostErrDocSave, "the document cannot be saved");
    ::close(fd);
    bool failed = false;
    fz_context *ctx = HostContext();
    fz_try(ctx) {
        // A positive version replaces the document's version before writing; zero keeps it.
        if (version > 0)
            doc->version = version;
        pdf_save_document(ctx, doc, temp.c_str(), &opts);
    }
    fz_catch(ctx) { failed = true; }
    if (failed || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw HostError(hostErrDocSave, "the document cannot be saved");
    }
    ::chmod(target.c_str(), 0644);
    // The file mkstemp made is readable by its owner only, so the renamed target is set to 0644.
    // After success, the document refers to the saved file and counts as unchanged.
    path = target;
    file = std::make_unique<HostFile>(target, ASFILE_READ);
    changed = false;
}

// The index is checked against pageCount, which may be lower than the tree's claim in a damaged
// file.
HostPage::HostPage(HostDocument *d, int n) : document(d), number(n) {
    if (n < 0 || n >= d->pageCount())
        throw HostError(hostErrPageRange, "no such page");
    fzCall(hostErrDocDamaged, [&](fz_context *ctx) { page = pdf_load_page(ctx, d->doc, n); });
}

// Content elements and annotation handles are released before the page they came from.
HostPage::~HostPage() {
    content.reset();
    m_annots.clear();
    fz_drop_page(HostContext(), &page->super);
}

fz_rect HostPage::mediaBox() {
    fz_rect r = fz_unit_rect;
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        pdf_obj *box = lookupInheritableBox(ctx, page->obj, PDF_NAME(MediaBox));
        // A missing MediaBox gives 612 by 792 points; the box is then normalized.
        r = pdf_is_array(ctx, box) ? pdf_to_rect(ctx, box) : fz_make_rect(0, 0, 612, 792);
    });
    return NormalizeRect(r);
}

fz_rect HostPage::cropBox() {
    fz_rect media = mediaBox();
    fz_rect r = media;
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        pdf_obj *box = lookupInheritableBox(ctx, page->obj, PDF_NAME(CropBox));
        // A CropBox is clipped to the media box; without one, the crop box is the media box.
        if (pdf_is_array(ctx, box))
            r = fz_intersect_rect(NormalizeRect(pdf_to_rect(ctx, box)), media);
    });
    return r;
}

int HostPage::rotation() {
    int rotate = 0;
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        rotate = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(Rotate)));
    });
    // Rotate is brought into 0..359 and rounded down to a multiple of 90: -90 gives 270, 100 gives
    // 90.
    rotate %= 360;
    if (rotate < 0)
        rotate += 360;
    return rotate - rotate % 90;
}

void HostPage::setRotation(int degrees) {
    if (degrees % 90 != 0)
        throw HostError(hostErrBadParameter);
    // -90 is stored as 270 and 450 as 90.
    fzCall(hostErrBadObject, [&](fz_context *ctx) { pdf_dict_put_int(ctx, page->obj, PDF_NAME(Rotate), ((degrees % 360) + 360) % 360); });
    document->changed = true;
}

pdf_obj *HostPage::annotArray() {
    pdf_obj *annots = nullptr;
    fzCall(hostErrBadObject, [&](fz_context *ctx) { annots = pdf_dict_get(ctx, page->obj, PDF_NAME(Annots)); });
    return annots;
}

int HostPage::annotCount() {
    pdf_obj *annots = annotArray();
    int n = 0;
    fzCall(hostErrBadObject, [&](fz_context *ctx) { n = pdf_array_len(ctx, annots); });
    return n;
}

// Each call adds a new handle owned by the page, even for an index asked for before.
PDAnnot HostPage::annot(int index) {
    if (index < 0 || index >= annotCount())
        throw HostError(hostErrBadParameter, "no such annotation");
    pdf_obj *annots = annotArray();
    pdf_obj *obj = nullptr;
    fzCall(hostErrBadObject, [&](fz_context *ctx) { obj = pdf_array_get(ctx, annots, index); });
    m_annots.push_back(std::make_unique<HostAnnotation>(document, this, obj));
    return m_annots.back().get();
}

void HostPage::removeAnnot(int index) {
    if (index < 0 || index >= annotCount())
        throw HostError(hostErrBadParameter, "no such annotation");
    pdf_obj *annots = annotArray();
    // Handles given out for annotations of this page no longer name what they named.
    for (auto &a : m_annots)
        a->obj = nullptr;
    fzCall(hostErrBadObject, [&](fz_context *ctx) { pdf_array_delete(ctx, annots, index); });
    document->changed = true;
}

void HostPage::addAnnot(int after, HostAnnotation &annot) {
    if (!annot.obj || annot.document != document)
        throw HostError(hostErrBadParameter, "not an annotation of this document");
    const int count = annotCount();
    // after -2 or the last index appends, -1 inserts first, and any other index inserts after that
    // annotation.
    if (after < -2 || after >= count)
        throw HostError(hostErrBadParameter, "no such annotation");
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        if (!pdf_is_dict(ctx, annot.obj))
            fz_throw(ctx, FZ_ERROR_GENERIC, "not an annotation");
        // Every page lists its annotations by reference.
        pdf_obj *ref = pdf_is_indirect(ctx, annot.obj) ? pdf_keep_obj(ctx, annot.obj) : pdf_add_object(ctx, document->doc, annot.obj);
        fz_try(ctx) {
            pdf_obj *annots = pdf_dict_get(ctx, page->obj, PDF_NAME(Annots));
            if (!pdf_is_array(ctx, annots))
                annots = pdf_dict_put_array(ctx, page->obj, PDF_NAME(Annots), 1);
            if (after == -2 || after == count - 1)
                pdf_array_push(ctx, annots, ref);
            else
                pdf_array_insert(ctx, annots, ref, after + 1);
            // P must be a reference, so a direct page dictionary is named by the number of the
            // object that holds it.
            if (pdf_is_indirect(ctx, page->obj))
                pdf_dict_put(ctx, ref, PDF_NAME(P), page->obj);
            else
                pdf_dict_put_drop(ctx, ref, PDF_NAME(P), pdf_new_indirect(ctx, document->doc, pdf_obj_parent_num(ctx, page->obj), 0));
        }
        fz_always(ctx) { pdf_drop_obj(ctx, ref); }
        fz_catch(ctx) { fz_rethrow(ctx); }
    });
    // The annotation now belongs to this page.
    annot.page = this;
    document->changed = true;
}

// The inverse of the library's page transform: it maps the library's device space back to PDF page
// space.
fz_matrix HostPage::toPdfSpace() {
    fz_matrix ctm = fz_identity;
    fzCall(hostErrBadObject, [&](fz_context *ctx) { pdf_page_transform(ctx, page, nullptr, &ctm); });
    return fz_invert_matrix(ctm);
}

// Draws straight into the caller's pixels: 4 bytes per pixel, BGR with alpha, with rows width * 4
// bytes apart. The matrix's h and v are its translation.
void HostPage::draw(const ASFixedMatrix &m, HostBitmap &bitmap) {
    if (bitmap.width <= 0 || bitmap.height <= 0 || !bitmap.pixels)
        throw HostError(hostErrBadParameter);
    fz_matrix user = fz_make_matrix(float(FixedToDouble(m.a)), float(FixedToDouble(m.b)), float(FixedToDouble(m.c)),
                                    float(FixedToDouble(m.d)), float(FixedToDouble(m.h)), float(FixedToDouble(m.v)));
    // The library applies the page's own matrix first; undo it so the caller's matrix maps PDF
    // page space.
    fz_matrix ctm = fz_concat(toPdfSpace(), user);
    fzCall(hostErrGeneral, [&](fz_context *ctx) {
        fz_pixmap *pix = fz_new_pixmap_with_data(ctx, fz_device_bgr(ctx), bitmap.width, bitmap.height, nullptr, 1,
                                                 bitmap.width * 4, reinterpret_cast<unsigned char *>(bitmap.pixels));
        fz_device *dev = nullptr;
        fz_var(dev);
        fz_try(ctx) {
            // The device uses the identity matrix; all placement is carried by ctm.
            dev = fz_new_draw_device(ctx, fz_identity, pix);
            pdf_run_page(ctx, page, dev, ctm, nullptr);
            fz_close_device(ctx, dev);
        }
        fz_always(ctx) {
            fz_drop_device(ctx, dev);
            fz_drop_pixmap(ctx, pix);
        }
        fz_catch(ctx) { fz_rethrow(ctx); }
    });
}
