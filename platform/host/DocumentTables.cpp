// The PDModel table: documents, pages, annotations, the word finder, rendering.
#include <cstring>

#include "platform/framework/CodePageConvert.h"
#include "platform/host/HostSecurity.h"
#include "platform/host/TableBase.h"
#include "platform/host/DestinationServices.h"

namespace {

// PDModel answers the PDModel table's calls on top of PDBookmarks, so the same object also carries
// the action, destination and bookmark calls. Each handle a caller passes is looked up through
// check in a registry in m_s (documents, pages, finders, texts, paths) before use. Each object
// this class allocates is registered there and freed only by its matching close, release or
// destroy call.
class PDModel : public PDBookmarks {
public:
    using PDBookmarks::PDBookmarks;

    // Only the state's two file systems are accepted. The path handle is looked up in m_s.paths,
    // its POSIX string is opened, and adopt registers the new document.
    PDDoc PDDocOpen(ASPathName path, ASFileSys fs, void *, ASBool) override {
        if (fs != &m_s.defaultFs && fs != &m_s.unicodeFs)
            throw HostError(hostErrBadParameter, "not a file system");
        return adopt(HostDocument::open(check(m_s.paths, path)->posix));
    }
    PDDoc PDDocCreate() override { return adopt(HostDocument::create()); }
    // Closing is refused while any page of the document is still acquired, since each HostPage
    // points at it. Next the document's word finders are deleted. Only then is the document
    // removed from the registries and freed, taking its loose annotation handles with it.
    void PDDocClose(PDDoc doc) override {
        check(m_s.documents, doc);
        for (HostPage *p : m_s.pages)
            if (p->document == doc)
                throw HostError(hostErrBadParameter, "the document still has acquired pages");
        // erase returns the next iterator, so the loop advances itself only in the else branch.
        for (auto it = m_s.finders.begin(); it != m_s.finders.end();)
            if ((*it)->document() == doc) {
                delete *it;
                it = m_s.finders.erase(it);
            } else {
                ++it;
            }
        m_s.documents.erase(doc);
        m_s.cryptHandlers.erase(doc);
        delete doc;
    }
    ASInt32 PDDocGetNumPages(PDDoc doc) override { return live(doc)->pageCount(); }
    // Each call allocates and registers a fresh HostPage, even for a page already acquired; each
    // one must go back to PDPageRelease, or PDDocClose refuses to close the document.
    PDPage PDDocAcquirePage(PDDoc doc, ASInt32 pageNum) override {
        auto page = new HostPage(live(doc), pageNum);
        m_s.pages.insert(page);
        return page;
    }
    ASInt32 PDDocGetInfo(PDDoc doc, const char *key, char *buffer, ASInt32 size) override {
        return live(doc)->getInfo(key, buffer, size);
    }
    void PDDocSetInfo(PDDoc doc, const char *key, const char *value, ASInt32 length) override {
        live(doc)->setInfo(key, value, length);
    }
    ASInt32 PDDocGetFlags(PDDoc doc) override {
        const HostDocument *d = live(doc);
        return (d->changed ? PDDocNeedsSave : 0) | (d->repaired ? PDDocWasRepaired : 0);
    }
    // MuPDF reports the version times ten, so 17 splits into major 1 and minor 7; either output
    // pointer may be null.
    void PDDocGetVersion(PDDoc doc, ASInt16 *major, ASInt16 *minor) override {
        int v = 0;
        fzCall(hostErrBadObject, [&](fz_context *ctx) { v = pdf_version(ctx, live(doc)->doc); });
        if (major)
            *major = ASInt16(v / 10);
        if (minor)
            *minor = ASInt16(v % 10);
    }
    void PDDocGetLabelForPageNumEx(PDDoc doc, ASInt32 pageNum, ASText label) override {
        check(m_s.texts, label)->units = live(doc)->pageLabel(pageNum);
    }
    ASInt32 PDDocFindPageNumForLabelEx(PDDoc doc, ASText label) override {
        return live(doc)->findPageByLabel(check(m_s.texts, label)->units);
    }
    // The returned file stays owned by the document, so it is valid only until the document is
    // closed.
    ASFile PDDocGetFile(PDDoc doc) override {
        HostDocument *d = live(doc);
        if (!d->file)
            throw HostError(hostErrFileNotFound, "the document has no file yet");
        return d->file.get();
    }
    CosDoc PDDocGetCosDoc(PDDoc doc) override { return live(doc); }
    ASBool PDDocIsEncrypted(PDDoc doc) override {
        int encrypted = 0;
        fzCall(hostErrBadObject, [&](fz_context *ctx) { encrypted = pdf_crypt_version(ctx, live(doc)->doc->crypt) != 0; });
        return encrypted != 0;
    }
    // Page numbers shift after an insertion, so every word finder of the target document is reset
    // through forgetWords.
    void PDDocInsertPages(PDDoc doc, ASInt32 afterPage, PDDoc src, ASInt32 start, ASInt32 count) override {
        live(doc)->insertPages(afterPage, *live(src), start, count);
        forgetWords(doc);
    }
    // afterPage runs from -1 to the last page index, and the new page goes in at afterPage + 1:
    // with 3 pages, -1 puts it first and 2 appends it as index 3.
    PDPage PDDocCreatePage(PDDoc doc, ASInt32 afterPage, ASFixedRect box) override {
        HostDocument *d = live(doc);
        if (afterPage < -1 || afterPage >= d->pageCount())
            throw HostError(hostErrPageRange, "page position outside the document");
        fz_rect media = fz_make_rect(float(FixedToDouble(box.left)), float(FixedToDouble(box.bottom)),
                                     float(FixedToDouble(box.right)), float(FixedToDouble(box.top)));
        fzCall(hostErrBadObject, [&](fz_context *ctx) {
            pdf_obj *resources = pdf_new_dict(ctx, d->doc, 1);
            fz_buffer *contents = fz_new_buffer(ctx, 1);
            pdf_obj *page = nullptr;
            // fz_var keeps page's value readable in fz_always after a jump out of fz_try, so a
            // page that was made but not inserted is still dropped.
            fz_var(page);
            fz_try(ctx) {
                page = pdf_add_page(ctx, d->doc, NormalizeRect(media), 0, resources, contents);
                pdf_insert_page(ctx, d->doc, afterPage + 1, page);
            }
            // These references are dropped whether insertion worked or not, because the page tree
            // keeps its own reference to the page and the new page keeps its own references to the
            // resources and contents.
            fz_always(ctx) {
                pdf_drop_obj(ctx, page);
                pdf_drop_obj(ctx, resources);
                fz_drop_buffer(ctx, contents);
            }
            // Rethrown so that the failure leaves the lambda and reaches fzCall.
            fz_catch(ctx) { fz_rethrow(ctx); }
        });
        d->changed = true;
        forgetWords(doc);
        // The new page comes back acquired and must be released like any other page.
        return PDDocAcquirePage(doc, afterPage + 1);
    }
    void PDDocDeletePages(PDDoc doc, ASInt32 first, ASInt32 last) override {
        live(doc)->deletePages(first, last);
        forgetWords(doc);
    }
    // The file-system argument is ignored; only the path handle's POSIX string is used.
    void PDDocSave(PDDoc doc, ASUns16 flags, ASPathName path, ASFileSys) override {
        live(doc)->save(flags, check(m_s.paths, path)->posix);
    }

    // Null and unregistered handles are ignored, and because the handle is erased before it is
    // deleted, a second release of the same handle does nothing.
    void PDPageRelease(PDPage page) override {
        if (page && m_s.pages.erase(page))
            delete page;
    }
    PDDoc PDPageGetDoc(PDPage page) override { return livePage(page)->document; }
    ASInt32 PDPageGetNumber(PDPage page) override { return livePage(page)->number; }
    void PDPageGetMediaBox(PDPage page, ASFixedRect *box) override { *out(box) = ToFixedRect(livePage(page)->mediaBox()); }
    void PDPageGetCropBox(PDPage page, ASFixedRect *box) override { *out(box) = ToFixedRect(livePage(page)->cropBox()); }
    ASInt32 PDPageGetRotate(PDPage page) override { return livePage(page)->rotation(); }
    void PDPageSetRotate(PDPage page, ASInt32 degrees) override { livePage(page)->setRotation(degrees); }
    CosObj PDPageGetCosObj(PDPage page) override {
        HostPage *p = livePage(page);
        return p->document->wrap(p->page->obj);
    }
    ASInt32 PDPageGetNumAnnots(PDPage page) override { return livePage(page)->annotCount(); }
    PDAnnot PDPageGetAnnot(PDPage page, ASInt32 index) override { return livePage(page)->annot(index); }
    void PDPageRemoveAnnot(PDPage page, ASInt32 index) override { livePage(page)->removeAnnot(index); }
    void PDPageDrawContentsToBitmap(PDPage page, const ASFixedMatrix *matrix, HostBitmap *bitmap) override {
        livePage(page)->draw(*out(const_cast<ASFixedMatrix *>(matrix)), *out(bitmap));
    }

    // A missing handle or object gives false instead of raising; annotObj turns false into the
    // raise that the other annotation calls rely on.
    ASBool PDAnnotIsValid(PDAnnot annot) override {
        if (!annot || !annot->obj)
            return false;
        int valid = 0;
        fzCall(hostErrBadObject, [&](fz_context *ctx) { valid = pdf_is_dict(ctx, annot->obj); });
        return valid != 0;
    }
    ASAtom PDAnnotGetSubtype(PDAnnot annot) override {
        const char *name = "";
        fzCall(hostErrBadObject, [&](fz_context *ctx) { name = pdf_to_name(ctx, pdf_dict_get(ctx, annotObj(annot), PDF_NAME(Subtype))); });
        return m_s.atoms.fromString(name);
    }
    void PDAnnotGetRect(PDAnnot annot, ASFixedRect *rect) override {
        fz_rect r = fz_empty_rect;
        fzCall(hostErrBadObject, [&](fz_context *ctx) { r = pdf_dict_get_rect(ctx, annotObj(annot), PDF_NAME(Rect)); });
        *out(rect) = ToFixedRect(NormalizeRect(r));
    }
    CosObj PDAnnotGetCosObj(PDAnnot annot) override {
        pdf_obj *obj = annotObj(annot); // raises for a handle that names nothing
        return annot->document->wrap(obj);
    }
    // Finds the open document that the object is bound to and makes a new annotation handle for
    // it, with no page. Each call appends another handle, even for the same dictionary. All of
    // them stay in the document's looseAnnotations until PDDocClose frees the document. A
    // non-dictionary, or an object bound to no open document, raises.
    PDAnnot PDAnnotFromCosObj(CosObj obj) override {
        if (!obj)
            throw HostError(hostErrBadParameter, "no object");
        pdf_document *bound = nullptr;
        int dict = 0;
        fzCall(hostErrBadObject, [&](fz_context *ctx) {
            bound = pdf_get_bound_document(ctx, obj->obj);
            dict = pdf_is_dict(ctx, obj->obj);
        });
        for (HostDocument *d : m_s.documents)
            if (dict && bound && d->doc == bound) {
                // The handle's dictionary is held by the object handle, which lives with the document.
                d->looseAnnotations.push_back(std::make_unique<HostAnnotation>(d, nullptr, obj->obj));
                return d->looseAnnotations.back().get();
            }
        throw HostError(hostErrBadObject, "not a dictionary of a document");
    }
    void PDPageAddAnnot(PDPage page, ASInt32 addAfter, PDAnnot annot) override {
        livePage(page)->addAnnot(addAfter, *out(annot));
    }

    // The finder is registered so later calls can check it; PDDocClose deletes any finder still
    // open for its document.
    PDWordFinder PDDocCreateWordFinderUCS(PDDoc doc, ASUns32 flags) override {
        auto finder = new HostWordFinder(live(doc), flags);
        m_s.finders.insert(finder);
        return finder;
    }
    void PDWordFinderDestroy(PDWordFinder finder) override {
        if (finder && m_s.finders.erase(finder))
            delete finder;
    }
    // Each word is current only while proc runs, so the word accessors below accept it only inside
    // the callback. If proc returns false, the walk stops and the call returns false; otherwise it
    // returns true after the last word.
    ASBool PDWordFinderEnumWords(PDWordFinder finder, ASInt32 pageNum, PDWordProc proc, void *clientData) override {
        if (!proc)
            throw HostError(hostErrBadParameter);
        const std::vector<HostWord> &words = check(m_s.finders, finder)->words(pageNum);
        for (const HostWord &w : words) {
            m_s.currentWord = const_cast<HostWord *>(&w);
            bool goOn = proc(finder, m_s.currentWord, pageNum, clientData);
            m_s.currentWord = nullptr;
            if (!goOn)
                return false;
        }
        return true;
    }
    // The flags argument is ignored; the word's text units replace the ASText's contents.
    void PDWordGetASText(PDWord word, ASUns32, ASText text) override { check(m_s.texts, text)->units = w(word).text; }
    ASUns32 PDWordGetAttr(PDWord word) override { return w(word).attributes; }
    // A word has one quad when it has text and none when it is empty, so PDWordGetNthQuad accepts
    // only n == 0.
    ASInt32 PDWordGetNumQuads(PDWord word) override { return w(word).text.empty() ? 0 : 1; }
    void PDWordGetNthQuad(PDWord word, ASInt32 n, ASFixedQuad *quad) override {
        if (n != 0 || !quad)
            throw HostError(hostErrBadParameter, "no such quad");
        *quad = w(word).quad;
    }
    ASInt32 PDWordGetLength(PDWord word) override { return ASInt32(w(word).text.size()); }
    void PDWordGetCharQuad(PDWord word, ASInt32 index, ASFixedQuad *quad) override {
        const HostWord &hw = w(word);
        if (index < 0 || size_t(index) >= hw.charQuads.size() || !quad)
            throw HostError(hostErrBadParameter, "no such character");
        *quad = hw.charQuads[size_t(index)];
    }
    ASUns16 PDWordGetCharType(PDWord word, ASInt32 index) override {
        const HostWord &hw = w(word);
        if (index < 0 || size_t(index) >= hw.charTypes.size())
            throw HostError(hostErrBadParameter, "no such character");
        return hw.charTypes[size_t(index)];
    }
    const char *PDWordGetFontName(PDWord word) override { return w(word).fontName.c_str(); }
    float PDWordGetFontSize(PDWord word) override { return w(word).fontSize; }
    // Counts style runs up to max and writes their start positions only when positions is given,
    // so a null array yields the count alone. With 3 runs and max 2 the result is 2; a max of 0 or
    // less gives 0.
    ASInt32 PDWordGetStyleTransitions(PDWord word, ASInt32 *positions, ASInt32 max) override {
        const HostWord &hw = w(word);
        ASInt32 n = 0;
        for (const HostWord::StyleRun &run : hw.styles) {
            if (n >= max)
                break;
            if (positions)
                positions[n] = run.position;
            ++n;
        }
        return n;
    }
    // A position outside every run gives null here and a size of 0 in the next call, without
    // raising.
    const char *PDWordGetCharFontName(PDWord word, ASInt32 position) override {
        const HostWord::StyleRun *run = w(word).styleAt(position);
        return run ? run->fontName.c_str() : nullptr;
    }
    float PDWordGetCharFontSize(PDWord word, ASInt32 position) override {
        const HostWord::StyleRun *run = w(word).styleAt(position);
        return run ? run->fontSize : 0;
    }

    // A missing A entry comes back as the document's handle for the null object, not as a null
    // pointer.
    PDAction PDLinkAnnotGetAction(PDAnnot annot) override {
        pdf_obj *action = nullptr;
        fzCall(hostErrBadObject, [&](fz_context *ctx) { action = pdf_dict_get(ctx, annotObj(annot), PDF_NAME(A)); });
        return annot->page->document->wrap(action ? action : PDF_NULL);
    }
    // A null handle is invalid without any MuPDF call. Otherwise the object must be a dictionary
    // with an S entry, which is the test PDActionGetSubtype relies on.
    ASBool PDActionIsValid(PDAction action) override {
        int valid = 0;
        if (action)
            fzCall(hostErrBadObject, [&](fz_context *ctx) { valid = pdf_is_dict(ctx, action->obj) && pdf_dict_get(ctx, action->obj, PDF_NAME(S)); });
        return valid != 0;
    }
    ASAtom PDActionGetSubtype(PDAction action) override {
        if (!PDActionIsValid(action))
            throw HostError(hostErrBadObject, "not a valid action");
        const char *name = "";
        fzCall(hostErrBadObject, [&](fz_context *ctx) { name = pdf_to_name(ctx, pdf_dict_get(ctx, action->obj, PDF_NAME(S))); });
        return m_s.atoms.fromString(name);
    }
    // Starts from MuPDF's own transparency flag for the page. With includeAnnots it also counts an
    // annotation whose CA entry is present and below 1, stopping at the first one found. A page
    // without Annots gives an array length of 0, so nothing is scanned.
    ASBool PDPageHasTransparency(PDPage page, ASBool includeAnnots) override {
        HostPage *p = livePage(page);
        int transparent = p->page->transparency;
        if (!transparent && includeAnnots)
            fzCall(hostErrBadObject, [&](fz_context *ctx) {
                pdf_obj *annots = pdf_dict_get(ctx, p->page->obj, PDF_NAME(Annots));
                for (int i = 0, n = pdf_array_len(ctx, annots); i < n && !transparent; ++i) {
                    pdf_obj *a = pdf_array_get(ctx, annots, i);
                    transparent = pdf_dict_get(ctx, a, PDF_NAME(CA)) && pdf_to_real(ctx, pdf_dict_get(ctx, a, PDF_NAME(CA))) < 1;
                }
            });
        return transparent != 0;
    }

    // Widens the host bytes with the framework converter, then encodes them as PDF text in the
    // form that unicode chooses. At most outSize bytes are copied and their count is returned; no
    // terminator is written.
    ASInt32 PDXlateToPDFDocEncEx(ASBool unicode, const char *in, ASInt32 inLength, char *outBuf, ASInt32 outSize) override {
        if (!in || inLength < 0 || !outBuf || outSize < 0)
            throw HostError(hostErrBadParameter);
        std::u16string text = framework::BytesToWide(std::string_view(in, size_t(inLength)));
        return copyOut(EncodePdfText(text, unicode), outBuf, outSize);
    }
    // The reverse path: the PDF text is decoded, narrowed to host bytes, then truncated to outSize
    // in the same way.
    ASInt32 PDXlateToHostEx(const char *in, ASInt32 inLength, char *outBuf, ASInt32 outSize) override {
        if (!in || inLength < 0 || !outBuf || outSize < 0)
            throw HostError(hostErrBadParameter);
        return copyOut(framework::WideToBytes(DecodePdfText(in, size_t(inLength))), outBuf, outSize);
    }

    // The record's size field must cover at least the struct known here. The version is packed the
    // way MuPDF reports it, so major 1 and minor 6 become 16.
    void PDDocSaveWithParams(PDDoc doc, PDDocSaveParams params) override {
        if (!params || params->size < sizeof(PDDocSaveParamsRec))
            throw HostError(hostErrBadParameter, "no save parameters");
        live(doc)->save(params->saveFlags, check(m_s.paths, params->newPath)->posix, params->major * 10 + params->minor);
    }
    // Either save flag only marks the document changed; no flag clears the mark, and all other
    // bits are ignored.
    void PDDocSetFlags(PDDoc doc, ASInt32 flags) override {
        if (flags & (PDDocNeedsSave | PDDocRequiresFullSave))
            live(doc)->changed = true;
    }
    // Only the standard handler is accepted. Choosing it records the document in cryptHandlers,
    // which both security-data calls below require.
    void PDDocSetNewCryptHandler(PDDoc doc, ASAtom handler) override {
        HostDocument *d = live(doc);
        if (handler != m_s.atoms.fromString("Standard"))
            throw HostError(hostErrBadParameter, "unknown security handler");
        m_s.cryptHandlers.insert(d);
    }
    // Returns null until a handler has been chosen. The new record is owned by m_s.securityData,
    // which PDDocClose does not touch.
    StdSecurityData PDDocNewSecurityData(PDDoc doc) override {
        if (!m_s.cryptHandlers.count(live(doc)))
            return nullptr;
        m_s.securityData.push_back(std::make_unique<StdSecurityDataRec>());
        return m_s.securityData.back().get();
    }
    // The size must match exactly. The record is copied into the document, so the caller's record
    // is not kept, and the document is marked changed.
    void PDDocSetNewSecurityData(PDDoc doc, StdSecurityData data) override {
        HostDocument *d = live(doc);
        if (!data || !m_s.cryptHandlers.count(d) || data->size != sizeof(StdSecurityDataRec))
            throw HostError(hostErrBadParameter, "no security data for this document");
        d->newSecurity = std::make_unique<StdSecurityDataRec>(*data);
        d->changed = true;
    }

private:
    // The registry keeps a plain pointer while the unique_ptr gives up ownership; PDDocClose
    // deletes the document.
    PDDoc adopt(std::unique_ptr<HostDocument> doc) {
        m_s.documents.insert(doc.get());
        return doc.release();
    }
    HostDocument *live(PDDoc doc) { return check(m_s.documents, doc); }
    HostPage *livePage(PDPage page) { return check(m_s.pages, page); }
    template <class T> static T *out(T *p) {
        if (!p)
            throw HostError(hostErrBadParameter);
        return p;
    }
    pdf_obj *annotObj(PDAnnot annot) {
        if (!PDAnnotIsValid(annot))
            throw HostError(hostErrBadObject, "not a valid annotation");
        return annot->obj;
    }
    // Words are handed out only during their enumeration.
    const HostWord &w(PDWord word) {
        if (!word || word != m_s.currentWord)
            throw HostError(hostErrBadParameter, "not the current word");
        return *word;
    }
    // Each finder of the document is assigned a fresh HostWordFinder in place, so callers' finder
    // handles stay valid while their earlier state is replaced. The replacement is built with
    // flags 0, not with the flags the finder was created with.
    void forgetWords(PDDoc doc) {
        for (auto it = m_s.finders.begin(); it != m_s.finders.end(); ++it)
            if ((*it)->document() == doc)
                **it = HostWordFinder(doc, 0);
    }
    // Truncates to outSize without a terminator; an outSize of 0 copies nothing and returns 0.
    static ASInt32 copyOut(const std::string &bytes, char *outBuf, ASInt32 outSize) {
        size_t n = std::min(bytes.size(), size_t(outSize));
        std::memcpy(outBuf, bytes.data(), n);
        return ASInt32(n);
    }
};

} // namespace

std::unique_ptr<HostTable> MakePDModelTable(HostApplication::State &s) { return std::make_unique<PDModel>(s, "PDModel"); }
