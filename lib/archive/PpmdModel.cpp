#include "lib/archive/PpmdModel.h"

#include <cstring>

namespace vorlane {

using namespace ppmd;

namespace {

// A state count above this triggers rescale.
constexpr unsigned kMaxFreq = 124;
constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
// Binary probabilities are out of 16384, the total given to the range coder for single-state
// contexts.
constexpr unsigned kBinScale = 1u << (kIntBits + kPeriodBits);
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

// Symbol counts to SEE and probability classes.
struct CountTables {
    uint8_t ns2Index[260]{};
    uint8_t ns2BinIndex[256]{};
    constexpr CountTables()
    {
        // ns2BinIndex gives a column offset of 0, 2, 4 or 6 for a suffix numStats of 0, 1, 2 to
        // 10, and 11 or more.
        ns2BinIndex[0] = 0 << 1;
        ns2BinIndex[1] = 1 << 1;
        for (unsigned i = 2; i < 11; ++i)
            ns2BinIndex[i] = 2 << 1;
        for (unsigned i = 11; i < 256; ++i)
            ns2BinIndex[i] = 3 << 1;
        unsigned i = 0;
        for (; i < 5; ++i)
            ns2Index[i] = static_cast<uint8_t>(i);
        // ns2Index maps 0 to 4 to themselves; then groups of growing width share a value: 5 gives
        // 5, 6 and 7 give 6, 8 to 10 give 7, and 11 to 14 give 8.
        for (unsigned m = i, k = 1; i < 260; ++i) {
            ns2Index[i] = static_cast<uint8_t>(m);
            if (--k == 0)
                k = (++m) - 4;
        }
    }
};

// Built at compile time: a lazily built table costs a guard check on every binary symbol.
constexpr CountTables kCountTables;

constexpr const CountTables &countTables() { return kCountTables; }

// Rounded prob / 128: 8192 gives (8192 + 32) >> 7 = 64. Adding 128 minus this on a hit, or
// subtracting it on a miss, moves the probability about 1/128 of the way towards 16384 or 0.
unsigned getMean(unsigned prob) { return (prob + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

// Bit 0x08 marks a context holding a symbol from 0x40 up, and bit 0x10 marks a context entered by
// one; both are added into the binary and SEE column choices.
uint8_t hiBit3(unsigned symbol) { return static_cast<uint8_t>(symbol >= 0x40 ? 0x08 : 0); }
uint8_t hiBit4(unsigned symbol) { return static_cast<uint8_t>(symbol >= 0x40 ? 0x10 : 0); }

void swapStates(State *a, State *b)
{
    State t = *a;
    *a = *b;
    *b = t;
}

} // namespace

PpmdI1Model::PpmdI1Model() = default;

void PpmdI1Model::init(unsigned maxOrder, unsigned restoreMethod)
{
    m_maxOrder = maxOrder;
    m_restoreMethod = restoreMethod;
    restartModel();
    // With shift at kPeriodBits, seeUpdate never changes this cell.
    m_dummySee.shift = kPeriodBits;
    m_dummySee.summ = 0;
    m_dummySee.count = 64;
}

void PpmdI1Model::restartModel()
{
    resetMemory();
    m_orderFall = m_maxOrder;
    // A negative run makes binSumm add 0x20. Order 8 starts at -9, so nine successes in a row
    // clear it.
    m_runLength = m_initRL = -static_cast<int32_t>(m_maxOrder < 12 ? m_maxOrder : 12) - 1;
    m_prevSuccess = 0;

    // The root takes the top unit, and its 256 states take 128 units from the bottom, two per
    // unit.
    m_minContext = m_maxContext = reinterpret_cast<Context *>(m_hiUnit -= kUnitSize);
    m_minContext->suffix = 0;
    // numStats holds the symbol count minus one, so 255 means all 256 bytes; summFreq is their 256
    // counts of 1 plus 1.
    m_minContext->numStats = 255;
    m_minContext->flags = 0;
    m_minContext->summFreq = 256 + 1;
    m_foundState = reinterpret_cast<State *>(m_loUnit);
    m_loUnit += kUnitSize * (256 / 2);
    m_minContext->stats = ref(m_foundState);
    for (unsigned i = 0; i < 256; ++i) {
        State *s = &m_foundState[i];
        s->symbol = static_cast<uint8_t>(i);
        s->freq = 1;
        s->setSuccessor(0);
    }
    // Each row of a probability class starts from the largest count the class holds: row m of
    // the binary contexts from the last frequency mapped to it, row m of the escape estimates
    // from the last numStats mapped to it.
    const CountTables &t = countTables();
    for (unsigned i = 0, m = 0; m < 25; ++m) {
        while (t.ns2Index[i] == m)
            ++i;
        for (unsigned k = 0; k < 8; ++k) {
            // In row 0 the scan stops at i = 1, so each column starts at kBinScale minus half its
            // kInitBinEsc value. Column k shares its value with k + 8, k + 16 and so on up to k +
            // 56.
            const uint16_t v = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 1));
            for (unsigned r = 0; r < 64; r += 8)
                m_binSumm[m][k + r] = v;
        }
    }
    for (unsigned i = 0, m = 0; m < 24; ++m) {
        while (t.ns2Index[i + 3] == m + 3)
            ++i;
        for (unsigned k = 0; k < 32; ++k) {
            See &s = m_see[m][k];
            s.shift = kPeriodBits - 4;
            // In row 0 the scan ends at i = 1, giving summ (2 + 5) << 3 = 56 and a first estimate
            // of 56 >> 3 = 7.
            s.summ = static_cast<uint16_t>((2 * i + 5) << s.shift);
            s.count = 7;
        }
    }
}

// Shrinks the table to the units that numStats + 1 states need, so five states take 3 units. With
// scale 1, each count and the escape share are halved rounding up (5 becomes 3); with scale 0 they
// stay. 0x10 is always kept, 0x04 only when scaling, and 0x08 is recomputed.
void PpmdI1Model::refresh(Context *ctx, unsigned oldNU, unsigned scale)
{
    unsigned i = ctx->numStats;
    State *s = static_cast<State *>(shrinkUnits(statsOf(ctx), oldNU, (i + 2) >> 1));
    ctx->stats = ref(s);
    unsigned flags = (ctx->flags & (0x10 + 0x04 * scale)) + hiBit3(s->symbol);
    unsigned escFreq = ctx->summFreq - s->freq;
    unsigned sumFreq = (s->freq = static_cast<uint8_t>((s->freq + scale) >> scale));
    do {
        escFreq -= (++s)->freq;
        sumFreq += (s->freq = static_cast<uint8_t>((s->freq + scale) >> scale));
        flags |= hiBit3(s->symbol);
    } while (--i);
    ctx->summFreq = static_cast<uint16_t>(sumFreq + ((escFreq + scale) >> scale));
    ctx->flags = static_cast<uint8_t>(flags);
}

// Prunes the subtree under ctx and returns its reference, or 0 once it is freed. States whose
// successor lies in the text area lose it and are swapped behind the kept ones, and deeper
// contexts are pruned recursively up to m_maxOrder. The root, at order 0, keeps its whole table.
uint32_t PpmdI1Model::cutOff(Context *ctx, unsigned order)
{
    if (ctx->numStats == 0) {
        State *s = oneState(ctx);
        if (ptr(s->successor()) >= m_unitsStart) {
            if (order < m_maxOrder)
                s->setSuccessor(cutOff(context(s->successor()), order + 1));
            else
                s->setSuccessor(0);
            // A single-state context survives only with a successor or at order 9 or below.
            if (s->successor() != 0 || order <= 9)
                return ref(ctx);
        }
        specialFreeUnit(ctx);
        return 0;
    }
    const unsigned nu = (static_cast<unsigned>(ctx->numStats) + 2) >> 1;
    ctx->stats = ref(moveUnitsUp(statsOf(ctx), nu));
    int i = ctx->numStats;
    for (State *s = statsOf(ctx) + i; s >= statsOf(ctx); --s) {
        if (ptr(s->successor()) < m_unitsStart) {
            State *s2 = statsOf(ctx) + (i--);
            s->setSuccessor(0);
            swapStates(s, s2);
        } else if (order < m_maxOrder) {
            s->setSuccessor(cutOff(context(s->successor()), order + 1));
        } else {
            s->setSuccessor(0);
        }
    }
    if (i != ctx->numStats && order != 0) {
        ctx->numStats = static_cast<uint8_t>(i);
        State *s = statsOf(ctx);
        if (i < 0) {
            freeUnits(s, nu);
            specialFreeUnit(ctx);
            return 0;
        }
        if (i == 0) {
            ctx->flags = static_cast<uint8_t>((ctx->flags & 0x10) + hiBit3(s->symbol));
            *oneState(ctx) = *s;
            freeUnits(s, nu);
            // A lone survivor's count becomes (f + 11) >> 3, so 20 becomes 3.
            oneState(ctx)->freq = static_cast<uint8_t>((static_cast<unsigned>(oneState(ctx)->freq) + 11) >> 3);
        } else {
            // Counts are halved only when summFreq exceeds 16 times the new numStats.
            refresh(ctx, nu, ctx->summFreq > 16 * i);
        }
    }
    return ref(ctx);
}

// Clears successors that point into the text or lie past m_maxOrder. A single-state context left
// without a successor is freed when its suffix is single-state too; tables are kept.
uint32_t PpmdI1Model::removeBinContexts(Context *ctx, unsigned order)
{
    if (ctx->numStats == 0) {
        State *s = oneState(ctx);
        if (ptr(s->successor()) >= m_unitsStart && order < m_maxOrder)
            s->setSuccessor(removeBinContexts(context(s->successor()), order + 1));
        else
            s->setSuccessor(0);
        // The suffix may be freed already (several successors can share a context): a freed
        // unit reads as flags 0xFF.
        if (s->successor() == 0 && (suffixOf(ctx)->numStats == 0 || suffixOf(ctx)->flags == 0xFF)) {
            freeUnits(ctx, 1);
            return 0;
        }
        return ref(ctx);
    }
    for (State *s = statsOf(ctx) + ctx->numStats; s >= statsOf(ctx); --s) {
        if (ptr(s->successor()) >= m_unitsStart && order < m_maxOrder)
            s->setSuccessor(removeBinContexts(context(s->successor()), order + 1));
        else
            s->setSuccessor(0);
    }
    return ref(ctx);
}

void PpmdI1Model::restoreModel(Context *c1, uint32_t fSuccessor)
{
    m_text = textStart();
    Context *c = m_maxContext;
    // Contexts before c1 in updateModel's chain already had the symbol appended; each loses that
    // last state, and one left with a single state is converted as in cutOff.
    for (; c != c1; c = suffixOf(c)) {
        if (--(c->numStats) == 0) {
            State *s = statsOf(c);
            c->flags = static_cast<uint8_t>((c->flags & 0x10) + hiBit3(s->symbol));
            *oneState(c) = *s;
            specialFreeUnit(s);
            oneState(c)->freq = static_cast<uint8_t>((static_cast<unsigned>(oneState(c)->freq) + 11) >> 3);
        } else {
            refresh(c, (c->numStats + 3) >> 1, 0);
        }
    }
    // Further down to m_minContext, single counts keep freq minus half (7 becomes 4), and tables
    // gain 4 in summFreq and are halved once it passes 128 + 4 * numStats.
    for (; c != m_minContext; c = suffixOf(c)) {
        if (c->numStats == 0)
            oneState(c)->freq = static_cast<uint8_t>(oneState(c)->freq - (oneState(c)->freq >> 1));
        else if ((c->summFreq = static_cast<uint16_t>(c->summFreq + 4)) > 128 + 4 * c->numStats)
            refresh(c, (c->numStats + 2) >> 1, 1);
    }
    // Above kFreeze the model is frozen and only m_maxContext moves. kFreeze prunes once, then
    // raises the method so later calls take the frozen branch. kRestart restarts, and so does the
    // remaining method when under half the memory is used. Otherwise it repeats cutOff and
    // expandTextArea until at most three quarters of the memory is used.
    if (m_restoreMethod > kFreeze) {
        // A frozen model carries on from the successor, or from the root when it has none.
        if (fSuccessor != 0 && ptr(fSuccessor) >= m_unitsStart) {
            m_maxContext = context(fSuccessor);
        } else {
            while (m_maxContext->suffix != 0)
                m_maxContext = suffixOf(m_maxContext);
        }
        m_glueCount += !(m_stamps[1] & 1);
    } else if (m_restoreMethod == kFreeze) {
        while (m_maxContext->suffix != 0)
            m_maxContext = suffixOf(m_maxContext);
        removeBinContexts(m_maxContext, 0);
        ++m_restoreMethod;
        m_glueCount = 0;
        m_orderFall = m_maxOrder;
    } else if (m_restoreMethod == kRestart || usedMemory() < (m_size >> 1)) {
        restartModel();
    } else {
        while (m_maxContext->suffix != 0)
            m_maxContext = suffixOf(m_maxContext);
        do {
            cutOff(m_maxContext, 0);
            expandTextArea();
        } while (usedMemory() > 3 * (m_size >> 2));
        m_glueCount = 0;
        m_orderFall = m_maxOrder;
    }
    m_minContext = m_maxContext;
}

// Climbs suffixes from c, bumping the found symbol's count, and collects states whose successor is
// still upBranch, a text position. The first state pointing elsewhere ends the climb and gives the
// base context. Each collected state then gets a new single-state context holding the text byte,
// built outward from the base. skip leaves m_foundState out, and s1 is the state already found in
// the first suffix. Returns null when allocation fails or more than kMaxOrder states are
// collected.
Context *PpmdI1Model::createSuccessors(bool skip, State *s1, Context *c)
{
    const uint32_t upBranch = m_foundState->successor();
    State *ps[kMaxOrder + 1];
    unsigned numPs = 0;
    if (!skip)
        ps[numPs++] = m_foundState;
    while (c->suffix != 0) {
        State *s;
        c = suffixOf(c);
        if (s1 != nullptr) {
            s = s1;
            s1 = nullptr;
        } else if (c->numStats != 0) {
            for (s = statsOf(c); s->symbol != m_foundState->symbol; ++s) {
            }
            if (s->freq < kMaxFreq - 9) {
                ++s->freq;
                ++c->summFreq;
            }
        } else {
            s = oneState(c);
            s->freq = static_cast<uint8_t>(s->freq + ((suffixOf(c)->numStats == 0) & (s->freq < 24)));
        }
        const uint32_t successor = s->successor();
        if (successor != upBranch) {
            c = context(successor);
            if (numPs == 0)
                return c;
            break;
        }
        if (numPs > kMaxOrder)
            return nullptr;
        ps[numPs++] = s;
    }
    State upState;
    upState.symbol = *ptr(upBranch);
    upState.setSuccessor(upBranch + 1);
    const uint8_t flags = static_cast<uint8_t>(hiBit4(m_foundState->symbol) + hiBit3(upState.symbol));
    if (c->numStats == 0) {
        upState.freq = oneState(c)->freq;
    } else {
        State *s;
        for (s = statsOf(c); s->symbol != upState.symbol; ++s) {
        }
        const uint32_t cf = s->freq - 1u;
        const uint32_t s0 = c->summFreq - c->numStats - cf;
        // The count follows the byte's share in the base context: cf 3 and s0 10 give 1 + (15 >
        // 10) = 2, and cf 10 and s0 5 give 1 + 17 / 5 = 4.
        upState.freq = static_cast<uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((cf + 2 * s0 - 3) / s0)));
    }
    do {
        Context *c1 = static_cast<Context *>(allocContext());
        if (c1 == nullptr)
            return nullptr;
        c1->numStats = 0;
        c1->flags = flags;
        *oneState(c1) = upState;
        c1->suffix = ref(c);
        ps[--numPs]->setSuccessor(ref(c1));
        c = c1;
    } while (numPs != 0);
    return c;
}

// Runs when the found state has no successor. The found state, and each suffix state met without a
// successor, are pointed at the current text position, raising m_orderFall per level. In a frozen
// model they are instead linked to the first real successor, or to the root, and the text restarts
// one byte in. Returns the successor context, or null.
Context *PpmdI1Model::reduceOrder(State *s1, Context *c)
{
    State *s = nullptr;
    Context *c1 = c;
    const uint32_t upBranch = ref(m_text);
    State *ps[kMaxOrder + 1];
    unsigned numPs = 0;
    ps[numPs++] = m_foundState;
    m_foundState->setSuccessor(upBranch);
    ++m_orderFall;
    for (;;) {
        if (s1 != nullptr) {
            c = suffixOf(c);
            s = s1;
            s1 = nullptr;
        } else {
            if (c->suffix == 0) {
                if (m_restoreMethod > kFreeze) {
                    do
                        ps[--numPs]->setSuccessor(ref(c));
                    while (numPs != 0);
                    m_text = textStart() + 1;
                    m_orderFall = 1;
                }
                return c;
            }
            c = suffixOf(c);
            if (c->numStats != 0) {
                s = statsOf(c);
                while (s->symbol != m_foundState->symbol)
                    ++s;
                if (s->freq < kMaxFreq - 9) {
                    s->freq = static_cast<uint8_t>(s->freq + 2);
                    c->summFreq = static_cast<uint16_t>(c->summFreq + 2);
                }
            } else {
                s = oneState(c);
                s->freq = static_cast<uint8_t>(s->freq + (s->freq < 32));
            }
        }
        if (s->successor() != 0)
            break;
        // States past kMaxOrder + 1 still get the text position but are not recorded.
        if (numPs <= kMaxOrder)
            ps[numPs++] = s;
        s->setSuccessor(upBranch);
        ++m_orderFall;
    }
    if (m_restoreMethod > kFreeze) {
        c = context(s->successor());
        do
            ps[--numPs]->setSuccessor(ref(c));
        while (numPs != 0);
        m_text = textStart() + 1;
        m_orderFall = 1;
        return c;
    }
    // A successor at or below upBranch lies in the text, so real contexts are built for it.
    if (s->successor() <= upBranch) {
        State *s2 = m_foundState;
        m_foundState = s;
        Context *successor = createSuccessors(false, nullptr, c);
        s->setSuccessor(successor != nullptr ? ref(successor) : 0);
        m_foundState = s2;
    }
    if (m_orderFall == 1 && c1 == m_maxContext) {
        m_foundState->setSuccessor(s->successor());
        --m_text;
    }
    return s->successor() != 0 ? context(s->successor()) : nullptr;
}

// Adds the just-coded symbol to the model. When the found count is below 31, its count in the
// suffix of m_minContext grows first. Next the symbol joins the text, and the found successor is
// resolved into a context by reduceOrder or createSuccessors. Finally the symbol becomes a new
// state in each context from m_maxContext down to m_minContext, excluding m_minContext. Any
// allocation failure, or text reaching m_unitsStart, hands over to restoreModel.
void PpmdI1Model::updateModel()
{
    uint32_t fSuccessor = m_foundState->successor();
    const unsigned fFreq = m_foundState->freq;
    const uint8_t fSymbol = m_foundState->symbol;
    State *s = nullptr;

    if (fFreq < kMaxFreq / 4 && m_minContext->suffix != 0) {
        Context *c = suffixOf(m_minContext);
        if (c->numStats == 0) {
            s = oneState(c);
            if (s->freq < 32)
                ++s->freq;
        } else {
            s = statsOf(c);
            if (s->symbol != fSymbol) {
                do
                    ++s;
                while (s->symbol != fSymbol);
                // A state reaching its predecessor's count moves one place forward, keeping tables
                // roughly sorted.
                if (s[0].freq >= s[-1].freq) {
                    swapStates(&s[0], &s[-1]);
                    --s;
                }
            }
            if (s->freq < kMaxFreq - 9) {
                s->freq = static_cast<uint8_t>(s->freq + 2);
                c->summFreq = static_cast<uint16_t>(c->summFreq + 2);
            }
        }
    }

    Context *c = m_maxContext;
    if (m_orderFall == 0 && fSuccessor != 0) {
        Context *cs = createSuccessors(true, s, m_minContext);
        if (cs == nullptr) {
            m_foundState->setSuccessor(0);
            restoreModel(c, fSuccessor);
        } else {
            m_foundState->setSuccessor(ref(cs));
            m_minContext = m_maxContext = cs;
        }
        return;
    }

    *m_text++ = fSymbol;
    uint32_t successor = ref(m_text);
    // The text grows up towards the units, and reaching m_unitsStart means memory is exhausted.
    if (m_text >= m_unitsStart) {
        restoreModel(c, fSuccessor);
        return;
    }

    if (fSuccessor == 0) {
        Context *cs = reduceOrder(s, m_minContext);
        if (cs == nullptr) {
            restoreModel(c, fSuccessor);
            return;
        }
        fSuccessor = ref(cs);
    } else if (ptr(fSuccessor) < m_unitsStart) {
        Context *cs = createSuccessors(false, s, m_minContext);
        if (cs == nullptr) {
            restoreModel(c, fSuccessor);
            return;
        }
        fSuccessor = ref(cs);
    }

    // At orderFall 0 the new states point at the successor context, and the text steps back a byte
    // when coding escaped from m_maxContext.
    if (--m_orderFall == 0) {
        successor = fSuccessor;
        m_text -= (m_maxContext != m_minContext);
    } else if (m_restoreMethod > kFreeze) {
        successor = fSuccessor;
        m_text = textStart();
        m_orderFall = 0;
    }

    const unsigned ns = m_minContext->numStats;
    const uint32_t s0 = m_minContext->summFreq - ns - fFreq;
    const uint8_t flag = hiBit3(fSymbol);

    for (; c != m_minContext; c = suffixOf(c)) {
        const unsigned ns1 = c->numStats;
        if (ns1 != 0) {
            if ((ns1 & 1) != 0) {
                // The table grows by one unit every second symbol.
                const unsigned oldNU = (ns1 + 1) >> 1;
                const unsigned i = unitsToIndex(oldNU);
                if (i != unitsToIndex(oldNU + 1)) {
                    void *p = allocUnits(i + 1);
                    if (p == nullptr) {
                        restoreModel(c, fSuccessor);
                        return;
                    }
                    void *oldPtr = statsOf(c);
                    std::memcpy(p, oldPtr, oldNU * kUnitSize);
                    insertNode(oldPtr, i);
                    c->stats = ref(p);
                }
            }
            // summFreq gains 1 when this context has far fewer symbols than m_minContext: ns1 3
            // and ns 12 give 10 < 12.
            c->summFreq = static_cast<uint16_t>(c->summFreq + (3 * ns1 + 1 < ns));
        } else {
            State *s2 = static_cast<State *>(allocUnits(0));
            if (s2 == nullptr) {
                restoreModel(c, fSuccessor);
                return;
            }
            *s2 = *oneState(c);
            c->stats = ref(s2);
            // A single state becomes a table. Its count doubles (10 becomes 20) or is set to 120
            // from 30 up. summFreq adds m_initEsc, plus 1 when m_minContext holds more than three
            // symbols.
            if (s2->freq < kMaxFreq / 4 - 1)
                s2->freq = static_cast<uint8_t>(s2->freq << 1);
            else
                s2->freq = kMaxFreq - 4;
            c->summFreq = static_cast<uint16_t>(s2->freq + m_initEsc + (ns > 2));
        }
        // With fFreq 2, summFreq 10 and s0 20, cf is 64 and sf is 30. Since 64 < 180, cf = 1 + 1 +
        // 0 = 2 and summFreq becomes 14. Higher ratios give 4 to 7, which is also added to
        // summFreq.
        uint32_t cf = 2 * fFreq * (c->summFreq + 6u);
        const uint32_t sf = s0 + c->summFreq;
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf) + (cf >= 4 * sf);
            c->summFreq = static_cast<uint16_t>(c->summFreq + 4);
        } else {
            cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
            c->summFreq = static_cast<uint16_t>(c->summFreq + cf);
        }
        // The new state takes the slot after the ns1 + 1 existing states.
        State *s2 = statsOf(c) + ns1 + 1;
        s2->setSuccessor(successor);
        s2->symbol = fSymbol;
        s2->freq = static_cast<uint8_t>(cf);
        c->flags |= flag;
        c->numStats = static_cast<uint8_t>(ns1 + 1);
    }
    m_maxContext = m_minContext = context(fSuccessor);
}

// Runs when a count passes kMaxFreq, and on return m_foundState is the first state. Counts are
// halved and then insertion-sorted into descending order; states falling to 0 are dropped and
// their share joins the escape count. The escape count is then halved rounding up.
void PpmdI1Model::rescale()
{
    State *stats = statsOf(m_minContext);
    State *s = m_foundState;
    // The found state moves to the front.
    if (s != stats) {
        State tmp = *s;
        do
            s[0] = s[-1];
        while (--s != stats);
        *s = tmp;
    }
    unsigned escFreq = m_minContext->summFreq - s->freq;
    s->freq = static_cast<uint8_t>(s->freq + 4);
    const unsigned adder = (m_orderFall != 0 || m_restoreMethod > kFreeze) ? 1 : 0;
    // Halving rounds up except at orderFall 0 in an unfrozen model: found count 125 becomes 129,
    // then 65, or 64 without rounding up.
    s->freq = static_cast<uint8_t>((s->freq + adder) >> 1);
    unsigned sumFreq = s->freq;
    unsigned i = m_minContext->numStats;
    do {
        escFreq -= (++s)->freq;
        s->freq = static_cast<uint8_t>((s->freq + adder) >> 1);
        sumFreq += s->freq;
        if (s[0].freq > s[-1].freq) {
            State *s1 = s;
            State tmp = *s1;
            do
                s1[0] = s1[-1];
            while (--s1 != stats && tmp.freq > s1[-1].freq);
            *s1 = tmp;
        }
    } while (--i);

    if (s->freq == 0) {
        const unsigned numStats = m_minContext->numStats;
        do
            ++i;
        while ((--s)->freq == 0);
        escFreq += i;
        m_minContext->numStats = static_cast<uint8_t>(m_minContext->numStats - i);
        if (m_minContext->numStats == 0) {
            State tmp = *stats;
            // With f 10 and esc 8, the new count is (20 + 8 - 1) / 8 = 3, capped at 41.
            tmp.freq = static_cast<uint8_t>((2 * tmp.freq + escFreq - 1) / escFreq);
            if (tmp.freq > kMaxFreq / 3)
                tmp.freq = kMaxFreq / 3;
            insertNode(stats, unitsToIndex((numStats + 2) >> 1));
            m_minContext->flags = static_cast<uint8_t>((m_minContext->flags & 0x10) + hiBit3(tmp.symbol));
            *(m_foundState = oneState(m_minContext)) = tmp;
            return;
        }
        const unsigned n0 = (numStats + 2) >> 1;
        const unsigned n1 = (m_minContext->numStats + 2) >> 1;
        if (n0 != n1)
            m_minContext->stats = ref(shrinkUnits(stats, n0, n1));
        m_minContext->flags &= static_cast<uint8_t>(~0x08);
        s = statsOf(m_minContext);
        m_minContext->flags |= hiBit3(s->symbol);
        i = m_minContext->numStats;
        do
            m_minContext->flags |= hiBit3((++s)->symbol);
        while (--i);
    }
    m_minContext->summFreq = static_cast<uint16_t>(sumFreq + escFreq - (escFreq >> 1));
    m_minContext->flags |= 0x04;
    m_foundState = statsOf(m_minContext);
}

// Inlined: the calls after a found symbol, nearly every symbol, would cost more than their bodies.
inline void PpmdI1Model::nextContext()
{
    // At orderFall 0 with a successor at or above m_unitsStart, the model moves there without
    // updating.
    Context *c = context(m_foundState->successor());
    if (m_orderFall == 0 && reinterpret_cast<uint8_t *>(c) >= m_unitsStart) {
        m_minContext = m_maxContext = c;
    } else {
        updateModel();
        m_minContext = m_maxContext;
    }
}

inline void PpmdI1Model::update1()
{
    State *s = m_foundState;
    s->freq = static_cast<uint8_t>(s->freq + 4);
    m_minContext->summFreq = static_cast<uint16_t>(m_minContext->summFreq + 4);
    if (s[0].freq > s[-1].freq) {
        swapStates(&s[0], &s[-1]);
        m_foundState = --s;
        if (s->freq > kMaxFreq)
            rescale();
    }
    nextContext();
}

inline void PpmdI1Model::update1First()
{
    // A success means the first symbol held at least half the total, e.g. 6 of 12.
    m_prevSuccess = (2u * m_foundState->freq >= m_minContext->summFreq);
    m_runLength += m_prevSuccess;
    m_minContext->summFreq = static_cast<uint16_t>(m_minContext->summFreq + 4);
    if ((m_foundState->freq = static_cast<uint8_t>(m_foundState->freq + 4)) > kMaxFreq)
        rescale();
    nextContext();
}

void PpmdI1Model::update2()
{
    m_minContext->summFreq = static_cast<uint16_t>(m_minContext->summFreq + 4);
    if ((m_foundState->freq = static_cast<uint8_t>(m_foundState->freq + 4)) > kMaxFreq)
        rescale();
    m_runLength = m_initRL;
    updateModel();
    m_minContext = m_maxContext;
}

inline void PpmdI1Model::updateBin()
{
    // Single-state counts stop at 196.
    m_foundState->freq = static_cast<uint8_t>(m_foundState->freq + (m_foundState->freq < 196));
    m_prevSuccess = 1;
    ++m_runLength;
    nextContext();
}

inline uint16_t *PpmdI1Model::binSumm()
{
    const CountTables &t = countTables();
    // The row comes from the count. The column adds the suffix's size class, m_prevSuccess, the
    // flag bits, and 0x20 while m_runLength is negative.
    return &m_binSumm[t.ns2Index[oneState(m_minContext)->freq - 1]]
                     [t.ns2BinIndex[suffixOf(m_minContext)->numStats] + m_prevSuccess + m_minContext->flags +
                      ((m_runLength >> 26) & 0x20)];
}

// The row comes from the size class of numStats + 2. The column adds 1 when summFreq exceeds 11
// per symbol, 2 when the suffix's numStats plus numMasked exceeds twice numStats, and the flags.
// The estimate summ >> shift, at least 1, is taken out of summ at once.
PpmdI1Model::See *PpmdI1Model::makeEscFreq(unsigned numMasked, uint32_t &escFreq)
{
    const Context *mc = m_minContext;
    const unsigned numStats = mc->numStats;
    if (numStats == 0xFF) {
        escFreq = 1;
        return &m_dummySee;
    }
    See *see = m_see[countTables().ns2Index[numStats + 2] - 3] + (mc->summFreq > 11 * (numStats + 1)) +
               2 * (2 * numStats < static_cast<unsigned>(suffixOf(mc)->numStats) + numMasked) + mc->flags;
    const unsigned r = see->summ >> see->shift;
    see->summ = static_cast<uint16_t>(see->summ - r);
    escFreq = r + (r == 0);
    return see;
}

void PpmdI1Model::seeUpdate(See *see)
{
    // At count 0, summ doubles and shift grows, so estimates keep their value with one more bit:
    // shift 3 becomes shift 4 with count 24. This stops at shift 7.
    if (see->shift < kPeriodBits && --see->count == 0) {
        see->summ = static_cast<uint16_t>(see->summ << 1);
        see->count = static_cast<uint8_t>(3 << see->shift++);
    }
}

// -1 matches no state and escapes out of the root, which writes the end mark. In charMask, 0xFF
// marks a candidate and 0 a symbol excluded at a longer order, so freq & mask drops excluded
// counts from the totals.
void PpmdI1Model::encodeSymbol(PpmdRangeEncoder &rc, int symbol)
{
    uint8_t charMask[256];
    if (m_minContext->numStats != 0) {
        State *s = statsOf(m_minContext);
        if (s->symbol == symbol) {
            rc.encode(0, s->freq, m_minContext->summFreq);
            m_foundState = s;
            update1First();
            return;
        }
        m_prevSuccess = 0;
        uint32_t sum = s->freq;
        unsigned i = m_minContext->numStats;
        do {
            if ((++s)->symbol == symbol) {
                rc.encode(sum, s->freq, m_minContext->summFreq);
                m_foundState = s;
                update1();
                return;
            }
            sum += s->freq;
        } while (--i);
        std::memset(charMask, 0xFF, sizeof charMask);
        charMask[s->symbol] = 0;
        i = m_minContext->numStats;
        do
            charMask[(--s)->symbol] = 0;
        while (--i);
        rc.encode(sum, m_minContext->summFreq - sum, m_minContext->summFreq);
    } else {
        uint16_t *prob = binSumm();
        State *s = oneState(m_minContext);
        if (s->symbol == symbol) {
            rc.encode(0, *prob, kBinScale);
            *prob = static_cast<uint16_t>(*prob + (1u << kIntBits) - getMean(*prob));
            m_foundState = s;
            updateBin();
            return;
        }
        rc.encode(*prob, kBinScale - *prob, kBinScale);
        *prob = static_cast<uint16_t>(*prob - getMean(*prob));
        // Escape estimate for new tables in updateModel, indexed by the probability's top four
        // bits.
        m_initEsc = kExpEscape[*prob >> 10];
        std::memset(charMask, 0xFF, sizeof charMask);
        charMask[s->symbol] = 0;
        m_prevSuccess = 0;
    }
    for (;;) {
        const unsigned numMasked = m_minContext->numStats;
        do {
            ++m_orderFall;
            if (m_minContext->suffix == 0)
                return; // the end of data: escaped out of the root
            m_minContext = suffixOf(m_minContext);
        } while (m_minContext->numStats == numMasked);
        uint32_t escFreq;
        See *see = makeEscFreq(numMasked, escFreq);
        State *s = statsOf(m_minContext);
        uint32_t sum = 0;
        unsigned i = m_minContext->numStats + 1u;
        do {
            const unsigned cur = s->symbol;
            if (static_cast<int>(cur) == symbol) {
                const uint32_t low = sum;
                State *s1 = s;
                do {
                    // After a hit, the remaining unmasked counts are summed too, so the total
                    // covers every candidate.
                    sum += (s->freq & charMask[s->symbol]);
                    ++s;
                } while (--i);
                rc.encode(low, s1->freq, sum + escFreq);
                seeUpdate(see);
                m_foundState = s1;
                update2();
                return;
            }
            sum += (s->freq & charMask[cur]);
            charMask[cur] = 0;
            ++s;
        } while (--i);
        rc.encode(sum, escFreq, sum + escFreq);
        // An escape adds the whole total to summ, raising later estimates from this cell.
        see->summ = static_cast<uint16_t>(see->summ + sum + escFreq);
    }
}

// Mirrors encodeSymbol with the same updates. It returns kEndOfData after escaping from the root,
// and kDataError when the coder's count lies outside the totals or the candidates do not match the
// table.
int PpmdI1Model::decodeSymbol(PpmdRangeDecoder &rc)
{
    uint8_t charMask[256];
    uint32_t count;
    if (m_minContext->numStats != 0) {
        State *s = statsOf(m_minContext);
        if (!rc.threshold(m_minContext->summFreq, count))
            return kDataError;
        uint32_t hiCnt = s->freq;
        if (count < hiCnt) {
            rc.decode(0, s->freq);
            m_foundState = s;
            const uint8_t symbol = s->symbol;
            update1First();
            return symbol;
        }
        m_prevSuccess = 0;
        unsigned i = m_minContext->numStats;
        do {
            if ((hiCnt += (++s)->freq) > count) {
                rc.decode(hiCnt - s->freq, s->freq);
                m_foundState = s;
                const uint8_t symbol = s->symbol;
                update1();
                return symbol;
            }
        } while (--i);
        if (count >= m_minContext->summFreq)
            return kDataError;
        rc.decode(hiCnt, m_minContext->summFreq - hiCnt);
        std::memset(charMask, 0xFF, sizeof charMask);
        charMask[s->symbol] = 0;
        i = m_minContext->numStats;
        do
            charMask[(--s)->symbol] = 0;
        while (--i);
    } else {
        uint16_t *prob = binSumm();
        if (!rc.threshold(kBinScale, count))
            return kDataError;
        if (count < *prob) {
            rc.decode(0, *prob);
            *prob = static_cast<uint16_t>(*prob + (1u << kIntBits) - getMean(*prob));
            m_foundState = oneState(m_minContext);
            const uint8_t symbol = m_foundState->symbol;
            updateBin();
            return symbol;
        }
        rc.decode(*prob, kBinScale - *prob);
        *prob = static_cast<uint16_t>(*prob - getMean(*prob));
        m_initEsc = kExpEscape[*prob >> 10];
        std::memset(charMask, 0xFF, sizeof charMask);
        charMask[oneState(m_minContext)->symbol] = 0;
        m_prevSuccess = 0;
    }
    for (;;) {
        State *ps[256];
        const unsigned numMasked = m_minContext->numStats;
        do {
            ++m_orderFall;
            if (m_minContext->suffix == 0)
                return kEndOfData;
            m_minContext = suffixOf(m_minContext);
        } while (m_minContext->numStats == numMasked);
        uint32_t hiCnt = 0;
        State *s = statsOf(m_minContext);
        unsigned n = 0;
        const unsigned num = m_minContext->numStats - numMasked;
        // num is the expected number of candidates; gathering fewer means the table and mask
        // disagree.
        for (unsigned k = 0; n < num && k <= m_minContext->numStats; ++k, ++s) {
            if (charMask[s->symbol] != 0) {
                hiCnt += s->freq;
                ps[n++] = s;
            }
        }
        if (n != num)
            return kDataError;
        uint32_t freqSum;
        See *see = makeEscFreq(numMasked, freqSum);
        freqSum += hiCnt;
        if (!rc.threshold(freqSum, count))
            return kDataError;
        if (count < hiCnt) {
            State **pps = ps;
            for (hiCnt = 0; (hiCnt += (*pps)->freq) <= count; ++pps) {
            }
            s = *pps;
            rc.decode(hiCnt - s->freq, s->freq);
            seeUpdate(see);
            m_foundState = s;
            const uint8_t symbol = s->symbol;
            update2();
            return symbol;
        }
        if (count >= freqSum)
            return kDataError;
        rc.decode(hiCnt, freqSum - hiCnt);
        see->summ = static_cast<uint16_t>(see->summ + freqSum);
        while (n != 0)
            charMask[ps[--n]->symbol] = 0;
    }
}

} // namespace vorlane
