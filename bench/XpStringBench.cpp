// XpString against the raw operations and std::u16string / swprintf.
#include "bench/XpBenchSupport.h"
#include "platform/XpString.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cwchar>
#include <memory>
#include <string>
#include <thread>

namespace {

// A second thread has run, so the process is multi-threaded: nothing may
// take a single-threaded shortcut.
const bool g_threaded = [] {
  // This lambda runs during static initialization, before main, so every benchmark below already
  // runs in a process that has had a second thread.
  std::thread([] {}).join();
  return true;
}();

// Text(n) is n copies of 'x'; for example, Text(3) is "xxx".
std::u16string Text(int n) { return std::u16string(static_cast<std::size_t>(n), u'x'); }

// The floor for a shared copy: one atomic increment plus one decrement.
void BM_AtomicIncDec(benchmark::State& state) {
  // The counter starts at 1, so each iteration takes it to 2 and back to 1, the way a second owner
  // comes and goes. Only the decrement carries acquire-release ordering.
  auto count = std::make_unique<std::atomic<std::uint32_t>>(1);
  for (auto _ : state) {
    count->fetch_add(1, std::memory_order_relaxed);
    benchmark::DoNotOptimize(count->fetch_sub(1, std::memory_order_acq_rel));
  }
}
BENCHMARK(BM_AtomicIncDec);

void BM_XpStringCopy(benchmark::State& state) {
  // The source is built once, outside the loop, so each iteration times only the copy constructor.
  XpString s(Text(static_cast<int>(state.range(0))).c_str());
  for (auto _ : state) {
    XpString copy(s);
    benchmark::DoNotOptimize(copy.Chars());
  }
}
// The three lengths show whether copying grows with length; compare them with the std::u16string
// run below.
BENCHMARK(BM_XpStringCopy)->Arg(10)->Arg(100)->Arg(1000);

void BM_U16StringCopy(benchmark::State& state) {
  std::u16string s = Text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::u16string copy(s);
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_U16StringCopy)->Arg(10)->Arg(100)->Arg(1000);

void BM_XpStringDefaultConstruct(benchmark::State& state) {
  { XpString first; }
  long long before = XpBenchAllocationCount();
  for (auto _ : state) {
    XpString s;
    benchmark::DoNotOptimize(s);
  }
  // kAvgIterations divides the total by the iteration count. For example, 3 allocations over
  // 1,000,000 iterations shows as 0.000003, and 0 means default construction never allocated.
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(XpBenchAllocationCount() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_XpStringDefaultConstruct);

// Building a registry path from short pieces.
void BM_XpStringAppend(benchmark::State& state) {
  // A fresh string each iteration, so growth from empty is measured every time.
  for (auto _ : state) {
    XpString s;
    s.Append(u"Software\\");
    s.Append(u"Orvo Corporation");
    s.Append(u"\\Quillon\\Announce");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_XpStringAppend);

void BM_U16StringAppend(benchmark::State& state) {
  for (auto _ : state) {
    std::u16string s;
    s.append(u"Software\\");
    s.append(u"Orvo Corporation");
    s.append(u"\\Quillon\\Announce");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_U16StringAppend);

void BM_XpStringFormat(benchmark::State& state) {
  XpString name(u"Holiday album");
  XpString s;
  for (auto _ : state) {
    // The XpString goes to "%s" directly, where swprintf needs "%ls" and a wchar_t pointer.
    XpResult r = s.Format(u"%s: %d of %d (%.1f%%)", name, 42, 117, 35.9);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_XpStringFormat);

void BM_Swprintf(benchmark::State& state) {
  const wchar_t* name = L"Holiday album";
  wchar_t buf[256];
  for (auto _ : state) {
    // This writes "Holiday album: 42 of 117 (35.9%)", so n is 32, well under the 256-character
    // buffer.
    int n = std::swprintf(buf, 256, L"%ls: %d of %d (%.1f%%)", name, 42, 117, 35.9);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_Swprintf);

void BM_XpStringFormatInt(benchmark::State& state) {
  XpString s;
  for (auto _ : state) {
    // The zero-padded hex field makes this "123456-0000BEEF", 15 characters.
    XpResult r = s.Format(u"%d-%08X", 123456, 0xBEEFu);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_XpStringFormatInt);

void BM_SwprintfInt(benchmark::State& state) {
  wchar_t buf[256];
  for (auto _ : state) {
    int n = std::swprintf(buf, 256, L"%d-%08X", 123456, 0xBEEFu);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_SwprintfInt);

}  // namespace
