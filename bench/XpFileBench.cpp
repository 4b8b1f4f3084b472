// Files: CopyFile against /bin/cp, XpFile::Read against read(2), ReadLine
// against std::getline. Scratch files live under /var/tmp (a real disk, not
// tmpfs) and are removed when the run ends.
#include "platform/XpFile.h"
#include "platform/XpFileOps.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn, so cp runs with this process's environment.
extern char** environ;

namespace {

// kBigSize is 256 MiB and kPiece is 256 KiB, so one full pass over the big file takes 1024 reads.
// kTextSize is 100 million bytes, the point at which the text writer stops.
constexpr std::size_t kBigSize = 256u << 20;
constexpr std::size_t kTextSize = 100u * 1000 * 1000;
constexpr std::size_t kPiece = 256u << 10;

// Scratch files, made on first use and removed at exit.
struct Scratch {
  std::string dir;
  std::string big, text, target;
  // mkdtemp replaces the X's with a unique suffix. Any failure aborts, because no benchmark can
  // run without these files.
  Scratch() {
    char tmpl[] = "/var/tmp/xpfilebench.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    dir = tmpl;
    big = dir + "/big.bin";
    text = dir + "/text.txt";
    target = dir + "/copy.bin";
    {
      std::vector<char> block(1 << 20);
      // The 1 MiB block is filled with a byte pattern that varies along the block. It is then
      // written 256 times to reach kBigSize.
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + (i >> 9));
      std::ofstream out(big, std::ios::binary);
      for (std::size_t i = 0; i < kBigSize / block.size(); ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    {
      std::ofstream out(text, std::ios::binary);
      std::string line;
      std::size_t written = 0;
      for (unsigned i = 0; written < kTextSize; ++i) {
        line = "line " + std::to_string(i) + ": " + std::string(20 + i % 80, static_cast<char>('a' + i % 26)) + "\n";
        out << line;
        written += line.size();
      }
    }
    // Let writeback finish so it does not slow whichever benchmark runs first.
    ::sync();
  }
  // Runs at program exit. The three files are unlinked before rmdir, which removes only an empty
  // folder.
  ~Scratch() {
    ::unlink(big.c_str());
    ::unlink(text.c_str());
    ::unlink(target.c_str());
    ::rmdir(dir.c_str());
  }
};

// A function-local static, so the first benchmark to run builds the files and all the others share
// them.
Scratch& Files() {
  static Scratch scratch;
  return scratch;
}

void BM_CopyFile_Xp(benchmark::State& state) {
  Scratch& f = Files();
  const XpString source = XpString::FromUtf8(f.big), target = XpString::FromUtf8(f.target);
  for (auto _ : state) {
    if (XpFileOperation::CopyFile(source, target) != XpOk) state.SkipWithError("copy failed");
    // Removing the target outside the timed region means each timed copy creates a new file rather
    // than overwriting one.
    state.PauseTiming();
    ::unlink(f.target.c_str());
    state.ResumeTiming();
  }
  // Each iteration moves the whole big file, so the bytes processed are iterations times kBigSize.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigSize));
}
BENCHMARK(BM_CopyFile_Xp)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_CopyFile_Cp(benchmark::State& state) {
  Scratch& f = Files();
  for (auto _ : state) {
    pid_t pid;
    char* argv[] = {const_cast<char*>("cp"), f.big.data(), f.target.data(), nullptr};
    // cp is spawned directly, with no shell. A status of 0 from waitpid is a normal exit with code
    // 0.
    if (::posix_spawn(&pid, "/bin/cp", nullptr, nullptr, argv, environ) != 0) state.SkipWithError("no cp");
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (status != 0) state.SkipWithError("cp failed");
    state.PauseTiming();
    ::unlink(f.target.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigSize));
}
BENCHMARK(BM_CopyFile_Cp)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_ReadPieces_XpFile(benchmark::State& state) {
  Scratch& f = Files();
  std::unique_ptr<char[]> buffer(new char[kPiece]);
  for (auto _ : state) {
    XpFile file(XpString::FromUtf8(f.big));
    if (file.Open(XpAbstractFile::kRead | XpAbstractFile::kSequential) != XpOk) state.SkipWithError("open");
    std::uint64_t n = 0;
    while (file.Read(buffer.get(), kPiece, &n) == XpOk) benchmark::DoNotOptimize(buffer[0]);
    (void)file.Close();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigSize));
}
BENCHMARK(BM_ReadPieces_XpFile)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_ReadPieces_Raw(benchmark::State& state) {
  Scratch& f = Files();
  std::unique_ptr<char[]> buffer(new char[kPiece]);
  for (auto _ : state) {
    int fd = ::open(f.big.c_str(), O_RDONLY | O_CLOEXEC);
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    while (::read(fd, buffer.get(), kPiece) > 0) benchmark::DoNotOptimize(buffer[0]);
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigSize));
}
BENCHMARK(BM_ReadPieces_Raw)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_ReadLine_XpFile(benchmark::State& state) {
  Scratch& f = Files();
  std::int64_t lines = 0;
  for (auto _ : state) {
    XpFile file(XpString::FromUtf8(f.text));
    if (file.Open(XpAbstractFile::kRead | XpAbstractFile::kText) != XpOk) state.SkipWithError("open");
    XpString line;
    while (file.ReadLine(&line) == XpOk) {
      benchmark::DoNotOptimize(line.Chars());
      ++lines;
    }
    (void)file.Close();
  }
  // lines accumulates over all iterations, so dividing by iterations gives lines per pass, which
  // can be compared with the getline reader's figure.
  state.counters["lines"] = static_cast<double>(lines) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTextSize));
}
BENCHMARK(BM_ReadLine_XpFile)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_ReadLine_Getline(benchmark::State& state) {
  Scratch& f = Files();
  std::int64_t lines = 0;
  for (auto _ : state) {
    // Opened in binary mode, the same way the text file was written, so getline sees exactly the
    // bytes on disk.
    std::ifstream in(f.text, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      benchmark::DoNotOptimize(line.data());
      ++lines;
    }
  }
  state.counters["lines"] = static_cast<double>(lines) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTextSize));
}
BENCHMARK(BM_ReadLine_Getline)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
