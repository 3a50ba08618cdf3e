// Secure mode must zero every byte that held the text before its memory goes back to the
// allocator. This test watches free(): each block released while a test is watching is
// scanned for a marker taken from the secret. Address-sanitizer builds have their own
// allocator, so the check runs in the plain build only.
#include "lib/core/XString.h"

#include "platform/posix/CodePage.h"

#include <gtest/gtest.h>

#if !defined(__SANITIZE_ADDRESS__)

#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <cstring>

namespace {

using FreeFunction = void (*)(void *);
FreeFunction g_realFree = nullptr;
bool g_resolving = false;
std::atomic<bool> g_watching{false};
std::atomic<int> g_blocksWithSecret{0};

// The secret: long enough to live in heap blocks, in every form.
const char kSecret[] = "Tr0ub4dor&3 correct-horse-battery-staple 0123456789 0123456789 0123456789 0123456789 !!";
const char kMarker8[] = "correct-horse-battery";
const char16_t kMarker16[] = u"correct-horse-battery";
const char32_t kMarker32[] = U"correct-horse-battery";

bool holdsMarker(const void *block, size_t n)
{
    return memmem(block, n, kMarker8, sizeof kMarker8 - 1) != nullptr ||
           memmem(block, n, kMarker16, sizeof kMarker16 - sizeof(char16_t)) != nullptr ||
           memmem(block, n, kMarker32, sizeof kMarker32 - sizeof(char32_t)) != nullptr;
}

struct Watch {
    Watch()
    {
        g_blocksWithSecret = 0;
        g_watching = true;
    }
    ~Watch() { g_watching = false; }
    int found() const { return g_blocksWithSecret.load(); }
};

} // namespace

extern "C" void free(void *p)
{
    if (p == nullptr)
        return;
    if (g_realFree == nullptr) {
        if (g_resolving)
            return; // freed while the real free is being looked up: leaked, harmlessly
        g_resolving = true;
        g_realFree = reinterpret_cast<FreeFunction>(dlsym(RTLD_NEXT, "free"));
        g_resolving = false;
    }
    if (g_watching.load(std::memory_order_relaxed) && holdsMarker(p, malloc_usable_size(p)))
        ++g_blocksWithSecret;
    g_realFree(p);
}

using namespace vorlane;

TEST(XStringWipe, PlainValueLeavesTheSecretInFreedMemory)
{
    // The control: without secure mode the watcher must see the secret, or it proves nothing.
    Watch watch;
    {
        XString x;
        x.setFromUtf8(kSecret);
        x.getUtf16();
    }
    EXPECT_GT(watch.found(), 0);
}

TEST(XStringWipe, SecureValueZeroesEveryForm)
{
    Watch watch;
    {
        XString x;
        x.setSecure(true);
        x.setFromUtf8(kSecret);
        x.getUtf16();
        x.getAnsi();
        x.getUtf32();
        x.getUtf8();
        // Growth moves the text to new blocks; each old one must be wiped.
        for (int i = 0; i < 20; ++i)
            x.appendUtf8(kSecret);
        x.appendUtf16(u" wide tail");
        x.getUtf8();
        x.shrinkToFit();
        x.setFromUtf8(kSecret);
        x.trimWhitespace();
        x.shortenChars(10);
        x.toUpperCase();
        x.getUtf8();
        x.replaceAllUtf8("CORRECT", "x", false);
        x.setFromUtf8(kSecret);
        x.clearKeepMemory();
        x.setFromUtf8(kSecret);
        x.setFromUtf8("short");
        x.setFromAnsi(kSecret);
        x.getUtf8();
        x.clear();
        x.setFromUtf8(kSecret);
        x.getUtf16();
    }
    EXPECT_EQ(watch.found(), 0);
}

TEST(XStringWipe, SecureAnsiConversions)
{
    platform::ScopedAnsiCodePage cp(1252);
    Watch watch;
    {
        XString x;
        x.setSecure(true);
        x.setFromUtf8(kSecret);
        x.getAnsi();
        x.getUtf16();
        XString y;
        y.setSecure(true);
        y.setFromAnsi(kSecret);
        y.getUtf8();
        y.appendAnsi(kSecret);
        y.toLowerCase();
        DataBuffer out;
        out.setSecure(true);
        y.getConvertedToCodePage(1252, out);
        y.getConvertedToCodePage(12000, out);
        y.getConvertedToCodePageWithBom(1201, out);
        y.appendUtf8("\xF0\x9F\x98\x80");
        y.getCesu8();
        y.getUtf32();
        y.getAnsi();
    }
    EXPECT_EQ(watch.found(), 0);
}

#endif
