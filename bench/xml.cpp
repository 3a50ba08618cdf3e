// XML parse and serialise of a generated 20 MB document, beside libxml2 parsing the same bytes
// into its tree (xmlReadMemory) and writing it back (xmlDocDumpMemory). A second pair reads
// every attribute of one element with 20,000 attributes by index, beside libxml2 walking the
// same element's attribute list: both must grow linearly with the count.
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/text/XmlParser.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <random>
#include <string>

using namespace vorlane;

namespace {

// Whole records are appended until the size reaches this, so the document ends a little past 20
// MiB.
constexpr size_t kTargetSize = 20u * 1024u * 1024u;

// Records with attributes (some escaped), text, CDATA, comments and nesting, indented like a
// typical saved document.
const std::string &document()
{
    // An immediately invoked lambda fills the static once. The fixed seed makes each run draw the
    // same sequence of word and number choices.
    static const std::string doc = [] {
        std::mt19937 rng(15);
        // Some words are multi-byte UTF-8 and some carry entity references, so both kinds of
        // decoding run during parsing.
        const char *const words[] = {"alpha", "beta", "gamma", "caf\xc3\xa9", "a &amp; b", "x &lt; y", "\xe2\x82\xac",
                                     "mail", "pdf", "delta"};
        std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<records generator=\"bench\">\n";
        int id = 0;
        while (s.size() < kTargetSize) {
            // Each record takes seven words and four numbers, so it stays far below 768 bytes;
            // snprintf would truncate anything longer.
            char buf[768];
            snprintf(buf, sizeof buf,
                     "  <record id=\"%d\" kind=\"%s\" note=\"%s &quot;q&quot;\">\n"
                     "    <name>%s %s</name>\n    <score>%d</score>\n"
                     "    <where x=\"%d\" y=\"-%d\"><label>%s</label><!-- c --></where>\n"
                     "    <blob><![CDATA[%s <raw> %s]]></blob>\n    <flag/>\n  </record>\n",
                     id, words[rng() % 10], words[rng() % 10], words[rng() % 10], words[rng() % 10],
                     static_cast<int>(rng() % 100000), static_cast<int>(rng() % 1000), static_cast<int>(rng() % 1000),
                     words[rng() % 10], words[rng() % 10], words[rng() % 10]);
            s += buf;
            ++id;
        }
        s += "</records>\n";
        return s;
    }();
    return doc;
}

void BM_ParseOurs(benchmark::State &state)
{
    StringBuffer text;
    // The text is copied into a StringBuffer once, outside the loop, so only parsing is timed.
    text.appendN(document().data(), static_cast<uint32_t>(document().size()));
    LogNull log;
    for (auto _ : state) {
        TreeNode *root = parseXmlToTree(text, &log, false, false, false);
        if (root == nullptr) {
            state.SkipWithError("parse failed");
            break;
        }
        // Freeing is left out of the timing; BM_TeardownOurs measures it on its own.
        state.PauseTiming();
        delete root->getDoc();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
}

void BM_ParseLibxml2(benchmark::State &state)
{
    for (auto _ : state) {
        // XML_PARSE_NONET stops any network fetch, and XML_PARSE_HUGE lifts libxml2's limits for
        // input this large.
        xmlDocPtr doc = xmlReadMemory(document().data(), static_cast<int>(document().size()), "bench.xml", nullptr,
                                      XML_PARSE_NONET | XML_PARSE_HUGE);
        if (doc == nullptr) {
            state.SkipWithError("libxml2 parse failed");
            break;
        }
        state.PauseTiming();
        xmlFreeDoc(doc);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
}

void BM_SerialiseOurs(benchmark::State &state)
{
    StringBuffer text;
    text.appendN(document().data(), static_cast<uint32_t>(document().size()));
    LogNull log;
    // Parsed once, before the loop, so each iteration times serialising only.
    TreeNode *root = parseXmlToTree(text, &log, false, false, false);
    uint32_t size = 0;
    for (auto _ : state) {
        StringBuffer out;
        root->serializeXml(false, out, 0, 0, false);
        size = out.getSize();
        benchmark::DoNotOptimize(out.getString());
    }
    // Bytes are counted from the output size of the last serialisation, not from the input.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    delete root->getDoc();
}

void BM_SerialiseLibxml2(benchmark::State &state)
{
    xmlDocPtr doc = xmlReadMemory(document().data(), static_cast<int>(document().size()), "bench.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_HUGE);
    int size = 0;
    for (auto _ : state) {
        xmlChar *out = nullptr;
        // Each call allocates a new output buffer, freed just after with xmlFree.
        xmlDocDumpMemory(doc, &out, &size);
        benchmark::DoNotOptimize(out);
        xmlFree(out);
    }
    // Iterations are cast to 64 bits before being multiplied by the int size.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
    xmlFreeDoc(doc);
}

void BM_TeardownOurs(benchmark::State &state)
{
    StringBuffer text;
    text.appendN(document().data(), static_cast<uint32_t>(document().size()));
    LogNull log;
    for (auto _ : state) {
        state.PauseTiming();
        // The reverse of BM_ParseOurs: parsing is paused out, and only deleting the tree is timed.
        TreeNode *root = parseXmlToTree(text, &log, false, false, false);
        state.ResumeTiming();
        delete root->getDoc();
    }
}

// One element with many attributes, as text.
const std::string &wideElement(int count)
{
    // The static string is rebuilt on every call. The returned reference is valid only until the
    // next call, and both callers copy or parse it before that.
    static std::string text;
    text = "<e";
    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string(i) + "=\"value " + std::to_string(i) + "\"";
    text += "/>";
    return text;
}

void BM_AttributesByIndexOurs(benchmark::State &state)
{
    StringBuffer text;
    const std::string &xml = wideElement(static_cast<int>(state.range(0)));
    text.appendN(xml.data(), static_cast<uint32_t>(xml.size()));
    LogNull log;
    TreeNode *root = parseXmlToTree(text, &log, false, false, false);
    // The root is the single element e, so this set holds every generated attribute.
    const AttributeSet &attrs = *root->getAttributes();
    StringBuffer name, value;
    for (auto _ : state) {
        size_t total = 0;
        // Reading by index: if one lookup cost time in proportion to the index, going from 2000 to
        // 20000 attributes would multiply the time by about a hundred rather than ten.
        for (int32_t i = 0; i < attrs.getNumAttributes(); ++i) {
            attrs.getAttributeName(i, name);
            attrs.getAttributeValue(i, value);
            total += name.getSize() + value.getSize();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    delete root->getDoc();
}

void BM_AttributesByIndexLibxml2(benchmark::State &state)
{
    const std::string &xml = wideElement(static_cast<int>(state.range(0)));
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "wide.xml", nullptr, XML_PARSE_NONET);
    for (auto _ : state) {
        size_t total = 0;
        // libxml2 walks its linked property list. xmlNodeGetContent returns an allocated copy of
        // each value, which is freed at once.
        for (xmlAttrPtr a = xmlDocGetRootElement(doc)->properties; a != nullptr; a = a->next) {
            xmlChar *v = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
            total += xmlStrlen(a->name) + xmlStrlen(v);
            xmlFree(v);
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    xmlFreeDoc(doc);
}

} // namespace

// These registrations run in this order, so the attribute benchmarks come first. Arguments 2000
// and 20000 give a tenfold step for checking linear growth.
BENCHMARK(BM_AttributesByIndexOurs)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttributesByIndexLibxml2)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseLibxml2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerialiseOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerialiseLibxml2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TeardownOurs)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
