// The PPMd variant I (revision 1) model: contexts of up to 16 symbols of order, binary contexts
// with adaptive probabilities, secondary escape estimation, and the three ways of carrying on
// when the model memory is full (restart, cut off, freeze).
#pragma once

#include "lib/archive/PpmdRangeCoder.h"
#include "lib/archive/PpmdSubAllocator.h"

#include <cstdint>

namespace vorlane {

class PpmdI1Model : public PpmdSubAllocator {
public:
    static constexpr unsigned kMinOrder = 2;
    static constexpr unsigned kMaxOrder = 16;
    enum RestoreMethod : unsigned { kRestart = 0, kCutOff = 1, kFreeze = 2 };
    // What decodeSymbol answers besides a byte.
    static constexpr int kEndOfData = -1;
    static constexpr int kDataError = -2;

    PpmdI1Model();

    // Starts an empty model in the memory held (ensureMemory first).
    void init(unsigned maxOrder, unsigned restoreMethod);

    // symbol -1 codes the end of data: an escape out of every context.
    void encodeSymbol(PpmdRangeEncoder &rc, int symbol);
    int decodeSymbol(PpmdRangeDecoder &rc);

private:
    struct See {
        uint16_t summ;
        uint8_t shift;
        uint8_t count;
    };

    void restartModel();
    void rescale();
    void update1();
    void update1First();
    void update2();
    void updateBin();
    void nextContext();
    void updateModel();
    ppmd::Context *createSuccessors(bool skip, ppmd::State *s1, ppmd::Context *c);
    ppmd::Context *reduceOrder(ppmd::State *s1, ppmd::Context *c);
    void restoreModel(ppmd::Context *c1, uint32_t fSuccessor);
    void refresh(ppmd::Context *ctx, unsigned oldNU, unsigned scale);
    uint32_t cutOff(ppmd::Context *ctx, unsigned order);
    uint32_t removeBinContexts(ppmd::Context *ctx, unsigned order);
    See *makeEscFreq(unsigned numMasked, uint32_t &escFreq);
    uint16_t *binSumm();
    static void seeUpdate(See *see);

    ppmd::Context *suffixOf(const ppmd::Context *c) const { return context(c->suffix); }
    ppmd::State *statsOf(const ppmd::Context *c) const { return states(c->stats); }

    ppmd::Context *m_minContext = nullptr;
    ppmd::Context *m_maxContext = nullptr;
    ppmd::State *m_foundState = nullptr;
    unsigned m_orderFall = 0, m_initEsc = 0, m_prevSuccess = 0, m_maxOrder = 0, m_restoreMethod = 0;
    int32_t m_runLength = 0, m_initRL = 0;
    See m_see[24][32];
    See m_dummySee;
    uint16_t m_binSumm[25][64];
};

} // namespace vorlane
