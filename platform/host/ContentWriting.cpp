/*
 * Builds new text and marked-content elements and writes them into pages as extra content streams.
 * Every created font, opacity state, content and element is kept in a set of the shared host
 * state, each call checks its handles against those sets, and release deletes only objects still
 * tracked. Text runs copy the caller's font name, graphics state and text state at the moment they
 * are added, with colours and opacities clamped to 0..1. PDEContentAddElem queues copies in a page
 * content's before or after list. PDPageSetPDEContent then names the fonts and opacity states they
 * need without clashing with the page's resources, writes them as streams around the page's
 * original content wrapped in q ... Q, and empties the lists.
 */
#include "platform/host/ContentWriting.h"

#include <cmath>
#include <cstring>
#include <map>
#include <set>

namespace {

const char *const kStandardFonts[] = {"Times-Roman",      "Times-Bold",          "Times-Italic",     "Times-BoldItalic",
                                      "Helvetica",        "Helvetica-Bold",      "Helvetica-Oblique", "Helvetica-BoldOblique",
                                      "Courier",          "Courier-Bold",        "Courier-Oblique",  "Courier-BoldOblique",
                                      "Symbol",           "ZapfDingbats"};

// Returns the handle unchanged when the set holds it. Null, or any pointer not in the set such as
// one already released, raises hostErrBadParameter.
template <class T> T *live(const std::set<T *> &set, T *handle) {
    if (!handle || !set.count(handle))
        throw HostError(hostErrBadParameter, "not a live host object");
    return handle;
}

// Converts from fixed point and clamps, so 1.5 gives 1 and -0.2 gives 0.
double clamp01(ASFixed v) {
    double d = FixedToDouble(v);
    return d < 0 ? 0 : d > 1 ? 1 : d;
}

// Formats with four decimals, then strips trailing zeros and a bare point: 0.5 becomes "0.5000"
// and then "0.5", and 2 becomes "2". A value such as -0.00001 prints "-0.0000", strips to "-0",
// and the last line returns "0".
std::string number(double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.4f", std::fabs(v) < 1e-9 ? 0.0 : v);
    // Trailing zeros add nothing.
    std::string s(buf);
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s == "-0" ? "0" : s;
}

// Builds a PDF literal string. Parentheses and backslash get a backslash, and bytes outside
// printable ASCII become three-digit octal escapes, so byte 10 is written "\012" and byte 233
// "\351".
std::string pdfString(const std::string &bytes) {
    std::string out = "(";
    for (unsigned char c : bytes) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        if (c < 32 || c > 126) {
            char oct[8];
            std::snprintf(oct, sizeof oct, "\\%03o", c);
            out += oct;
        } else {
            out += char(c);
        }
    }
    return out + ")";
}

// The names a page write gives its fonts and opacity states in the page's resources.
struct ResourceNames {
    std::map<std::string, std::string> fonts;   // base font to resource name
    std::map<std::string, std::string> states;  // "fill/stroke" to resource name
    // Resource name and base font, or resource name and opacity key, to be added to the page's
    // resources.
    std::vector<std::pair<std::string, std::string>> newFonts, newStates;
    // Parallel to newStates: the fill and stroke opacities of the entry with the same index.
    std::vector<std::pair<double, double>> stateValues;
    std::set<std::string> taken; // names the page's resources already use
    // One counter serves both stems, so a suffix is never reused within a write, and names made
    // here cannot clash even though they are not added to taken.
    int next = 0;
    // Appends the next counter value and skips names the page already uses. If TlvF1 is taken, the
    // first font becomes TlvF2.
    std::string fresh(const char *stem) {
        std::string name;
        do
            name = stem + std::to_string(++next);
        while (taken.count(name));
        return name;
    }
    // Each base font gets one resource name per write, and later runs in the same font reuse it.
    std::string font(const std::string &base) {
        auto it = fonts.find(base);
        if (it != fonts.end())
            return it->second;
        std::string name = fresh("TlvF");
        fonts[base] = name;
        newFonts.emplace_back(name, base);
        return name;
    }
    // States are keyed by their formatted values, so 0.5/1 and 0.50001/1 share the key "0.5/1" and
    // one resource. That resource stores the first pair's unrounded values.
    std::string state(double fill, double stroke) {
        std::string key = number(fill) + "/" + number(stroke);
        auto it = states.find(key);
        if (it != states.end())
            return it->second;
        std::string name = fresh("TlvGS");
        states[key] = name;
        newStates.emplace_back(name, key);
        stateValues.emplace_back(fill, stroke);
        return name;
    }
};

// Each run is its own q ... Q block, so its colour, opacity and line settings do not reach the
// next run. The font is set at size 1, so the Tm matrix alone gives the size and position.
// Containers wrap their children, recursively, in BMC ... EMC, and elements read from a page
// raise.
void serialise(const HostPDEObject &element, ResourceNames &names, std::string &out) {
    if (auto *text = dynamic_cast<const HostPDENewText *>(&element)) {
        for (const HostNewTextRun &r : text->runs) {
            out += "q\n";
            if (r.hasExtGState)
                out += "/" + names.state(r.fillOpacity, r.strokeOpacity) + " gs\n";
            if (r.rgb)
                out += number(r.fill[0]) + " " + number(r.fill[1]) + " " + number(r.fill[2]) + " rg " + number(r.stroke[0]) +
                       " " + number(r.stroke[1]) + " " + number(r.stroke[2]) + " RG\n";
            else
                out += number(r.fill[0]) + " g " + number(r.stroke[0]) + " G\n";
            out += number(r.lineWidth) + " w " + number(r.miterLimit) + " M " + number(r.flatness) + " i\n";
            out += "BT\n/" + names.font(r.baseFont) + " 1 Tf\n";
            out += std::to_string(r.renderMode) + " Tr " + number(r.charSpacing) + " Tc " + number(r.wordSpacing) + " Tw " +
                   number(r.horizontalScale) + " Tz " + number(r.textRise) + " Ts\n";
            const fz_matrix &m = r.matrix;
            out += number(m.a) + " " + number(m.b) + " " + number(m.c) + " " + number(m.d) + " " + number(m.e) + " " +
                   number(m.f) + " Tm\n";
            out += pdfString(r.bytes) + " Tj\nET\nQ\n";
        }
    } else if (auto *container = dynamic_cast<const HostPDENewContainer *>(&element)) {
        out += "/" + container->tag + " BMC\n";
        for (const auto &e : container->elements)
            serialise(*e, names, out);
        out += "EMC\n";
    } else {
        throw HostError(hostErrBadParameter, "only new elements can be written");
    }
}

// Text-space bounding box of one run, in page space.
fz_rect runBox(const HostNewTextRun &r) {
    // The width is the sum of the glyph advances at size 1. The box spans descender to ascender
    // over that width and is then mapped through the run's matrix into page space.
    fz_rect box = fz_empty_rect;
    fz_context *ctx = HostContext();
    fz_font *font = nullptr;
    // font is assigned inside fz_try and read in fz_always, so it must be marked to survive the
    // library's longjmp.
    fz_var(font);
    bool failed = false;
    fz_try(ctx) {
        font = fz_new_base14_font(ctx, r.baseFont.c_str());
        float width = 0;
        bool symbolic = r.baseFont == "Symbol" || r.baseFont == "ZapfDingbats";
        for (unsigned char c : r.bytes) {
            // Symbol and ZapfDingbats bytes are used as codes directly, and other fonts map
            // through Windows-1252. This matches the encodings that PDPageSetPDEContent writes.
            int unicode = symbolic ? c : fz_unicode_from_windows_1252[c];
            width += fz_advance_glyph(ctx, font, fz_encode_character(ctx, font, unicode), 0);
        }
        fz_rect local = fz_make_rect(0, fz_font_descender(ctx, font), width, fz_font_ascender(ctx, font));
        box = fz_transform_rect(local, r.matrix);
    }
    fz_always(ctx) { fz_drop_font(ctx, font); }
    fz_catch(ctx) { failed = true; }
    if (failed)
        throw HostError(hostErrGeneral, "the font cannot be measured");
    return box;
}

} // namespace

// Exact, case-sensitive match against the fourteen names.
bool IsStandardFontName(const std::string &name) {
    for (const char *f : kStandardFonts)
        if (name == f)
            return true;
    return false;
}

// Makes a deep copy: text runs are copied by value, and container children are cloned recursively.
// Anything not built by this host raises.
std::unique_ptr<HostPDEObject> CloneNewElement(const HostPDEObject &element) {
    if (auto *text = dynamic_cast<const HostPDENewText *>(&element)) {
        auto copy = std::make_unique<HostPDENewText>();
        copy->type = text->type;
        copy->runs = text->runs;
        return copy;
    }
    if (auto *container = dynamic_cast<const HostPDENewContainer *>(&element)) {
        auto copy = std::make_unique<HostPDENewContainer>();
        copy->type = container->type;
        copy->tag = container->tag;
        for (const auto &e : container->elements)
            copy->elements.push_back(CloneNewElement(*e));
        return copy;
    }
    throw HostError(hostErrBadParameter, "only new elements can be added");
}

// The font type must be exactly "Type1". The font carries only its name and stays tracked until
// PDEFontRelease.
PDEFont PDEWriting::PDEFontCreateStandard(const char *baseFont, const char *fontType) {
    if (!baseFont || !IsStandardFontName(baseFont) || !fontType || std::strcmp(fontType, "Type1") != 0)
        throw HostError(hostErrBadParameter, "not a standard font");
    auto *font = new HostPDEFont();
    font->name = baseFont;
    m_state.createdFonts.insert(font);
    return font;
}

void PDEWriting::PDEFontRelease(PDEFont font) {
    if (font && m_state.createdFonts.erase(font))
        delete font;
}

// The document handle is only checked; the state does not record it.
PDEExtGState PDEWriting::PDEExtGStateCreate(PDDoc doc) {
    live(m_state.documents, doc);
    auto *state = new HostPDEExtGState();
    m_state.createdExtGStates.insert(state);
    return state;
}

void PDEWriting::PDEExtGStateSetOpacityFill(PDEExtGState state, ASFixed opacity) {
    live(m_state.createdExtGStates, state)->fillOpacity = clamp01(opacity);
}

void PDEWriting::PDEExtGStateSetOpacityStroke(PDEExtGState state, ASFixed opacity) {
    live(m_state.createdExtGStates, state)->strokeOpacity = clamp01(opacity);
}

void PDEWriting::PDEExtGStateRelease(PDEExtGState state) {
    if (state && m_state.createdExtGStates.erase(state))
        delete state;
}

PDEText PDEWriting::PDETextCreate() {
    auto *text = new HostPDENewText();
    text->type = kPDEText;
    m_state.createdElements.insert(text);
    return text;
}

// The text must be a tracked new text, and the font one made by PDEFontCreateStandard. All values
// are copied into the run, including the ext state's current opacities, so later changes to the
// inputs do not affect it. A null tstate keeps the run's defaults, and the matrix's h and v become
// the translation e and f.
void PDEWriting::PDETextAdd(PDEText text, const char *bytes, ASInt32 length, PDEFont font, const PDEGraphicState *gstate,
                            const PDETextState *tstate, const ASFixedMatrix *matrix) {
    auto *t = dynamic_cast<HostPDENewText *>(live(m_state.createdElements, text));
    if (!t || !bytes || length < 0 || !gstate || !matrix)
        throw HostError(hostErrBadParameter);
    HostNewTextRun run;
    run.bytes.assign(bytes, size_t(length));
    run.baseFont = live(m_state.createdFonts, font)->name;
    run.rgb = gstate->colorSpace == kPDEDeviceRGB;
    for (int i = 0; i < 3; ++i) {
        run.fill[i] = clamp01(gstate->fillColor[i]);
        run.stroke[i] = clamp01(gstate->strokeColor[i]);
    }
    run.lineWidth = FixedToDouble(gstate->lineWidth);
    run.miterLimit = FixedToDouble(gstate->miterLimit);
    run.flatness = FixedToDouble(gstate->flatness);
    if (gstate->extGState) {
        HostPDEExtGState *g = live(m_state.createdExtGStates, gstate->extGState);
        run.hasExtGState = true;
        run.fillOpacity = g->fillOpacity;
        run.strokeOpacity = g->strokeOpacity;
    }
    if (tstate) {
        run.renderMode = tstate->renderMode;
        run.charSpacing = FixedToDouble(tstate->charSpacing);
        run.wordSpacing = FixedToDouble(tstate->wordSpacing);
        run.horizontalScale = FixedToDouble(tstate->horizontalScale);
        run.textRise = FixedToDouble(tstate->textRise);
    }
    run.matrix = fz_make_matrix(float(FixedToDouble(matrix->a)), float(FixedToDouble(matrix->b)),
                                float(FixedToDouble(matrix->c)), float(FixedToDouble(matrix->d)),
                                float(FixedToDouble(matrix->h)), float(FixedToDouble(matrix->v)));
    t->runs.push_back(run);
}

// Unites the page-space boxes of all runs, and no runs gives a zero rectangle. Top takes the
// larger y, so a run spanning x 10..50 and y 100..112 yields left 10, top 112, right 50, bottom
// 100. Containers raise.
void PDEWriting::PDEElementGetBBox(PDEElement element, ASFixedRect *box) {
    auto *t = dynamic_cast<HostPDENewText *>(live(m_state.createdElements, element));
    if (!t || !box)
        throw HostError(hostErrBadParameter);
    fz_rect all = fz_empty_rect;
    for (const HostNewTextRun &r : t->runs)
        all = fz_union_rect(all, runBox(r));
    if (fz_is_empty_rect(all))
        all = fz_make_rect(0, 0, 0, 0);
    *box = ASFixedRect{FloatToFixed(all.x0), FloatToFixed(all.y1), FloatToFixed(all.x1), FloatToFixed(all.y0)};
}

PDEContent PDEWriting::PDEContentCreate() {
    auto *content = new HostPDEContent();
    m_state.createdContents.insert(content);
    return content;
}

void PDEWriting::PDEContentRelease(PDEContent content) {
    if (content && m_state.createdContents.erase(content))
        delete content;
}

// The element is copied before the content is examined, so a page-owned element raises first.
void PDEWriting::PDEContentAddElem(PDEContent content, ASInt32 index, PDEElement element) {
    if (!content || !element)
        throw HostError(hostErrBadParameter);
    std::unique_ptr<HostPDEObject> copy = CloneNewElement(*element);
    if (m_state.createdContents.count(content)) {
        auto &list = content->elements;
        // In a created content the copy goes after element index, clamped: a negative index
        // inserts at the front, and with 3 elements, index 1 inserts at position 2 and index 7
        // appends.
        size_t at = index < 0 ? 0 : std::min(size_t(index) + 1, list.size());
        list.insert(list.begin() + std::ptrdiff_t(at), std::move(copy));
        return;
    }
    // A page's content: its own elements stay as they are.
    ASInt32 count = ASInt32(content->elements.size());
    // Each before-first addition goes to the front of before, so adding A and then B draws B, then
    // A, then the page. Any index from count - 1 upward appends to after, and for an empty page
    // index 0 also appends.
    if (index == kPDEBeforeFirst)
        content->before.insert(content->before.begin(), std::move(copy));
    else if (index >= count - 1)
        content->after.push_back(std::move(copy));
    else
        throw HostError(hostErrBadParameter, "new elements go before the first or after the last one");
}

// The tag atom must name a non-empty string. Only the content's own elements are cloned, and all
// must be new; its before and after lists are not copied, and later changes to the content do not
// reach the container.
PDEContainer PDEWriting::PDEContainerCreate(ASAtom tag, PDEContent content) {
    const char *name = m_state.atoms.toString(tag);
    if (!name || !*name || !content)
        throw HostError(hostErrBadParameter);
    auto *container = new HostPDENewContainer();
    container->type = kPDEContainer;
    container->tag = name;
    for (const auto &e : content->elements)
        container->elements.push_back(CloneNewElement(*e));
    m_state.createdElements.insert(container);
    return container;
}

// Needs acquired content, and returns without touching the page when nothing is queued. It
// collects the names already used in Font and ExtGState, serialises the queues, adds the new
// resource objects, and replaces Contents.
void PDEWriting::PDPageSetPDEContent(PDPage page, ExtensionID) {
    HostPage *p = live(m_state.pages, page);
    if (!p->content)
        throw HostError(hostErrBadParameter, "the page's content is not acquired");
    HostPDEContent &content = *p->content;
    if (content.before.empty() && content.after.empty())
        return;
    ResourceNames names;
    // Earlier stamps and the page's own resources keep their names.
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        pdf_obj *resources = pdf_dict_get_inheritable(ctx, p->page->obj, PDF_NAME(Resources));
        for (pdf_obj *kind : {PDF_NAME(Font), PDF_NAME(ExtGState)}) {
            pdf_obj *dict = pdf_dict_get(ctx, resources, kind);
            for (int i = 0; i < pdf_dict_len(ctx, dict); ++i)
                names.taken.insert(pdf_to_name(ctx, pdf_dict_get_key(ctx, dict, i)));
        }
    });
    std::string before, after;
    for (const auto &e : content.before)
        serialise(*e, names, before);
    for (const auto &e : content.after)
        serialise(*e, names, after);
    std::string tail = "\nQ\n" + after;
    const std::string opening = "q\n";
    pdf_document *doc = p->document->doc;
    fzCall(hostErrBadObject, [&](fz_context *ctx) {
        pdf_obj *pageObj = p->page->obj;
        // A missing Resources dictionary is created on the page itself. An inherited one is
        // changed in place, so every page sharing it gains the new names.
        pdf_obj *resources = pdf_dict_get_inheritable(ctx, pageObj, PDF_NAME(Resources));
        if (!pdf_is_dict(ctx, resources))
            resources = pdf_dict_put_dict(ctx, pageObj, PDF_NAME(Resources), 4);
        pdf_obj *fonts = pdf_dict_get(ctx, resources, PDF_NAME(Font));
        if (!pdf_is_dict(ctx, fonts))
            fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 2);
        for (const auto &f : names.newFonts) {
            pdf_obj *font = pdf_add_new_dict(ctx, doc, 4);
            pdf_dict_put(ctx, font, PDF_NAME(Type), PDF_NAME(Font));
            pdf_dict_put(ctx, font, PDF_NAME(Subtype), PDF_NAME(Type1));
            pdf_dict_put_name(ctx, font, PDF_NAME(BaseFont), f.second.c_str());
            // Symbol and ZapfDingbats keep their built-in encoding, and the other fonts use
            // WinAnsi, matching how runBox measures them.
            if (f.second != "Symbol" && f.second != "ZapfDingbats")
                pdf_dict_put(ctx, font, PDF_NAME(Encoding), PDF_NAME(WinAnsiEncoding));
            pdf_dict_puts_drop(ctx, fonts, f.first.c_str(), font);
        }
        if (!names.newStates.empty()) {
            pdf_obj *states = pdf_dict_get(ctx, resources, PDF_NAME(ExtGState));
            if (!pdf_is_dict(ctx, states))
                states = pdf_dict_put_dict(ctx, resources, PDF_NAME(ExtGState), 2);
            // Index i pairs the name in newStates with its values in stateValues: ca takes the
            // fill opacity and CA the stroke opacity.
            for (size_t i = 0; i < names.newStates.size(); ++i) {
                pdf_obj *gs = pdf_add_new_dict(ctx, doc, 3);
                pdf_dict_put(ctx, gs, PDF_NAME(Type), PDF_NAME(ExtGState));
                pdf_dict_put_real(ctx, gs, PDF_NAME(ca), names.stateValues[i].first);
                pdf_dict_put_real(ctx, gs, PDF_NAME(CA), names.stateValues[i].second);
                pdf_dict_puts_drop(ctx, states, names.newStates[i].first.c_str(), gs);
            }
        }
        // The page's own content runs inside q ... Q, so what it leaves of the graphics state
        // does not reach the elements drawn after it.
        pdf_obj *old = pdf_dict_get(ctx, pageObj, PDF_NAME(Contents));
        // The new Contents array holds the optional before stream, a q stream, the page's original
        // streams by reference, and a stream that starts with a newline, so Q is never joined to
        // the last token of the page's final stream. fz_always drops this function's reference to
        // the array, and to any buffer left by a failed addStream; the page keeps its own
        // reference.
        pdf_obj *list = pdf_new_array(ctx, doc, 4);
        fz_buffer *buf = nullptr;
        fz_var(buf);
        fz_try(ctx) {
            auto addStream = [&](const std::string &text) {
                buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char *>(text.data()), text.size());
                pdf_array_push_drop(ctx, list, pdf_add_stream(ctx, doc, buf, nullptr, 0));
                fz_drop_buffer(ctx, buf);
                buf = nullptr;
            };
            if (!before.empty())
                addStream(before);
            addStream(opening);
            // Contents may be one stream or an array, and both end up inside q ... Q. A page
            // without Contents gets only the new streams.
            if (pdf_is_array(ctx, old))
                for (int i = 0; i < pdf_array_len(ctx, old); ++i)
                    pdf_array_push(ctx, list, pdf_array_get(ctx, old, i));
            else if (old)
                pdf_array_push(ctx, list, old);
            addStream(tail);
            pdf_dict_put(ctx, pageObj, PDF_NAME(Contents), list);
        }
        fz_always(ctx) {
            fz_drop_buffer(ctx, buf);
            pdf_drop_obj(ctx, list);
        }
        fz_catch(ctx) { fz_rethrow(ctx); }
    });
    // These lines run only after the write succeeds, so a failure keeps the queued elements, and a
    // successful write cannot be added twice.
    content.before.clear();
    content.after.clear();
    p->document->changed = true;
}

// Requires a live page, and only marks its document changed.
void PDEWriting::PDPageNotifyContentsDidChange(PDPage page) {
    HostPage *p = live(m_state.pages, page);
    // The library keeps what it parsed of the page; it reads the new content when drawing next.
    p->document->changed = true;
}
