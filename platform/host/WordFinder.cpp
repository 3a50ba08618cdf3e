#include "platform/host/WordFinder.h"

#include <cstring>

namespace {

// The letters a ligature glyph stands for.
const char *ligatureLetters(int c) {
    switch (c) {
    case 0xFB00: return "ff";
    case 0xFB01: return "fi";
    case 0xFB02: return "fl";
    case 0xFB03: return "ffi";
    case 0xFB04: return "ffl";
    case 0xFB05:
    case 0xFB06: return "st";
    default: return nullptr;
    }
}

bool isSpace(int c) { return c == ' ' || c == '\t' || c == 0xA0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200B); }
bool isHyphen(int c) { return c == '-' || c == 0xAD || c == 0x2010; }
bool isLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c != 0xD7 && c != 0xF7 && !isSpace(c)); }

fz_point lerp(fz_point a, fz_point b, float t) { return fz_make_point(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t); }

// The name without a subset tag ("ABCDEF+Helvetica" gives "Helvetica").
std::string plainFontName(const char *name) {
    if (!name)
        return std::string();
    if (std::strlen(name) > 7 && name[6] == '+') {
        bool tag = true;
        for (int i = 0; i < 6; ++i)
            tag = tag && name[i] >= 'A' && name[i] <= 'Z';
        if (tag)
            return name + 7;
    }
    return name;
}

void appendUnit(HostWord &w, int c, fz_quad q, ASUns16 type) {
    auto push = [&](char16_t u) {
        w.text += u;
        w.charQuads.push_back(ToFixedQuad(q));
        w.charTypes.push_back(type);
    };
    if (c >= 0x10000) {
        c -= 0x10000;
        push(char16_t(0xD800 + (c >> 10)));
        push(char16_t(0xDC00 + (c & 0x3FF)));
    } else {
        push(char16_t(c));
    }
}

class PageWords {
public:
    PageWords(fz_matrix toPdf, std::vector<HostWord> &out) : m_toPdf(toPdf), m_out(out) {}

    void line(fz_stext_line *ln, fz_stext_line *next) {
        for (fz_stext_char *ch = ln->first_char; ch; ch = ch->next) {
            if (isSpace(ch->c)) {
                finish(WXE_ADJACENT_TO_SPACE);
                continue;
            }
            // Words set apart by positioning rather than by a space glyph: a gap wider than
            // a sixth of an em along the line breaks the word as a space would. The width
            // fonts give a ligature glyph often falls short of its advance, so after one the
            // gap must be half an em.
            float gap = kSpaceGap;
            if (m_open && ligatureLetters(m_last->c))
                gap = kLigatureGap;
            if (m_open && gapAfter(m_last, ch, ln->dir) > gap * ch->size)
                finish(WXE_ADJACENT_TO_SPACE);
            add(ch);
        }
        if (m_open) {
            markSoftHyphen(next);
            finish(0);
        }
        if (!m_out.empty() && m_lineStart < m_out.size())
            m_out.back().attributes |= WXE_LAST_WORD_ON_LINE;
        m_lineStart = m_out.size();
    }

private:
    static constexpr float kSpaceGap = 0.15f;
    static constexpr float kLigatureGap = 0.5f;

    static float gapAfter(const fz_stext_char *prev, const fz_stext_char *ch, fz_point dir) {
        return (ch->quad.ll.x - prev->quad.lr.x) * dir.x + (ch->quad.ll.y - prev->quad.lr.y) * dir.y;
    }

    void add(fz_stext_char *ch) {
        if (!m_open) {
            m_out.emplace_back();
            m_open = true;
            m_first = ch;
            m_out.back().fontName = plainFontName(fz_font_name(HostContext(), ch->font));
            m_out.back().fontSize = ch->size;
        }
        HostWord &w = m_out.back();
        std::string font = plainFontName(fz_font_name(HostContext(), ch->font));
        if (w.styles.empty() || w.styles.back().fontName != font || w.styles.back().fontSize != ch->size)
            w.styles.push_back({int(w.text.size()), font, ch->size});
        fz_quad q = fz_transform_quad(ch->quad, m_toPdf);
        if (const char *letters = ligatureLetters(ch->c)) {
            // One glyph, several letters: each letter gets its share of the glyph's width.
            int n = int(std::strlen(letters));
            for (int i = 0; i < n; ++i) {
                float t0 = float(i) / float(n), t1 = float(i + 1) / float(n);
                fz_quad part{lerp(q.ul, q.ur, t0), lerp(q.ul, q.ur, t1), lerp(q.ll, q.lr, t0), lerp(q.ll, q.lr, t1)};
                appendUnit(w, letters[i], part, WXE_CHAR_LIGATURE);
            }
            w.attributes |= WXE_HAS_LIGATURE;
        } else {
            appendUnit(w, ch->c, q, WXE_CHAR_NORMAL);
        }
        m_last = ch;
    }

    // A hyphen that ends a line after a letter, with a letter starting the next line, breaks a
    // word rather than joining two.
    void markSoftHyphen(fz_stext_line *next) {
        HostWord &w = m_out.back();
        if (!next || !next->first_char || w.text.size() < 2 || !isHyphen(m_last->c))
            return;
        fz_stext_char *nextChar = next->first_char;
        while (nextChar && isSpace(nextChar->c))
            nextChar = nextChar->next;
        if (!nextChar || !isLetter(nextChar->c) || !isLetter(w.text[w.text.size() - 2]))
            return;
        w.charTypes.back() = WXE_CHAR_SOFT_HYPHEN;
        w.attributes |= WXE_HAS_SOFT_HYPHEN;
    }

    void finish(ASUns32 attribute) {
        if (!m_open) {
            if (!m_out.empty() && m_lineStart < m_out.size())
                m_out.back().attributes |= attribute;
            return;
        }
        HostWord &w = m_out.back();
        fz_quad first = fz_transform_quad(m_first->quad, m_toPdf), last = fz_transform_quad(m_last->quad, m_toPdf);
        w.quad = ToFixedQuad(fz_quad{first.ul, last.ur, first.ll, last.lr});
        w.attributes |= attribute;
        m_open = false;
    }

    fz_matrix m_toPdf;
    std::vector<HostWord> &m_out;
    size_t m_lineStart = 0;
    bool m_open = false;
    fz_stext_char *m_first = nullptr;
    fz_stext_char *m_last = nullptr;
};

} // namespace

const std::vector<HostWord> &HostWordFinder::words(int pageNum) {
    if (pageNum == m_page)
        return m_words;
    m_words.clear();
    m_page = -1;
    HostPage page(m_doc, pageNum);
    fz_matrix toPdf = page.toPdfSpace();
    fz_stext_page *text = nullptr;
    const uint64_t refusals = HostMemoryRefusals();
    fzCall(hostErrDocDamaged, [&](fz_context *ctx) {
        // Ligatures come as one character so the word can mark the letters that share a glyph;
        // word gaps are measured here, so a ligature's letters are never split by a space the
        // library would guess from their advances.
        fz_stext_options opts{};
        opts.flags = FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_INHIBIT_SPACES;
        text = fz_new_stext_page_from_page(ctx, &page.page->super, &opts);
    });
    // Content the library had no memory to decode was left out: the page's words are not all there.
    if (HostMemoryRefusals() != refusals) {
        fz_drop_stext_page(HostContext(), text);
        throw HostError(hostErrNoMemory, "the page needs more memory than is allowed");
    }
    (void)m_flags; // words come in the order the page draws them, whatever the flags
    PageWords collector(toPdf, m_words);
    for (fz_stext_block *block = text->first_block; block; block = block->next) {
        if (block->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        for (fz_stext_line *line = block->u.t.first_line; line; line = line->next)
            collector.line(line, line->next);
    }
    fz_drop_stext_page(HostContext(), text);
    m_page = pageNum;
    return m_words;
}

const HostWord::StyleRun *HostWord::styleAt(int position) const {
    if (position < 0 || size_t(position) >= text.size())
        return nullptr;
    const StyleRun *found = nullptr;
    for (const StyleRun &run : styles)
        if (run.position <= position)
            found = &run;
    return found;
}
