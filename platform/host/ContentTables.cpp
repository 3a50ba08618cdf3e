// The PagePDEContent and PDFEditRead tables: page content as elements.
#include <cstring>

#include "platform/host/ContentWriting.h"

namespace {

// Returns the element cast to T only when both the dynamic type matches and the element's type tag
// equals the expected constant; otherwise it raises hostErrBadParameter. A null element fails the
// cast, so null is refused too, and a HostPDEForm whose tag is not kPDEForm is refused as well.
template <class T> T *as(HostPDEObject *element, int type) {
    auto *t = dynamic_cast<T *>(element);
    if (!t || element->type != type)
        throw HostError(hostErrBadParameter, "not an element of that type");
    return t;
}

class PagePDEContent : public TableBase<PagePDEContentTable> {
public:
    using TableBase::TableBase;
    // The page's content is read into elements only on the first acquire, from its Contents and
    // resources. Later acquires hand back the same object and only add a user, and the page keeps
    // ownership of what is returned.
    PDEContent PDPageAcquirePDEContent(PDPage page, ExtensionID) override {
        HostPage *p = check(m_s.pages, page);
        if (!p->content) {
            pdf_obj *contents = nullptr, *resources = nullptr;
            fzCall(hostErrBadObject, [&](fz_context *ctx) {
                contents = pdf_dict_get(ctx, p->page->obj, PDF_NAME(Contents));
                resources = pdf_page_resources(ctx, p->page);
            });
            p->content = ReadContent(*p->document, contents, resources);
        }
        ++p->contentUsers;
        return p->content.get();
    }
    // Each release undoes one acquire. At zero users the content is dropped, together with any
    // before or after elements that PDPageSetPDEContent has not yet written, and the next acquire
    // reads the page again. Extra releases find the count at zero and do nothing.
    void PDPageReleasePDEContent(PDPage page, ExtensionID) override {
        HostPage *p = check(m_s.pages, page);
        if (p->contentUsers > 0 && --p->contentUsers == 0)
            p->content.reset();
    }
};

class PDFEditRead : public TableBase<PDFEditReadTable>, public PDEWriting {
public:
    PDFEditRead(HostApplication::State &s, std::string name) : TableBase(s, std::move(name)), PDEWriting(s) {}
    ASInt32 PDEContentGetNumElems(PDEContent content) override { return ASInt32(live(content).elements.size()); }
    PDEElement PDEContentGetElem(PDEContent content, ASInt32 index) override {
        auto &elements = live(content).elements;
        if (index < 0 || size_t(index) >= elements.size())
            throw HostError(hostErrBadParameter, "no such element");
        return elements[size_t(index)].get();
    }
    ASInt32 PDEObjectGetType(PDEElement element) override {
        if (!element)
            throw HostError(hostErrBadParameter);
        return element->type;
    }
    void PDEFormGetMatrix(PDEForm form, ASFixedMatrix *matrix) override {
        if (!matrix)
            throw HostError(hostErrBadParameter);
        *matrix = as<HostPDEForm>(form, kPDEForm)->matrix;
    }
    PDEContent PDEFormGetContent(PDEForm form) override { return &as<HostPDEForm>(form, kPDEForm)->getContent(); }
    CosObj PDEFormGetCosObj(PDEForm form) override {
        auto *f = as<HostPDEForm>(form, kPDEForm);
        return f->doc->wrap(f->xobject);
    }
    // The owner is the open document whose library document the stream is bound to, and the object
    // must really be a stream. The new form is recorded in createdForms, so PDERelease can delete
    // it later.
    PDEForm PDEFormCreateFromCosObj(CosObj stream, CosObj resources, const ASFixedMatrix *matrix) override {
        if (!stream || !matrix)
            throw HostError(hostErrBadParameter);
        HostDocument *owner = nullptr;
        pdf_document *pd = pdf_get_bound_document(HostContext(), stream->obj);
        for (HostDocument *d : m_s.documents)
            if (d->doc == pd)
                owner = d;
        int isStream = 0;
        fzCall(hostErrBadObject, [&](fz_context *ctx) { isStream = pdf_is_stream(ctx, stream->obj); });
        if (!owner || !isStream)
            throw HostError(hostErrBadObject, "not a stream of an open document");
        auto form = MakeForm(*owner, stream->obj, resources ? resources->obj : nullptr, *matrix);
        m_s.createdForms.insert(form.get());
        return form.release();
    }
    PDEContent PDEContainerGetContent(PDEContainer container) override {
        return &as<HostPDEContainer>(container, kPDEContainer)->content;
    }
    ASInt32 PDETextGetNumRuns(PDEText text) override { return ASInt32(as<HostPDEText>(text, kPDEText)->runs.size()); }
    // Copies at most size bytes of the run's raw font codes, with no terminator, and returns the
    // count. For example, a 10-byte run with size 4 copies 4 bytes and returns 4.
    ASInt32 PDETextGetText(PDEText text, ASInt32 run, char *buffer, ASInt32 size) override {
        const auto &r = runOf(text, run);
        if (!buffer || size < 0)
            throw HostError(hostErrBadParameter);
        size_t n = std::min(r.bytes.size(), size_t(size));
        std::memcpy(buffer, r.bytes.data(), n);
        return ASInt32(n);
    }
    PDEFont PDETextGetFont(PDEText text, ASInt32 run) override { return runOf(text, run).font; }
    // The attributes are reset first, so a null font yields defaults rather than an error. The
    // encoding atom is set only when the font names an encoding.
    void PDEFontGetAttrs(PDEFont font, PDEFontAttrs *attrs) override {
        if (!attrs)
            throw HostError(hostErrBadParameter);
        *attrs = PDEFontAttrs{};
        if (!font)
            return;
        attrs->name = m_s.atoms.fromString(font->name.c_str());
        if (!font->encoding.empty())
            attrs->encoding = m_s.atoms.fromString(font->encoding.c_str());
    }
    // The text handle must be live. With a font, the bytes are decoded by its toUnicode, and the
    // result replaces all of the text's units.
    void PDEFontTranslateToText(PDEFont font, const char *bytes, ASInt32 length, ASText text) override {
        if (!bytes || length < 0)
            throw HostError(hostErrBadParameter);
        std::string run(bytes, size_t(length));
        check(m_s.texts, text)->units = font ? font->toUnicode(run) : std::u16string(run.begin(), run.end());
    }
    // Deletes only objects this host created and still tracks: forms made from a Cos object, and
    // created text or container elements. Page-owned elements and ones already released are
    // ignored, so a second release does nothing.
    void PDERelease(PDEElement element) override {
        if (element && (m_s.createdForms.erase(element) || m_s.createdElements.erase(element)))
            delete element;
    }

private:
    static HostPDEContent &live(PDEContent content) {
        if (!content)
            throw HostError(hostErrBadParameter, "no content");
        return *content;
    }
    // Checks both the element and the run index, then returns a reference into the runs vector.
    // That reference stays valid only while the element lives and its runs are unchanged.
    static const HostPDEText::Run &runOf(PDEText text, ASInt32 run) {
        auto *t = as<HostPDEText>(text, kPDEText);
        if (run < 0 || size_t(run) >= t->runs.size())
            throw HostError(hostErrBadParameter, "no such run");
        return t->runs[size_t(run)];
    }
};

} // namespace

std::unique_ptr<HostTable> MakePagePDEContentTable(HostApplication::State &s) {
    return std::make_unique<PagePDEContent>(s, "PagePDEContent");
}
std::unique_ptr<HostTable> MakePDFEditReadTable(HostApplication::State &s) {
    return std::make_unique<PDFEditRead>(s, "PDFEditRead");
}
