// The bookmark tree over the document's outline dictionaries. Every change keeps the /Count
// entries up the tree right: positive for an open item (its visible descendants), negative for a
// closed one.
#include "platform/host/DestinationServices.h"

#include <cstring>

namespace {

constexpr int kMaxDepth = 64; // outlines deeper than this are damaged or hostile

// Unwraps a handle to its PDF object and throws HostError on a null handle, so every caller below
// can pass handles straight through.
pdf_obj *raw(CosObj obj) {
    if (!obj)
        throw HostError(hostErrBadParameter, "no object");
    return obj->obj;
}

// The root has no Parent and always counts as open; any other item is closed only when Count is
// negative, and a missing Count reads as 0, which means open.
bool isOpen(fz_context *ctx, pdf_obj *item) {
    return !pdf_dict_get(ctx, item, PDF_NAME(Parent)) || pdf_dict_get_int(ctx, item, PDF_NAME(Count)) >= 0;
}

// Counts the children along the First/Next chain, each as 1 plus its own visible descendants when
// it is open. For a parent with an open child holding 2 children and a closed child holding 3, the
// result is 1+2+1 = 4.
int visibleBelow(fz_context *ctx, pdf_obj *item, int depth) {
    int n = 0;
    if (depth > kMaxDepth)
        return n;
    // The cap on n ends a Next chain that loops back on itself, and the depth cap does the same
    // for Parent/First cycles.
    for (pdf_obj *c = pdf_dict_get(ctx, item, PDF_NAME(First)); c && n < 1000000; c = pdf_dict_get(ctx, c, PDF_NAME(Next)))
        n += 1 + (isOpen(ctx, c) ? visibleBelow(ctx, c, depth + 1) : 0);
    return n;
}

// Count is set from the item's children whether or not the item itself is open; only the sign
// records the item's state.
void setCount(fz_context *ctx, pdf_obj *item, bool open) {
    int n = visibleBelow(ctx, item, 0);
    // A non-root item with nothing visible below it loses its Count entry. The root keeps Count
    // even when it is 0.
    if (n == 0 && pdf_dict_get(ctx, item, PDF_NAME(Parent)))
        pdf_dict_del(ctx, item, PDF_NAME(Count));
    else
        pdf_dict_put_int(ctx, item, PDF_NAME(Count), open || !pdf_dict_get(ctx, item, PDF_NAME(Parent)) ? n : -n);
}

// Recounts the item and every item above it.
void recount(fz_context *ctx, pdf_obj *item) {
    // Walks up Parent links with each item's current open state; the depth bound also stops on a
    // Parent cycle.
    for (int depth = 0; item && depth <= kMaxDepth; ++depth, item = pdf_dict_get(ctx, item, PDF_NAME(Parent)))
        setCount(ctx, item, isOpen(ctx, item));
}

} // namespace

// The host document that the bookmark's object belongs to, used to wrap results and mark the
// document changed.
HostDocument *PDBookmarks::live(PDBookmark bookmark) { return HostOwnerOf(m_s, bookmark); }

// Reads one link entry of a bookmark; a missing entry gives the null object, not an error.
CosObj PDBookmarks::entry(PDBookmark bookmark, pdf_obj *key) {
    pdf_obj *v = nullptr;
    fzCall(hostErrBadObject, [&](fz_context *ctx) { v = pdf_dict_get(ctx, raw(bookmark), key); });
    return v ? live(bookmark)->wrap(v) : HostNullObject(m_s);
}

// Returns the catalog's Outlines dictionary and creates it when it is missing or is not a
// dictionary, so callers always get a root they can add children to.
PDBookmark PDBookmarks::PDDocGetBookmarkRoot(PDDoc doc) {
    HostDocument *d = check(m_s.documents, doc);
    pdf_obj *root = nullptr;
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        pdf_obj *catalog = pdf_dict_get(ctx, pdf_trailer(ctx, d->doc), PDF_NAME(Root));
        root = pdf_dict_get(ctx, catalog, PDF_NAME(Outlines));
        if (!pdf_is_dict(ctx, root)) {
            pdf_obj *fresh = pdf_add_new_dict(ctx, d->doc, 2);
            fz_try(ctx) {
                pdf_dict_put(ctx, fresh, PDF_NAME(Type), PDF_NAME(Outlines));
                pdf_dict_put(ctx, catalog, PDF_NAME(Outlines), fresh);
            }
            // The catalog now holds its own reference to the new dictionary, so the local one is
            // dropped on success and on failure alike.
            fz_always(ctx) pdf_drop_obj(ctx, fresh);
            fz_catch(ctx) fz_rethrow(ctx);
            // Reads the entry back so that root is the value now stored in the catalog.
            root = pdf_dict_get(ctx, catalog, PDF_NAME(Outlines));
        }
    });
    return d->wrap(root);
}

// A null handle is reported as invalid without calling into the library.
ASBool PDBookmarks::PDBookmarkIsValid(PDBookmark bookmark) {
    if (!bookmark)
        return false;
    int valid = 0;
    fzCall(hostErrBadObject, [&](fz_context *ctx) { valid = pdf_is_dict(ctx, raw(bookmark)); });
    return valid != 0;
}

// With a null buffer or a size of 0 or less, only the title's byte length is returned. Otherwise
// up to size bytes are copied and their count is returned, with no terminating NUL written.
ASInt32 PDBookmarks::PDBookmarkGetTitle(PDBookmark bookmark, char *buffer, ASInt32 size) {
    size_t n = 0;
    const char *bytes = nullptr;
    fzCall(hostErrBadObject, [&](fz_context *ctx) { bytes = pdf_to_string(ctx, pdf_dict_get(ctx, raw(bookmark), PDF_NAME(Title)), &n); });
    if (buffer && size > 0) {
        size_t copied = n < size_t(size) ? n : size_t(size);
        std::memcpy(buffer, bytes, copied);
        return ASInt32(copied);
    }
    return ASInt32(n);
}

// Takes exactly length bytes, so the title may contain NUL bytes.
void PDBookmarks::PDBookmarkSetTitle(PDBookmark bookmark, const char *bytes, ASInt32 length) {
    if (!bytes || length < 0)
        throw HostError(hostErrBadParameter);
    fzCall(hostErrBadObject, [&](fz_context *ctx) { pdf_dict_put_string(ctx, raw(bookmark), PDF_NAME(Title), bytes, size_t(length)); });
    live(bookmark)->changed = true;
}

// An A entry takes precedence. A bookmark with only a Dest gets a new GoTo action built around
// that Dest; the action is not stored in the bookmark, and the local reference is dropped once it
// is wrapped.
PDAction PDBookmarks::PDBookmarkGetAction(PDBookmark bookmark) {
    HostDocument *d = live(bookmark);
    pdf_obj *action = nullptr, *made = nullptr;
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        action = pdf_dict_get(ctx, raw(bookmark), PDF_NAME(A));
        pdf_obj *dest = pdf_dict_get(ctx, raw(bookmark), PDF_NAME(Dest));
        if (!action && dest) {
            made = pdf_new_dict(ctx, d->doc, 2);
            pdf_dict_put(ctx, made, PDF_NAME(S), PDF_NAME(GoTo));
            pdf_dict_put(ctx, made, PDF_NAME(D), dest);
        }
    });
    if (made) {
        CosObj result = d->wrap(made);
        pdf_drop_obj(HostContext(), made);
        return result;
    }
    return action ? d->wrap(action) : HostNullObject(m_s);
}

void PDBookmarks::PDBookmarkSetAction(PDBookmark bookmark, PDAction action) {
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        // Dest is always removed, so afterwards A is the bookmark's only target; a null or
        // non-dictionary action clears A as well.
        pdf_dict_del(ctx, raw(bookmark), PDF_NAME(Dest));
        if (action && pdf_is_dict(ctx, raw(action)))
            pdf_dict_put(ctx, raw(bookmark), PDF_NAME(A), raw(action));
        else
            pdf_dict_del(ctx, raw(bookmark), PDF_NAME(A));
    });
    live(bookmark)->changed = true;
}

// A bookmark has children when its First entry is a dictionary.
ASBool PDBookmarks::PDBookmarkHasChildren(PDBookmark bookmark) {
    int has = 0;
    fzCall(hostErrBadObject, [&](fz_context *ctx) { has = pdf_is_dict(ctx, pdf_dict_get(ctx, raw(bookmark), PDF_NAME(First))); });
    return has != 0;
}

PDBookmark PDBookmarks::PDBookmarkGetFirstChild(PDBookmark bookmark) { return entry(bookmark, PDF_NAME(First)); }
PDBookmark PDBookmarks::PDBookmarkGetNext(PDBookmark bookmark) { return entry(bookmark, PDF_NAME(Next)); }
PDBookmark PDBookmarks::PDBookmarkGetParent(PDBookmark bookmark) { return entry(bookmark, PDF_NAME(Parent)); }

// Appends a new child after the parent's current Last, or makes it First when the parent has no
// children, then recounts from the parent up to the root.
PDBookmark PDBookmarks::PDBookmarkAddNewChild(PDBookmark parent, const char *title, ASInt32 length) {
    if (!title || length < 0)
        throw HostError(hostErrBadParameter);
    HostDocument *d = live(parent);
    pdf_obj *child = nullptr;
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        pdf_obj *p = raw(parent);
        // The child's Parent entry and the parent's First/Last entries must refer to one shared
        // object, so a direct parent is rejected.
        if (!pdf_is_indirect(ctx, p))
            fz_throw(ctx, FZ_ERROR_GENERIC, "a bookmark's parent is an indirect object");
        child = pdf_add_new_dict(ctx, d->doc, 4);
        pdf_dict_put_string(ctx, child, PDF_NAME(Title), title, size_t(length));
        pdf_dict_put(ctx, child, PDF_NAME(Parent), p);
        pdf_obj *last = pdf_dict_get(ctx, p, PDF_NAME(Last));
        // A Last entry that is not a dictionary is treated as no children.
        if (pdf_is_dict(ctx, last)) {
            pdf_dict_put(ctx, child, PDF_NAME(Prev), last);
            pdf_dict_put(ctx, last, PDF_NAME(Next), child);
        } else {
            pdf_dict_put(ctx, p, PDF_NAME(First), child);
        }
        pdf_dict_put(ctx, p, PDF_NAME(Last), child);
        recount(ctx, p);
    });
    CosObj result = d->wrap(child);
    // The wrapped handle is what the caller keeps; the reference from creating the object is
    // dropped here.
    pdf_drop_obj(HostContext(), child);
    d->changed = true;
    return result;
}

// Unlinks the bookmark from its siblings and its parent and recounts upward. The bookmark keeps
// its own children and is not deleted from the file.
void PDBookmarks::PDBookmarkDestroy(PDBookmark bookmark) {
    HostDocument *d = live(bookmark);
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        pdf_obj *b = raw(bookmark);
        pdf_obj *parent = pdf_dict_get(ctx, b, PDF_NAME(Parent));
        // The root has no Parent and cannot be destroyed.
        if (!parent)
            fz_throw(ctx, FZ_ERROR_GENERIC, "the root is not destroyed");
        // The neighbours and the parent are held by reference while the dictionaries that point to
        // them are rewritten, and they are released in fz_always on every path.
        pdf_obj *prev = pdf_keep_obj(ctx, pdf_dict_get(ctx, b, PDF_NAME(Prev)));
        pdf_obj *next = pdf_keep_obj(ctx, pdf_dict_get(ctx, b, PDF_NAME(Next)));
        parent = pdf_keep_obj(ctx, parent);
        fz_try(ctx) {
            if (prev)
                pdf_dict_put(ctx, prev, PDF_NAME(Next), next);
            else
                pdf_dict_put(ctx, parent, PDF_NAME(First), next);
            if (next)
                pdf_dict_put(ctx, next, PDF_NAME(Prev), prev);
            else
                pdf_dict_put(ctx, parent, PDF_NAME(Last), prev);
            // When a neighbour is missing, the key that would hold it is deleted outright.
            // Destroying an only child therefore removes the parent's First and Last entries.
            if (!prev)
                pdf_dict_del(ctx, next ? next : parent, next ? PDF_NAME(Prev) : PDF_NAME(First));
            if (!next)
                pdf_dict_del(ctx, prev ? prev : parent, prev ? PDF_NAME(Next) : PDF_NAME(Last));
            // The bookmark's own links are cleared so that it no longer points into the tree.
            pdf_dict_del(ctx, b, PDF_NAME(Parent));
            pdf_dict_del(ctx, b, PDF_NAME(Prev));
            pdf_dict_del(ctx, b, PDF_NAME(Next));
            recount(ctx, parent);
        }
        fz_always(ctx) {
            pdf_drop_obj(ctx, prev);
            pdf_drop_obj(ctx, next);
            pdf_drop_obj(ctx, parent);
        }
        fz_catch(ctx) fz_rethrow(ctx);
    });
    d->changed = true;
}

// The root always reports open.
ASBool PDBookmarks::PDBookmarkIsOpen(PDBookmark bookmark) {
    int open = 0;
    fzCall(hostErrBadObject, [&](fz_context *ctx) { open = isOpen(ctx, raw(bookmark)); });
    return open != 0;
}

void PDBookmarks::PDBookmarkSetOpen(PDBookmark bookmark, ASBool open) {
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        // The item gets the requested sign first. Its ancestors are then recounted, because their
        // totals include this item's descendants only while it is open.
        setCount(ctx, raw(bookmark), open);
        recount(ctx, pdf_dict_get(ctx, raw(bookmark), PDF_NAME(Parent)));
    });
    live(bookmark)->changed = true;
}

// A missing F entry reads as 0.
ASInt32 PDBookmarks::PDBookmarkGetFlags(PDBookmark bookmark) {
    int flags = 0;
    fzCall(hostErrBadObject, [&](fz_context *ctx) { flags = pdf_dict_get_int(ctx, raw(bookmark), PDF_NAME(F)); });
    return flags;
}

// A value of 0 removes F instead of storing it.
void PDBookmarks::PDBookmarkSetFlags(PDBookmark bookmark, ASInt32 flags) {
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        if (flags)
            pdf_dict_put_int(ctx, raw(bookmark), PDF_NAME(F), flags);
        else
            pdf_dict_del(ctx, raw(bookmark), PDF_NAME(F));
    });
    live(bookmark)->changed = true;
}

// Only a C array of exactly three numbers counts as a colour; the three components are converted
// to fixed point, and space is set to 1.
ASBool PDBookmarks::PDBookmarkGetColor(PDBookmark bookmark, PDColorValueRec *color) {
    int has = 0;
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        pdf_obj *c = pdf_dict_get(ctx, raw(bookmark), PDF_NAME(C));
        has = pdf_array_len(ctx, c) == 3;
        if (has && color) {
            color->space = 1;
            for (int i = 0; i < 3; ++i)
                color->value[i] = FloatToFixed(pdf_array_get_real(ctx, c, i));
        }
    });
    return has != 0;
}

void PDBookmarks::PDBookmarkSetColor(PDBookmark bookmark, const PDColorValueRec *color) {
    if (!color)
        throw HostError(hostErrBadParameter);
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        // Replaces any existing C entry with a new three-element array.
        pdf_obj *c = pdf_dict_put_array(ctx, raw(bookmark), PDF_NAME(C), 3);
        for (int i = 0; i < 3; ++i)
            pdf_array_push_real(ctx, c, FixedToDouble(color->value[i]));
    });
    live(bookmark)->changed = true;
}

// Works like PDBookmarkSetAction but on a link annotation, and marks the document of the
// annotation's page changed.
void PDBookmarks::PDLinkAnnotSetAction(PDAnnot annot, PDAction action) {
    if (!annot || !PDAnnotIsValid(annot))
        throw HostError(hostErrBadObject, "not a valid annotation");
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        pdf_dict_del(ctx, annot->obj, PDF_NAME(Dest));
        if (action && pdf_is_dict(ctx, raw(action)))
            pdf_dict_put(ctx, annot->obj, PDF_NAME(A), raw(action));
        else
            pdf_dict_del(ctx, annot->obj, PDF_NAME(A));
    });
    annot->page->document->changed = true;
}
