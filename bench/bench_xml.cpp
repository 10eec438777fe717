// Parse throughput and tree memory of CXML_Element::Parse against pugixml,
// expat (SAX) and QXmlStreamReader on generated update replies of 1 MB and 20 MB.
// Every parser reads every attribute of every element. The release of a tree is
// not timed. Counter "tree_x": memory the tree holds, as a multiple of the
// document's size (usable size of every block, so malloc's rounding counts).
//
// Hostile documents, CXML_Element::Parse alone: a run of references in text and
// in an attribute value, and a start tag with many attributes, with ordinary
// names and with names whose hashes collide under a fixed unkeyed hash.
#include "hostilexml.h"
#include "updatereplygenerator.h"
#include "zq_xml.h"

#include <QXmlStreamReader>
#include <benchmark/benchmark.h>
#include <expat.h>
#include <malloc.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// Each size is generated once and kept for the life of the process. Callers hold the returned
// reference across later calls, which works because inserting into a std::map does not move the
// entries already there.
const std::string& reply(int64_t megabytes)
{
    static std::map<int64_t, std::string> replies;
    auto it = replies.find(megabytes);
    // The argument counts units of 2^20 bytes, so 20 asks the generator for 20,971,520 bytes.
    if (it == replies.end())
        it = replies.emplace(megabytes, UpdateReplyGenerator::generate(size_t(megabytes) << 20)).first;
    return it->second;
}

// Live bytes of every block made through the counted functions.
size_t g_liveBytes = 0;
size_t g_peakBytes = 0;

void* countedMalloc(size_t size)
{
    void* p = std::malloc(size);
    if (p) {
        g_liveBytes += malloc_usable_size(p);
        if (g_liveBytes > g_peakBytes)
            g_peakBytes = g_liveBytes;
    }
    return p;
}

// Keeps the live count right when a block is resized: the old size leaves the sum and the new one
// joins it. The old size has to be read before realloc, since p may no longer be valid afterwards.
void* countedRealloc(void* p, size_t size)
{
    const size_t before = p ? malloc_usable_size(p) : 0;
    void* q = std::realloc(p, size);
    if (q) {
        // With 1,000 bytes live, a block going from 40 to 72 usable bytes gives 1,000 - 40 + 72 =
        // 1,032. The block must have been counted since the last reset, or the unsigned sum wraps.
        g_liveBytes = g_liveBytes - before + malloc_usable_size(q);
        if (g_liveBytes > g_peakBytes)
            g_peakBytes = g_liveBytes;
    }
    return q;
}

void countedFree(void* p)
{
    // The usable size can only be asked for while the block still exists, so the subtraction comes
    // before the release.
    if (p)
        g_liveBytes -= malloc_usable_size(p);
    std::free(p);
}

// Counts the runtime library's blocks by standing in for its system table.
class CountedSystemTable
{
public:
    CountedSystemTable()
    {
        // Copying the whole table first leaves the entries that are not replaced below, and the
        // user pointer, as they were.
        table = *g_DefKorvaneMgr.m_pSystemMgr;
        table.Alloc = [](_ZQMEM_SystemMgr*, size_t size, int) { return countedMalloc(size); };
        table.Realloc = [](_ZQMEM_SystemMgr*, void* p, size_t size, int) { return countedRealloc(p, size); };
        table.Free = [](_ZQMEM_SystemMgr*, void* p, int) { countedFree(p); };
        previous = g_DefKorvaneMgr.m_pSystemMgr;
        g_DefKorvaneMgr.m_pSystemMgr = &table;
    }
    // The manager points into this object while it lives, so the old table must be back before the
    // storage goes. Nested instances have to end in reverse order for the same reason.
    ~CountedSystemTable() { g_DefKorvaneMgr.m_pSystemMgr = previous; }

private:
    _ZQMEM_SystemMgr table;
    _ZQMEM_SystemMgr* previous;
};

// Touches the attributes of the root and its direct children, the two levels a generated reply
// has. The root must not be null. The sum matters only as a value for DoNotOptimize, which keeps
// the reads from being dropped.
size_t readAllAttributes(const CXML_Element* root)
{
    size_t total = 0;
    const CXML_AttrMap& rootAttrs = root->GetAttrMap();
    for (int i = 0; i < rootAttrs.GetSize(); ++i)
        total += size_t(rootAttrs.GetAt(i)->m_Value.GetLength());
    for (int i = 0; i < root->CountChildren(); ++i) {
        const CXML_Element* module = root->GetElement(uint32_t(i));
        if (!module)
            continue;
        const CXML_AttrMap& attrs = module->GetAttrMap();
        for (int j = 0; j < attrs.GetSize(); ++j)
            total += size_t(attrs.GetAt(j)->m_AttrName.GetLength() + attrs.GetAt(j)->m_Value.GetLength());
    }
    return total;
}

void BM_CXML_Element_Parse(benchmark::State& state)
{
    const std::string& doc = reply(state.range(0));
    for (auto _ : state) {
        CXML_Element* root = CXML_Element::Parse(doc.data(), uint32_t(doc.size()));
        benchmark::DoNotOptimize(readAllAttributes(root));
        state.PauseTiming();
        delete root;
        state.ResumeTiming();
    }
    {
        // This pass runs after the timed loop, so the counting costs the measured parse nothing.
        // The tree is made and deleted while the counting table is installed, so its blocks enter
        // and leave through the same functions.
        CountedSystemTable counted;
        g_liveBytes = g_peakBytes = 0;
        CXML_Element* root = CXML_Element::Parse(doc.data(), uint32_t(doc.size()));
        // Read after Parse has returned and before the delete, so scratch blocks the parser has
        // already freed are left out. A tree holding 3 MB for a 1 MB document gives 3.0.
        state.counters["tree_x"] = double(g_liveBytes) / double(doc.size());
        delete root;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

// The parse as the updater runs it on a reply: within a memory budget (here
// one no reply of the benchmark reaches), every block counted as it is made.
void BM_CXML_BoundedDocument_Parse(benchmark::State& state)
{
    const std::string& doc = reply(state.range(0));
    for (auto _ : state) {
        auto* document = new CXML_BoundedDocument(size_t(1) << 30);
        document->Parse(doc.data(), uint32_t(doc.size()));
        benchmark::DoNotOptimize(readAllAttributes(document->GetRoot()));
        state.PauseTiming();
        delete document;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

// The same work as BM_CXML_Element_Parse with the delete inside the timed part, so the difference
// between the two is about the cost of releasing the tree.
void BM_CXML_Element_ParseAndRelease(benchmark::State& state)
{
    const std::string& doc = reply(state.range(0));
    for (auto _ : state) {
        CXML_Element* root = CXML_Element::Parse(doc.data(), uint32_t(doc.size()));
        benchmark::DoNotOptimize(readAllAttributes(root));
        delete root;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void BM_pugixml_load_buffer(benchmark::State& state)
{
    const std::string& doc = reply(state.range(0));
    auto readAll = [](const pugi::xml_document& document) {
        size_t total = 0;
        pugi::xml_node root = document.document_element();
        for (pugi::xml_attribute a : root.attributes())
            total += std::strlen(a.value());
        for (pugi::xml_node module : root.children()) {
            for (pugi::xml_attribute a : module.attributes())
                total += std::strlen(a.name()) + std::strlen(a.value());
        }
        return total;
    };
    for (auto _ : state) {
        // Made on the heap so that its destruction can be placed between PauseTiming and
        // ResumeTiming.
        pugi::xml_document* document = new pugi::xml_document;
        document->load_buffer(doc.data(), doc.size());
        benchmark::DoNotOptimize(readAll(*document));
        state.PauseTiming();
        delete document;
        state.ResumeTiming();
    }
    {
        // The functions are swapped while no document of this benchmark is alive. The inner scope
        // ends the counted document before malloc and free return, so its blocks are released by
        // the function that matches their allocation.
        pugi::set_memory_management_functions(countedMalloc, countedFree);
        g_liveBytes = g_peakBytes = 0;
        {
            pugi::xml_document document;
            document.load_buffer(doc.data(), doc.size());
            // load_buffer parses a copy of the const input, so this figure includes that copy of
            // the text as well as the nodes.
            state.counters["tree_x"] = double(g_liveBytes) / double(doc.size());
        }
        pugi::set_memory_management_functions(std::malloc, std::free);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

// Expat builds no tree, so there is no tree_x here. The handler is a plain function pointer and
// cannot capture, hence the sum travels as user data.
void BM_expat_SAX(benchmark::State& state)
{
    const std::string& doc = reply(state.range(0));
    for (auto _ : state) {
        XML_Parser parser = XML_ParserCreate("UTF-8");
        size_t total = 0;
        XML_SetUserData(parser, &total);
        XML_SetStartElementHandler(parser, [](void* user, const XML_Char*, const XML_Char** atts) {
            size_t& sum = *static_cast<size_t*>(user);
            // Names and values alternate and a null name ends the list: {"a", "1", null} takes one
            // step and adds 2.
            for (int i = 0; atts[i]; i += 2)
                sum += std::strlen(atts[i]) + std::strlen(atts[i + 1]);
        });
        XML_Parse(parser, doc.data(), int(doc.size()), 1);
        benchmark::DoNotOptimize(total);
        XML_ParserFree(parser);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void BM_QXmlStreamReader(benchmark::State& state)
{
    const std::string& doc = reply(state.range(0));
    // Borrows the characters without copying them; the cached reply outlives the array.
    const QByteArray bytes = QByteArray::fromRawData(doc.data(), int(doc.size()));
    for (auto _ : state) {
        QXmlStreamReader reader(bytes);
        size_t total = 0;
        // atEnd also turns true after a parse error, so malformed input ends the loop too. Sizes
        // here are UTF-16 units, so "café" counts 4 where strlen gives 5, and totals of different
        // parsers need not agree.
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::StartElement) {
                for (const QXmlStreamAttribute& a : reader.attributes())
                    total += size_t(a.name().size() + a.value().size());
            }
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

// Times the parse of a hostile document alone (the release is not timed);
// treeIsRight checks each tree, so a parse that gave up early is not counted
// as fast.
template <typename Check>
void parseHostile(benchmark::State& state, const std::string& doc, Check treeIsRight)
{
    for (auto _ : state) {
        CXML_Element* root = CXML_Element::Parse(doc.data(), uint32_t(doc.size()));
        // The check runs inside the timed part, so it should stay cheap next to the parse. A null
        // root fails it without being dereferenced.
        const bool expected = root && treeIsRight(*root);
        state.PauseTiming();
        delete root;
        state.ResumeTiming();
        // The tree is already deleted at this point, so leaving early leaks nothing. SkipWithError
        // does not leave the loop by itself, hence the break.
        if (!expected) {
            state.SkipWithError("unexpected tree");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void BM_CXML_Element_Parse_References(benchmark::State& state)
{
    // Each reference has to become exactly one character of a single text child: 250,000
    // references must give a length of 250,000.
    parseHostile(state, HostileXml::referencesInText(state.range(0)),
        [&](CXML_Element& root) { return root.GetContent(0).GetLength() == state.range(0); });
}

void BM_CXML_Element_Parse_ValueReferences(benchmark::State& state)
{
    parseHostile(state, HostileXml::referencesInValue(state.range(0)), [&](CXML_Element& root) {
        CZQ_WideString value;
        return root.GetAttrValue("v", value) && value.GetLength() == state.range(0);
    });
}

void parseManyAttributes(benchmark::State& state, bool colliding)
{
    const std::string doc = HostileXml::manyAttributes(state.range(0), colliding);
    // An empty document stands for names that could not be produced; it is reported as an error
    // instead of being timed.
    if (doc.empty()) {
        state.SkipWithError("no colliding names");
        return;
    }
    // A parse that dropped or merged attributes would give a smaller count and fail.
    parseHostile(state, doc, [&](CXML_Element& root) { return root.CountAttrs() == state.range(0); });
}

void BM_CXML_Element_Parse_ManyAttributes(benchmark::State& state)
{
    parseManyAttributes(state, false);
}

void BM_CXML_Element_Parse_CollidingAttributes(benchmark::State& state)
{
    parseManyAttributes(state, true);
}

} // namespace

BENCHMARK(BM_CXML_Element_Parse)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CXML_BoundedDocument_Parse)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CXML_Element_ParseAndRelease)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pugixml_load_buffer)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_expat_SAX)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QXmlStreamReader)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CXML_Element_Parse_References)->Arg(250000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CXML_Element_Parse_ValueReferences)->Arg(250000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CXML_Element_Parse_ManyAttributes)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CXML_Element_Parse_CollidingAttributes)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
