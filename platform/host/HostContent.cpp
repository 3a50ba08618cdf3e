/*
 * Reads a content stream into the element tree by running the library's content processor with
 * callbacks that feed a Builder. ReadContent makes the processor, points its callbacks at the
 * builder and runs the stream. The builder keeps a stack of content lists so that marked-content
 * sections nest, a stack of current fonts that follows q and Q, and the text element that shown
 * strings go into. Fonts are owned by the root content and text runs point at them, so a run stays
 * usable as long as the root does. Forms are recorded with kept references, and their content is
 * read only when it is first asked for.
 */
#include "platform/host/HostContent.h"

#include <cstring>

namespace {

// Converts the library's float matrix field by field; a..f keep their order, so e and f, the
// translation, come last.
ASFixedMatrix toFixed(fz_matrix m) {
    return ASFixedMatrix{FloatToFixed(m.a), FloatToFixed(m.b), FloatToFixed(m.c),
                         FloatToFixed(m.d), FloatToFixed(m.e), FloatToFixed(m.f)};
}

// The builder the content processor fills. The processor's callbacks run inside the library
// and may be unwound by it: they call the library only before they touch this object.
class Builder {
public:
    // Both stacks start with one entry, the root content and no font. restore and endContainer
    // never pop below it, so an unbalanced Q or EMC in a stream leaves the root in place.
    Builder(HostDocument &doc, pdf_obj *resources, HostPDEContent &root) : m_doc(doc), m_resources(resources) {
        m_stack.push_back(&root);
        m_fontStack.push_back(nullptr);
    }

    // Path, clip, image, shading and marked-point operators all end here; only the type is kept,
    // with no geometry or image data.
    void element(int type) {
        auto e = std::make_unique<HostPDEObject>();
        e->type = type;
        current().elements.push_back(std::move(e));
    }
    // Both ends of a text object forget the current text element, so each BT..ET gets its own; the
    // next shown string makes a new one in whatever content is current.
    void beginText() { m_text = nullptr; }
    void endText() { m_text = nullptr; }
    // A string shown outside BT..ET also starts a text element. Each string becomes one run,
    // tagged with the font current at this q level, which is null if no Tf came before.
    void show(const char *bytes, size_t length) {
        if (!m_text) {
            auto t = std::make_unique<HostPDEText>();
            t->type = kPDEText;
            m_text = t.get();
            current().elements.push_back(std::move(t));
        }
        m_text->runs.push_back({std::string(bytes, length), m_fontStack.back()});
    }
    // The font goes to the root content's list whichever container is open, so runs inside nested
    // containers point at fonts that outlive those containers; the stack entry is only a borrowed
    // pointer.
    void setFont(std::unique_ptr<HostPDEFont> font) {
        m_fontStack.back() = font.get();
        m_stack.front()->fonts.push_back(std::move(font));
    }
    // q copies the current font to a new level and Q drops that level, so a font set inside q..Q
    // is forgotten after Q.
    void save() { m_fontStack.push_back(m_fontStack.back()); }
    void restore() {
        if (m_fontStack.size() > 1)
            m_fontStack.pop_back();
    }
    // Both objects are kept here and dropped by the form's destructor; the form's own content is
    // not read now.
    void form(pdf_obj *xobject, pdf_obj *resources, fz_matrix matrix) {
        auto f = std::make_unique<HostPDEForm>();
        f->type = kPDEForm;
        f->doc = &m_doc;
        f->xobject = pdf_keep_obj(HostContext(), xobject);
        f->resources = pdf_keep_obj(HostContext(), resources);
        f->matrix = toFixed(matrix);
        current().elements.push_back(std::move(f));
    }
    // The container is added to the current list, then its content becomes current, so the
    // elements up to EMC go inside it.
    void beginContainer() {
        auto c = std::make_unique<HostPDEContainer>();
        c->type = kPDEContainer;
        HostPDEContent *inner = &c->content;
        current().elements.push_back(std::move(c));
        m_stack.push_back(inner);
    }
    void endContainer() {
        if (m_stack.size() > 1)
            m_stack.pop_back();
    }
    pdf_obj *resources() const { return m_resources; }

private:
    HostPDEContent &current() { return *m_stack.back(); }
    HostDocument &m_doc;
    pdf_obj *m_resources;
    std::vector<HostPDEContent *> m_stack;
    std::vector<HostPDEFont *> m_fontStack;
    HostPDEText *m_text = nullptr;
};

// super must stay the first member: the library hands callbacks a pdf_processor pointer, and B
// casts it back to the Processor that holds the builder.
struct Processor {
    pdf_processor super;
    Builder *builder;
};

Builder &B(pdf_processor *proc) { return *reinterpret_cast<Processor *>(proc)->builder; }

void paint(fz_context *, pdf_processor *proc) { B(proc).element(kPDEPath); }
void clip(fz_context *, pdf_processor *proc) { B(proc).element(kPDEClip); }

// Every path-painting operator becomes one path element, and W or W* one clip element; operators
// not set here are not recorded.
void installCallbacks(pdf_processor &p) {
    p.op_q = [](fz_context *, pdf_processor *proc) { B(proc).save(); };
    p.op_Q = [](fz_context *, pdf_processor *proc) { B(proc).restore(); };
    for (auto op : {&pdf_processor::op_S, &pdf_processor::op_s, &pdf_processor::op_F, &pdf_processor::op_f,
                    &pdf_processor::op_fstar, &pdf_processor::op_B, &pdf_processor::op_Bstar, &pdf_processor::op_b,
                    &pdf_processor::op_bstar})
        p.*op = paint;
    p.op_W = clip;
    p.op_Wstar = clip;
    p.op_BT = [](fz_context *, pdf_processor *proc) { B(proc).beginText(); };
    p.op_ET = [](fz_context *, pdf_processor *proc) { B(proc).endText(); };
    // The font dictionary is found by name in the Font entry of the builder's resources. An
    // Encoding that is a dictionary gives its BaseEncoding; anything that is not then a name gives
    // an empty encoding. All library calls come before setFont, as the Builder requires.
    p.op_Tf = [](fz_context *ctx, pdf_processor *proc, const char *name, pdf_font_desc *desc, float) {
        pdf_obj *dict = pdf_dict_gets(ctx, pdf_dict_get(ctx, B(proc).resources(), PDF_NAME(Font)), name);
        pdf_obj *enc = pdf_dict_get(ctx, dict, PDF_NAME(Encoding));
        if (pdf_is_dict(ctx, enc))
            enc = pdf_dict_get(ctx, enc, PDF_NAME(BaseEncoding));
        const char *encoding = pdf_is_name(ctx, enc) ? pdf_to_name(ctx, enc) : "";
        const char *base = pdf_to_name(ctx, pdf_dict_get(ctx, dict, PDF_NAME(BaseFont)));
        // The kept description is released by ~HostPDEFont.
        pdf_font_desc *kept = desc ? pdf_keep_font(ctx, desc) : nullptr;
        auto font = std::make_unique<HostPDEFont>();
        font->name = base;
        font->encoding = encoding;
        font->desc = kept;
        B(proc).setFont(std::move(font));
    };
    p.op_Tj = [](fz_context *, pdf_processor *proc, char *str, size_t len) { B(proc).show(str, len); };
    p.op_squote = [](fz_context *, pdf_processor *proc, char *str, size_t len) { B(proc).show(str, len); };
    p.op_dquote = [](fz_context *, pdf_processor *proc, float, float, char *str, size_t len) { B(proc).show(str, len); };
    // Only the strings of a TJ array become runs, one run per string; the numbers between them,
    // which move the text, are skipped.
    p.op_TJ = [](fz_context *ctx, pdf_processor *proc, pdf_obj *array) {
        int n = pdf_array_len(ctx, array);
        for (int i = 0; i < n; ++i) {
            pdf_obj *item = pdf_array_get(ctx, array, i);
            if (pdf_is_string(ctx, item)) {
                const char *bytes = pdf_to_str_buf(ctx, item);
                size_t len = pdf_to_str_len(ctx, item);
                B(proc).show(bytes, len);
            }
        }
    };
    p.op_Do_image = [](fz_context *, pdf_processor *proc, const char *, fz_image *) { B(proc).element(kPDEImage); };
    p.op_BI = [](fz_context *, pdf_processor *proc, fz_image *, const char *) { B(proc).element(kPDEImage); };
    p.op_sh = [](fz_context *, pdf_processor *proc, const char *, fz_shade *) { B(proc).element(kPDEShading); };
    // A form without its own Resources uses the resources of the content that draws it.
    p.op_Do_form = [](fz_context *ctx, pdf_processor *proc, const char *, pdf_obj *form, pdf_obj *pageResources) {
        pdf_obj *res = pdf_dict_get(ctx, form, PDF_NAME(Resources));
        fz_matrix m = pdf_dict_get_matrix(ctx, form, PDF_NAME(Matrix));
        B(proc).form(form, res ? res : pageResources, m);
    };
    p.op_MP = [](fz_context *, pdf_processor *proc, const char *) { B(proc).element(kPDEPlace); };
    p.op_DP = [](fz_context *, pdf_processor *proc, const char *, pdf_obj *, pdf_obj *) { B(proc).element(kPDEPlace); };
    // BMC and BDC both open a container, with the tag and properties discarded; EMC closes the
    // innermost one.
    p.op_BMC = [](fz_context *, pdf_processor *proc, const char *) { B(proc).beginContainer(); };
    p.op_BDC = [](fz_context *, pdf_processor *proc, const char *, pdf_obj *, pdf_obj *) { B(proc).beginContainer(); };
    p.op_EMC = [](fz_context *, pdf_processor *proc) { B(proc).endContainer(); };
}

} // namespace

// Releases the font description kept by the Tf callback.
HostPDEFont::~HostPDEFont() {
    if (desc)
        pdf_drop_font(HostContext(), desc);
}

// Each byte is one code: it goes through the font's CMap when there is one, then through
// cid_to_ucs when the result is in range. With no description, an out-of-range code or a 0 in the
// table, the byte itself is used, so the byte 0x41 with no description gives u'A'.
std::u16string HostPDEFont::toUnicode(const std::string &bytes) const {
    std::u16string out;
    for (unsigned char b : bytes) {
        int cid = b;
        if (desc && desc->encoding)
            cid = pdf_lookup_cmap(desc->encoding, b);
        char16_t u = desc && cid >= 0 && size_t(cid) < desc->cid_to_ucs_len ? desc->cid_to_ucs[cid] : char16_t(b);
        out += u ? u : char16_t(b);
    }
    return out;
}

HostPDEForm::~HostPDEForm() {
    pdf_drop_obj(HostContext(), xobject);
    pdf_drop_obj(HostContext(), resources);
}

// The content is read on the first call and cached, so later calls return the same object and
// pointers into it stay valid while the form lives.
HostPDEContent &HostPDEForm::getContent() {
    if (!content)
        content = ReadContent(*doc, xobject, resources);
    return *content;
}

// The builder lives outside the library's error frame, so an unwound callback leaves it and the
// elements already added intact. pdf_close_processor ends the run, and the processor is dropped
// whether or not the run succeeded.
std::unique_ptr<HostPDEContent> ReadContent(HostDocument &doc, pdf_obj *stream, pdf_obj *resources) {
    auto content = std::make_unique<HostPDEContent>();
    Builder builder(doc, resources, *content);
    fz_context *ctx = HostContext();
    Processor *proc = nullptr;
    fz_var(proc);
    fz_try(ctx) {
        proc = static_cast<Processor *>(pdf_new_processor(ctx, sizeof(Processor)));
        proc->builder = &builder;
        installCallbacks(proc->super);
        pdf_process_contents(ctx, &proc->super, doc.doc, resources, stream, nullptr);
        pdf_close_processor(ctx, &proc->super);
    }
    fz_always(ctx) { pdf_drop_processor(ctx, &proc->super); }
    fz_catch(ctx) {} // a damaged stream: what was read stands
    return content;
}

// Builds the same element a Do operator would, but with the caller's fixed-point matrix; it keeps
// its own references to the stream and resources.
std::unique_ptr<HostPDEForm> MakeForm(HostDocument &doc, pdf_obj *stream, pdf_obj *resources, const ASFixedMatrix &matrix) {
    auto form = std::make_unique<HostPDEForm>();
    form->type = kPDEForm;
    form->doc = &doc;
    form->xobject = pdf_keep_obj(HostContext(), stream);
    form->resources = pdf_keep_obj(HostContext(), resources);
    form->matrix = matrix;
    return form;
}
