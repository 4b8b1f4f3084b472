// XpFormatAppend against the C library's swprintf and snprintf on the same
// formats. The formatter writes into a fresh stack buffer each time, as
// XpString::Format does.
#include "platform/XpFormat.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

template <class CharT, class... Args>
void FormatOnce(benchmark::State& state, const CharT* format, const Args&... args) {
  const XpFormatArg packed[] = {XpFormatArg(args)...};
  XpFormatBuffer<CharT> out;
  if (XpFormatAppend(out, format, packed) != XpOk) state.SkipWithError("format fault");
  benchmark::DoNotOptimize(out.Data());
  benchmark::ClobberMemory();
}

// A typical progress line: text, two integers, one real.
void BM_XpFormat16_Progress(benchmark::State& state) {
  for (auto _ : state) FormatOnce(state, u"%s: %d of %d (%.1f%%)", u"Copying files", 42, 117, 35.9);
}
BENCHMARK(BM_XpFormat16_Progress);

void BM_Swprintf_Progress(benchmark::State& state) {
  wchar_t buffer[256];
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::swprintf(buffer, 256, L"%ls: %d of %d (%.1f%%)", L"Copying files", 42, 117, 35.9));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Swprintf_Progress);

void BM_XpFormat8_Progress(benchmark::State& state) {
  for (auto _ : state) FormatOnce(state, "%s: %d of %d (%.1f%%)", "Copying files", 42, 117, 35.9);
}
BENCHMARK(BM_XpFormat8_Progress);

void BM_Snprintf_Progress(benchmark::State& state) {
  char buffer[256];
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(buffer, 256, "%s: %d of %d (%.1f%%)", "Copying files", 42, 117, 35.9));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Snprintf_Progress);

// Integers only, with width, zero padding and hex.
void BM_XpFormat16_Integers(benchmark::State& state) {
  for (auto _ : state) FormatOnce(state, u"%d-%08X %5u|%-6lld", 123456, 0xBEEFu, 7u, -1234567890123LL);
}
BENCHMARK(BM_XpFormat16_Integers);

void BM_Swprintf_Integers(benchmark::State& state) {
  wchar_t buffer[256];
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::swprintf(buffer, 256, L"%d-%08X %5u|%-6lld", 123456, 0xBEEFu, 7u, -1234567890123LL));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Swprintf_Integers);

// Mostly literal text: shows the bulk copy of literal runs.
const std::u16string kLongLiteral16 = std::u16string(200, u'.') + u"%s" + std::u16string(40, u'-');
const std::wstring kLongLiteralW = std::wstring(200, L'.') + L"%ls" + std::wstring(40, L'-');

void BM_XpFormat16_LongLiteral(benchmark::State& state) {
  for (auto _ : state) FormatOnce(state, kLongLiteral16.c_str(), u"name");
}
BENCHMARK(BM_XpFormat16_LongLiteral);

void BM_Swprintf_LongLiteral(benchmark::State& state) {
  wchar_t buffer[512];
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::swprintf(buffer, 512, kLongLiteralW.c_str(), L"name"));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Swprintf_LongLiteral);

}  // namespace
