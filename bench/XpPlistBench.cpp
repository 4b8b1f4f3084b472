// Property lists against bare pugixml on the same 5 MB document, and a
// catalogue lookup's allocations.
#include "bench/XpBenchSupport.h"
#include "framework/XfStringsManager.h"
#include "plist/XpIniCodec.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>

namespace {

// Nested dictionaries and arrays holding every value type, written once.
void Fill(std::mt19937& rng, XpIniElement& container, int depth) {
  // Keys and string values come from these seven words. They include markup characters, quotes and
  // non-ASCII letters, so the writer has to escape and encode them.
  static const char16_t* const kWords[] = {u"Exposure", u"Lens", u"Caption", u"Rating", u"Keywords",
                                           u"Album <2024> & \"friends\"", u"\u00c9t\u00e9 \u00e0 Paris"};
  for (int i = 0; i < 12; ++i) {
    // Below depth 4 the type is drawn from 0 to 7; at depth 4 and deeper, from 0 to 5.
    int type = depth < 4 ? static_cast<int>(rng() % 8) : static_cast<int>(rng() % 6);
    // Each key ends in a letter A to L taken from its position i, so the 12 keys of one dictionary
    // differ even when two of them draw the same word.
    XpString key = XpString(kWords[rng() % 7]) + char16_t(u'A' + i);
    XpIniElement* node = nullptr;
    // Every node starts with a random integer. String, real, date and data nodes then have that
    // value replaced below.
    XpIniValue value(static_cast<std::int64_t>(rng()));
    if (type == XpIniTypeString) value = XpIniValue(XpString(kWords[rng() % 7]) + u" text");
    XpResult r = container.GetType() == XpIniTypeDict ? container.Add(key, type, value, &node)
                                                      : container.InsertAt(-1, type, value, &node);
    // A failed insert is skipped, so a container can end up with fewer than 12 children.
    if (r != XpOk) continue;
    if (type == XpIniTypeReal) node->SetReal(static_cast<double>(rng()) / 1024.0);
    if (type == XpIniTypeDate) node->SetDate(XpDateTime(2000 + i, 1 + i % 12, 1 + i, i, 2 * i, 3 * i));
    if (type == XpIniTypeData) {
      std::uint8_t bytes[24];
      for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
      XpMemoryFile source(bytes, sizeof bytes, false);
      (void)node->SetData(&source, 0, -1);
    }
    // Arrays and dictionaries are filled recursively one level deeper.
    if (type == XpIniTypeArray || type == XpIniTypeDict) Fill(rng, *node, depth + 1);
  }
}

struct Document {
  std::string dir;
  std::string path;
  std::string commentedPath;  // the same with a comment: read through pugixml's tree
  std::string outPath;
  std::size_t bytes = 0;

  ~Document() {
    for (const std::string* file : {&path, &commentedPath, &outPath}) ::unlink(file->c_str());
    if (!dir.empty()) ::rmdir(dir.c_str());
  }
};

const Document& BigDocument() {
  // Built once, by a lambda that initialises a function-local static. Document's destructor
  // removes the files and the folder at exit.
  static const Document doc = [] {
    Document d;
    char dir[] = "/var/tmp/xpplist.XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    d.dir = dir;
    d.path = d.dir + "/big.plist";
    d.commentedPath = d.dir + "/commented.plist";
    d.outPath = d.dir + "/out.plist";
    XpIniDict* root = XpIniDict::Create();
    // The fixed seed makes the document identical on every run.
    std::mt19937 rng(5);
    std::string bytes;
    // Parts are added until the serialised size reaches 5 MiB, but the size is measured only after
    // every 16th part, so the document ends somewhat above it. Part names run PartAa, PartBa
    // through PartZa, then PartAb.
    for (int part = 0; bytes.size() < 5u << 20; ++part) {
      XpIniElement* node = nullptr;
      (void)root->Add(XpString(u"Part") + char16_t(u'A' + part % 26) + char16_t(u'a' + part / 26), XpIniTypeDict,
                      {}, &node);
      Fill(rng, *node, 2);
      if (part % 16 == 15) (void)XpIniSaveToUtf8(*root, &bytes);
    }
    if (root->SaveToFile(XpString::FromUtf8(d.path)) != XpOk) std::abort();
    // Serialised again after the last part, so d.bytes is the final size that every load and save
    // benchmark reports per iteration.
    if (XpIniSaveToUtf8(*root, &bytes) != XpOk) std::abort();
    d.bytes = bytes.size();
    std::string commented = bytes;
    // The comment is inserted just before the first "<plist", which gives the tree benchmark its
    // input.
    commented.insert(commented.find("<plist"), "<!-- not the plain form -->");
    std::FILE* f = std::fopen(d.commentedPath.c_str(), "wb");
    if (f == nullptr || std::fwrite(commented.data(), 1, commented.size(), f) != commented.size()) std::abort();
    std::fclose(f);
    // The root is dropped once both files are written; from here on the document exists only on
    // disk.
    root->Release();
    return d;
  }();
  return doc;
}

void BM_PlistLoadFile(benchmark::State& state) {
  const Document& d = BigDocument();
  XpString path = XpString::FromUtf8(d.path);
  // One root is reused for every iteration, so each load goes into the same dictionary.
  XpIniDict* root = XpIniDict::Create();
  for (auto _ : state) {
    if (root->LoadFromFile(path) != XpOk) state.SkipWithError("load failed");
  }
  root->Release();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.bytes));
}
BENCHMARK(BM_PlistLoadFile)->Unit(benchmark::kMillisecond);

// The same document outside the plain form: parsed into pugixml's tree
// first, then read from it.
void BM_PlistLoadFileViaTree(benchmark::State& state) {
  const Document& d = BigDocument();
  XpString path = XpString::FromUtf8(d.commentedPath);
  XpIniDict* root = XpIniDict::Create();
  for (auto _ : state) {
    if (root->LoadFromFile(path) != XpOk) state.SkipWithError("load failed");
  }
  root->Release();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.bytes));
}
BENCHMARK(BM_PlistLoadFileViaTree)->Unit(benchmark::kMillisecond);

void BM_PugiLoadFile(benchmark::State& state) {
  const Document& d = BigDocument();
  for (auto _ : state) {
    pugi::xml_document doc;
    if (!doc.load_file(d.path.c_str())) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(doc.first_child());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.bytes));
}
BENCHMARK(BM_PugiLoadFile)->Unit(benchmark::kMillisecond);

void BM_PlistSaveFile(benchmark::State& state) {
  const Document& d = BigDocument();
  XpIniDict* root = XpIniDict::Create();
  (void)root->LoadFromFile(XpString::FromUtf8(d.path));
  XpString out = XpString::FromUtf8(d.outPath);
  for (auto _ : state) {
    if (root->SaveToFile(out) != XpOk) state.SkipWithError("save failed");
  }
  root->Release();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.bytes));
}
BENCHMARK(BM_PlistSaveFile)->Unit(benchmark::kMillisecond);

// The same document, the same bytes out (no indentation).
void BM_PugiSaveFile(benchmark::State& state) {
  const Document& d = BigDocument();
  pugi::xml_document doc;
  (void)doc.load_file(d.path.c_str(), pugi::parse_default | pugi::parse_declaration);
  for (auto _ : state) {
    if (!doc.save_file(d.outPath.c_str(), "", pugi::format_raw)) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.bytes));
}
BENCHMARK(BM_PugiSaveFile)->Unit(benchmark::kMillisecond);

// A three-level key through the application-wide lookup; "allocs" counts
// heap allocations per lookup.
void BM_CatalogueLookup(benchmark::State& state) {
  XfStringsCatalogueList list;
  // The catalogue path comes from the XP_STRINGS_FILE macro. Without the file, the benchmark is
  // skipped before any timing starts.
  if (list.LoadFiles({XpString(XP_STRINGS_FILE)}) != XpOk) {
    state.SkipWithError("strings file missing");
    return;
  }
  // The lookups read the current catalogues, so the local list is installed here and removed again
  // before it goes out of scope.
  XfSetCurrentCatalogues(&list);
  long long before = XpBenchAllocationCount();
  for (auto _ : state) {
    XpString text = XfGetText(u"Messages/Normal/NoInformation");
    benchmark::DoNotOptimize(text.Chars());
  }
  // The counter is read before and after the loop; kAvgIterations divides the difference by the
  // iteration count, giving allocations per lookup.
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(XpBenchAllocationCount() - before),
                                                benchmark::Counter::kAvgIterations);
  XfSetCurrentCatalogues(nullptr);
}
BENCHMARK(BM_CatalogueLookup);

// The same with a reference to follow and a format to fill.
void BM_CatalogueFormat(benchmark::State& state) {
  XfStringsCatalogueList list;
  if (list.LoadFiles({XpString(XP_STRINGS_FILE)}) != XpOk) {
    state.SkipWithError("strings file missing");
    return;
  }
  XfSetCurrentCatalogues(&list);
  long long before = XpBenchAllocationCount();
  for (auto _ : state) {
    // The same setup as the lookup benchmark, but the entry is looked up and then filled with one
    // argument.
    XpString text = XfFormatText(u"Errors/Generic/MutexInstaller", u"Quillon Announce");
    benchmark::DoNotOptimize(text.Chars());
  }
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(XpBenchAllocationCount() - before),
                                                benchmark::Counter::kAvgIterations);
  XfSetCurrentCatalogues(nullptr);
}
BENCHMARK(BM_CatalogueFormat);

}  // namespace
