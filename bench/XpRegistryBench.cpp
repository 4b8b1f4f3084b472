// The registry store against raw SQLite on the same disk, same durability.
#include "platform/XpRegistry.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char16_t kSettings[] = u"SOFTWARE\\Orvo Corporation\\Quillon\\Announce\\1.0\\Settings";

// A scratch folder for the hives (XP_REGISTRY_DIR) and the raw database, on
// the disk under /var/tmp rather than a RAM-backed /tmp, so fsync is real.
const std::string& BenchDir() {
  static const std::string dir = [] {
    std::string d = "/var/tmp/xpbench.XXXXXX";
    if (!::mkdtemp(d.data())) std::abort();
    setenv("XP_REGISTRY_DIR", d.c_str(), 1);
    return d;
  }();
  return dir;
}

// The raw peer: one table of (key id, folded name) -> type, data, as the
// store keeps values, on a connection that is already open.
struct RawDb {
  sqlite3* db = nullptr;
  sqlite3_stmt* select = nullptr;
  sqlite3_stmt* upsert = nullptr;
  RawDb() {
    std::string path = BenchDir() + "/raw.db";
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_busy_timeout(db, 60000);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                 "CREATE TABLE IF NOT EXISTS vals(key INTEGER, fold TEXT, type INTEGER, data BLOB,"
                 " PRIMARY KEY(key, fold)) WITHOUT ROWID;"
                 "INSERT OR REPLACE INTO vals VALUES(7, 'autonotify', 4, x'01000000');",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2", -1, &select, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO vals VALUES(?1, ?2, 4, ?3) ON CONFLICT(key, fold) DO UPDATE SET "
                       "type = excluded.type, data = excluded.data",
                       -1, &upsert, nullptr);
  }
  ~RawDb() {
    sqlite3_finalize(select);
    sqlite3_finalize(upsert);
    sqlite3_close(db);
  }
};

void BM_RawSqliteSelect(benchmark::State& state) {
  RawDb raw;
  for (auto _ : state) {
    sqlite3_bind_int64(raw.select, 1, 7);
    sqlite3_bind_text(raw.select, 2, "autonotify", -1, SQLITE_STATIC);
    if (sqlite3_step(raw.select) != SQLITE_ROW) state.SkipWithError("no row");
    benchmark::DoNotOptimize(sqlite3_column_blob(raw.select, 1));
    sqlite3_reset(raw.select);
  }
}
BENCHMARK(BM_RawSqliteSelect);

// One settings read as the tool does it: open the key, read, close.
void BM_RegistrySettingsRead(benchmark::State& state) {
  BenchDir();
  {
    XpRegistry key;
    if (key.Open(kSettings, XpRegistryCurrentUser, 3) != XpOk || key.SetBool(u"AutoNotify", true) != XpOk) {
      state.SkipWithError("cannot set up");
    }
  }
  for (auto _ : state) {
    XpRegistry key;
    (void)key.Open(kSettings, XpRegistryCurrentUser, XpRegistryRead | XpRegistryWrite);
    benchmark::DoNotOptimize(key.GetBool(u"AutoNotify", false));
    key.Close();
  }
}
BENCHMARK(BM_RegistrySettingsRead);

void BM_RawSqliteUpsertDurable(benchmark::State& state) {
  RawDb raw;
  int n = 0;
  for (auto _ : state) {
    sqlite3_bind_int64(raw.upsert, 1, 7);
    sqlite3_bind_text(raw.upsert, 2, "lnumber", -1, SQLITE_STATIC);
    sqlite3_bind_int(raw.upsert, 3, ++n);
    if (sqlite3_step(raw.upsert) != SQLITE_DONE) state.SkipWithError("upsert failed");
    sqlite3_reset(raw.upsert);
  }
}
BENCHMARK(BM_RawSqliteUpsertDurable)->UseRealTime();

// One durable write through a key that is open.
void BM_RegistryWriteDurable(benchmark::State& state) {
  BenchDir();
  XpRegistry key;
  if (key.Open(kSettings, XpRegistryCurrentUser, XpRegistryRead | XpRegistryWrite) != XpOk) {
    state.SkipWithError("cannot open");
  }
  int n = 0;
  for (auto _ : state) {
    if (key.SetInt(u"LNumber", ++n) != XpOk) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_RegistryWriteDurable)->UseRealTime();

// The same as the settings store does it: open, write, close.
void BM_RegistrySettingsWrite(benchmark::State& state) {
  BenchDir();
  int n = 0;
  for (auto _ : state) {
    XpRegistry key;
    if (key.Open(kSettings, XpRegistryCurrentUser, XpRegistryRead | XpRegistryWrite) != XpOk ||
        key.SetInt(u"LNumber", ++n) != XpOk) {
      state.SkipWithError("write failed");
    }
  }
}
BENCHMARK(BM_RegistrySettingsWrite)->UseRealTime();

// range(0) processes each make 200 durable writes to the same hive at once;
// items per second is their combined throughput. A failed write fails the
// child, and the run.
void BM_RegistryWritersAtOnce(benchmark::State& state) {
  BenchDir();
  const int processes = static_cast<int>(state.range(0));
  constexpr int kWrites = 200;
  for (auto _ : state) {
    std::vector<pid_t> pids;
    for (int p = 0; p < processes; ++p) {
      pid_t pid = ::fork();
      if (pid == 0) {
        XpRegistry key;
        int bad = key.Open(u"Software\\Orvo Corporation\\Bench", XpRegistryCurrentUser, 3) != XpOk;
        std::string tag = std::to_string(p);
        tag.insert(tag.begin(), 'p');
        XpString name = XpString::FromUtf8(tag);
        for (int i = 0; i < kWrites && !bad; ++i) bad = key.SetInt(name, i) != XpOk;
        ::_exit(bad);
      }
      pids.push_back(pid);
    }
    for (pid_t pid : pids) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("a writer failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * processes * kWrites);
}
BENCHMARK(BM_RegistryWritersAtOnce)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
