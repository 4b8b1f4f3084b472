// The registry hives on SQLite. docs/registry.md describes the schema, the
// locking and what happens to a hive that cannot be used.
#include "platform/posix/XpRegistryStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace XpRegistryDetail {

namespace {

constexpr int kSchemaVersion = 1;
// 16 << 20 is 16,777,216 bytes. WriteValues and ApplyChanges reject any single value's data above
// this before touching the database.
constexpr std::size_t kMaxData = 16u << 20;
// Longer than any writer holds the hive; after this a caller gets XpErrFailed.
constexpr auto kBusyLimit = std::chrono::seconds(60);

// The UNIQUE path column gives an index for exact lookups (kFindKey) and for the range scans over
// a subtree. keys_by_parent serves the child listing ordered by path. vals rows go with their key
// through ON DELETE CASCADE, which only acts because OpenDb turns foreign_keys on. Row 1 with the
// empty path is the root that BindOrCreateLocked and StoredPath start or stop at.
const char kSchema[] =
    "CREATE TABLE keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"  // never reused: a deleted key stays deleted
    " parent INTEGER,"                        // NULL for the root
    " name TEXT NOT NULL,"                    // the component as first spelt
    " path TEXT NOT NULL UNIQUE);"            // folded components joined by '\'
    "CREATE INDEX keys_by_parent ON keys(parent, path);"
    "CREATE TABLE vals("
    " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
    " fold TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY(key, fold)) WITHOUT ROWID;"
    "INSERT INTO keys(id, parent, name, path) VALUES(1, NULL, '', '');"
    "PRAGMA user_version = 1;";

// Each entry indexes both kSql and SqliteHive::stmt_, so the two must list the statements in the
// same order; kStmtCount sizes both arrays.
enum Stmt {
  kFindKey,
  kInsertKey,
  kReadValue,
  kReadValueByPath,
  kUpsertValue,
  kDeleteValue,
  kListSubkeys,
  kListValueNames,
  kListValues,
  kSubtree,
  kDeleteSubtree,
  kKeyById,
  kBegin,
  kBeginImmediate,
  kCommit,
  kRollback,
  kStmtCount
};

// kReadValueByPath returns one row when the key exists, with NULL type and data when it lacks the
// value, and no row when the key is missing. The upsert leaves name untouched on conflict, so a
// value keeps the spelling of its first write.
const char* const kSql[kStmtCount] = {
    "SELECT id FROM keys WHERE path = ?1",
    "INSERT INTO keys(parent, name, path) VALUES(?1, ?2, ?3)",
    "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2",
    "SELECT k.id, v.type, v.data FROM keys AS k LEFT JOIN vals AS v ON v.key = k.id AND v.fold = ?2 "
    "WHERE k.path = ?1",
    "INSERT INTO vals(key, fold, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data",
    "DELETE FROM vals WHERE key = ?1 AND fold = ?2",
    "SELECT name FROM keys WHERE parent = ?1 ORDER BY path",
    "SELECT name FROM vals WHERE key = ?1 ORDER BY fold",
    "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY fold",
    "SELECT id, parent, name FROM keys WHERE path = ?1 OR (path >= ?2 AND path < ?3) ORDER BY path",
    "DELETE FROM keys WHERE path = ?1 OR (path >= ?2 AND path < ?3)",
    "SELECT parent, name FROM keys WHERE id = ?1",
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
};

// Extended result codes are on (OpenDb), so the low byte is masked to get the primary code;
// SQLITE_BUSY_SNAPSHOT, for example, counts as busy.
bool IsBusy(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED; }
bool IsCorrupt(int rc) { return (rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB; }

// Short sleeps first: a writer holds the hive for one fsync, and a waiter
// that sleeps longer than that costs the pair of processes throughput.
void Backoff(int attempt) {
  // Seeded per thread from the pid and a stack address, so processes and threads waiting on the
  // same hive pick different delays.
  thread_local std::minstd_rand rng(static_cast<unsigned>(::getpid()) ^
                                    static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&attempt)));
  // The sleep falls in [ceiling/2, 1.5*ceiling) µs. Attempt 0 gives ceiling 20, a nap of 10 to 29
  // µs. From attempt 7 on, 20 << 7 = 2560 is capped to 2000, so naps run 1000 to 2999 µs.
  int ceiling = std::min(20 << std::min(attempt, 7), 2000);
  std::this_thread::sleep_for(std::chrono::microseconds(ceiling / 2 + static_cast<int>(rng() % static_cast<unsigned>(ceiling))));
}

// Installed on every connection by OpenDb. Returning 0 makes SQLite give up and return the busy
// code to the statement.
int BusyHandler(void*, int attempt) {
  // Past the limit (about 60 s of 2 ms naps) the caller gets XpErrFailed.
  if (attempt > 30000) return 0;
  Backoff(attempt);
  return 1;
}

// Range [lo, hi) of the folded paths strictly below `folded`.
void SubtreeBounds(const std::string& folded, std::string* lo, std::string* hi) {
  // The empty path is the root, so every other key lies below it.
  if (folded.empty()) {
    *lo = "";
    *hi = "\xFF";  // never starts UTF-8, so above every path
  } else {
    *lo = folded;
    // For "a\b", lo is "a\b\" and hi is "a\b]". Every descendant starts with "a\b\", so it sorts
    // in [lo, hi). A sibling such as "a\bc" falls outside, because 'c' follows ']'.
    lo->push_back('\\');
    *hi = folded;
    hi->push_back(']');  // ']' follows '\'
  }
}

// mkdir -p. Each pass cuts the path at the next '/' after the previous one, so "/var/lib/x" tries
// "/var", "/var/lib", then the whole path. EEXIST is tolerated, which covers parts that already
// exist and another process creating them at the same moment.
bool MakeDirs(const std::string& dir, mode_t mode) {
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    partial = dir.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  // EEXIST is also returned for a non-directory, so the final stat decides whether the result is
  // really a folder.
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Falls back from a non-empty $HOME to the password entry of the real uid, and then to "/".
std::string HomeDir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  struct passwd pw, *found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found) return found->pw_dir;
  return "/";
}

// Borrows one of the hive's prepared statements for a single use. The destructor resets it and
// clears its bindings, so the next user of the same stmt_ slot starts clean; finalising stays with
// CloseDb.
class Statement {
 public:
  explicit Statement(sqlite3_stmt* s) : s_(s) {}
  ~Statement() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return s_; }
  void Bind(int i, std::int64_t v) { sqlite3_bind_int64(s_, i, v); }
  void Bind(int i, const std::string& text) {
    // SQLITE_STATIC does not copy, so the bound string must outlive every step of this Statement.
    // BindWrite uses SQLITE_TRANSIENT for its local string for that reason.
    sqlite3_bind_text(s_, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  }
  void BindBlob(int i, std::span<const std::uint8_t> data) {
    // An empty span has no guaranteed data pointer, and a null pointer would bind NULL, which the
    // NOT NULL data column rejects. Binding "" with length 0 stores an empty blob instead.
    sqlite3_bind_blob(s_, i, data.empty() ? "" : static_cast<const void*>(data.data()),
                      static_cast<int>(data.size()), SQLITE_STATIC);
  }
  // A NULL column yields an empty string.
  std::string Text(int col) const {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col))) : std::string();
  }
  std::vector<std::uint8_t> Blob(int col) const {
    auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s_, col));
    return p ? std::vector<std::uint8_t>(p, p + sqlite3_column_bytes(s_, col)) : std::vector<std::uint8_t>();
  }

 private:
  sqlite3_stmt* s_;
};

// Bumped in a forked child. Each SqliteHive records the value at construction, and Usable and
// CheckWritable refuse a hive whose recorded generation differs, so objects inherited from the
// parent never touch the parent's connection.
std::atomic<unsigned> g_forkGeneration{0};

class SqliteHive;

std::mutex g_slotsMutex;
// Index 0 is the user hive and 1 the machine hive. env records the variables as they were when the
// hive was made, with an unset variable held as "".
struct Slot {
  std::string env[3];  // XP_REGISTRY_DIR, XDG_CONFIG_HOME, HOME when it was made
  std::shared_ptr<Hive> hive;
};
Slot g_slots[2];

class SqliteHive final : public Hive {
 public:
  SqliteHive(std::string file, bool machine)
      : file_(std::move(file)), machine_(machine), generation_(g_forkGeneration.load()) {}
  ~SqliteHive() override { CloseDb(); }

  // The acquire load pairs with the release stores of writable_ in OpenDb and Fail.
  XpResult CheckWritable() override {
    // Keys are opened for writing on every settings call: skip the lock once
    // the hive is known to be writable.
    if (writable_.load(std::memory_order_acquire) &&
        generation_ == g_forkGeneration.load(std::memory_order_relaxed)) {
      return XpOk;
    }
    std::lock_guard lock(mu_);
    return Usable(true) ? XpOk : XpErrFailed;
  }

  // A missing key reaches Fail with SQLITE_DONE, which returns XpErrFailed without a diagnostic.
  XpResult FindKey(KeyRef* key) override {
    std::lock_guard lock(mu_);
    if (!Usable(false)) return XpErrFailed;
    Statement s(stmt_[kFindKey]);
    s.Bind(1, key->path.folded);
    int rc = Step(s);
    if (rc != SQLITE_ROW) return Fail(rc);
    key->id = sqlite3_column_int64(s.get(), 0);
    return XpOk;
  }

  XpResult BindOrCreate(KeyRef* key) override {
    std::lock_guard lock(mu_);
    if (!Usable(true)) return XpErrFailed;
    return InWriteTransaction([&] { return BindOrCreateLocked(key); });
  }

  XpResult ReadValue(KeyRef* key, const std::string& folded, std::uint32_t* type,
                     std::vector<std::uint8_t>* data) override {
    std::lock_guard lock(mu_);
    if (!Usable(false)) return XpErrFailed;
    // A bound key needs only the value lookup; a missing value comes back as SQLITE_DONE and fails
    // quietly.
    if (key->id != 0) {
      Statement s(stmt_[kReadValue]);
      s.Bind(1, key->id);
      s.Bind(2, folded);
      int rc = Step(s);
      if (rc != SQLITE_ROW) return Fail(rc);
      *type = static_cast<std::uint32_t>(sqlite3_column_int64(s.get(), 0));
      *data = s.Blob(1);
      return XpOk;
    }
    // Not bound yet: find the key and the value in one statement.
    {
      Statement s(stmt_[kReadValueByPath]);
      s.Bind(1, key->path.folded);
      s.Bind(2, folded);
      int rc = Step(s);
      if (rc == SQLITE_ROW) {
        key->id = sqlite3_column_int64(s.get(), 0);
        // The key exists and its id is kept for later calls, even though this value is absent.
        if (sqlite3_column_type(s.get(), 1) == SQLITE_NULL) return XpErrFailed;
        *type = static_cast<std::uint32_t>(sqlite3_column_int64(s.get(), 1));
        *data = s.Blob(2);
        return XpOk;
      }
      if (rc != SQLITE_DONE) return Fail(rc);
    }
    // The key is missing: opening for writing promised to create it.
    InWriteTransaction([&] { return BindOrCreateLocked(key); });
    // A newly created key has no values, so the read still fails whatever the creation did.
    return XpErrFailed;
  }

  XpResult WriteValues(KeyRef* key, std::span<const ValueWrite> writes) override {
    for (const auto& w : writes) {
      // Checked before the lock so an oversized write costs no database access.
      if (w.data.size() > kMaxData) return XpErrFailed;
    }
    std::lock_guard lock(mu_);
    if (!Usable(true)) return XpErrFailed;
    if (key->id != 0 && writes.size() == 1) {
      // One statement is one transaction; the foreign key fails it when the
      // key has been deleted meanwhile.
      Statement s(stmt_[kUpsertValue]);
      BindWrite(s, key->id, writes[0]);
      int rc = StepRetrying(s);
      return rc == SQLITE_DONE ? XpOk : Fail(rc);
    }
    // Several writes, or a key not yet bound, need one BEGIN IMMEDIATE transaction; once it holds
    // the write lock, plain Step is used without retrying.
    return InWriteTransaction([&] {
      if (key->id == 0 && BindOrCreateLocked(key) != XpOk) return XpErrFailed;
      for (const auto& w : writes) {
        Statement s(stmt_[kUpsertValue]);
        BindWrite(s, key->id, w);
        int rc = Step(s);
        if (rc != SQLITE_DONE) return Fail(rc);
      }
      return XpOk;
    });
  }

  XpResult RemoveValue(KeyRef* key, const std::string& folded) override {
    std::lock_guard lock(mu_);
    if (!Usable(true)) return XpErrFailed;
    return InWriteTransaction([&] {
      if (key->id == 0 && BindOrCreateLocked(key) != XpOk) return XpErrFailed;
      Statement s(stmt_[kDeleteValue]);
      s.Bind(1, key->id);
      s.Bind(2, folded);
      int rc = Step(s);
      if (rc != SQLITE_DONE) return Fail(rc);
      // Zero rows deleted means the value did not exist. The failure rolls back the transaction,
      // including any key that BindOrCreateLocked just created.
      return sqlite3_changes(db_) > 0 ? XpOk : XpErrFailed;
    });
  }

  XpResult ListSubkeys(KeyRef* key, std::vector<XpString>* names) override {
    // Cleared before any check, so every failure leaves an empty list.
    names->clear();
    std::lock_guard lock(mu_);
    if (!Usable(false) || BindForRead(key) != XpOk) return XpErrFailed;
    Statement s(stmt_[kListSubkeys]);
    s.Bind(1, key->id);
    int rc;
    while ((rc = Step(s)) == SQLITE_ROW) names->push_back(FromWtf8(s.Text(0)));
    return rc == SQLITE_DONE ? XpOk : Fail(rc);
  }

  XpResult ListValues(KeyRef* key, bool withData, std::vector<XpRegistryValue>* values) override {
    values->clear();
    std::lock_guard lock(mu_);
    if (!Usable(false) || BindForRead(key) != XpOk) return XpErrFailed;
    return ListValuesLocked(key->id, withData, values);
  }

  XpResult DeleteKey(const KeyPath& path) override {
    std::lock_guard lock(mu_);
    if (!Usable(true)) return XpErrFailed;
    return InWriteTransaction([&] {
      int changed = 0;
      XpResult r = DeleteSubtreeLocked(path.folded, &changed);
      // Zero changed rows means no such key. The values go with their keys through the cascade.
      return r != XpOk ? r : changed > 0 ? XpOk : XpErrFailed;
    });
  }

  XpResult ReadTree(const KeyPath& path, std::vector<XpRegistryKeyDump>* keys) override {
    keys->clear();
    std::lock_guard lock(mu_);
    if (!Usable(false)) return XpErrFailed;
    // One read transaction, so the tree is one snapshot.
    if (Exec(kBegin) != SQLITE_DONE) return XpErrFailed;
    XpResult r = ReadTreeLocked(path, keys);
    Exec(kCommit);
    return r;
  }

  // All changes run in one write transaction, so a failure in any of them rolls back the whole
  // batch.
  XpResult ApplyChanges(const std::vector<XpRegistryChange>& changes) override {
    std::lock_guard lock(mu_);
    if (!Usable(true)) return XpErrFailed;
    return InWriteTransaction([&] {
      for (const auto& c : changes) {
        KeyRef key;
        if (!ParseKeyPath(c.path, &key.path)) return XpErrFailed;
        switch (c.kind) {
          case XpRegistryChange::Kind::CreateKey:
            if (BindOrCreateLocked(&key) != XpOk) return XpErrFailed;
            break;
          case XpRegistryChange::Kind::DeleteKey: {
            if (key.path.IsRoot()) return XpErrFailed;
            int changed = 0;
            // Deleting a key that does not exist is not an error here; changed is ignored.
            if (DeleteSubtreeLocked(key.path.folded, &changed) != XpOk) return XpErrFailed;
            break;
          }
          case XpRegistryChange::Kind::SetValue: {
            ValueWrite w;
            if (!ParseValueName(c.name.ToView(), &w.name) || c.data.size() > kMaxData) return XpErrFailed;
            w.type = c.type;
            w.data = c.data;
            if (BindOrCreateLocked(&key) != XpOk) return XpErrFailed;
            Statement s(stmt_[kUpsertValue]);
            BindWrite(s, key.id, w);
            int rc = Step(s);
            if (rc != SQLITE_DONE) return Fail(rc);
            break;
          }
          case XpRegistryChange::Kind::DeleteValue: {
            ValueName v;
            if (!ParseValueName(c.name.ToView(), &v)) return XpErrFailed;
            // Looked up without creating: removing a value from a missing key is skipped. A
            // missing value is not reported either, since changes are not checked.
            Statement find(stmt_[kFindKey]);
            find.Bind(1, key.path.folded);
            int rc = Step(find);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) return Fail(rc);
            Statement s(stmt_[kDeleteValue]);
            s.Bind(1, sqlite3_column_int64(find.get(), 0));
            s.Bind(2, v.folded);
            rc = Step(s);
            if (rc != SQLITE_DONE) return Fail(rc);
            break;
          }
        }
      }
      return XpOk;
    });
  }

 private:
  enum class State { Unopened, ReadWrite, ReadOnly, Broken };

  // Everything below runs with mu_ held.

  // Opens the connection on first use. False (with one diagnostic, except
  // for a missing hive that is only read) when the hive cannot serve.
  bool Usable(bool forWrite) {
    // Checked first, so in a forked child an inherited hive fails every call, whatever its state.
    if (generation_ != g_forkGeneration.load(std::memory_order_relaxed)) return false;
    switch (state_) {
      case State::ReadWrite:
        return true;
      case State::ReadOnly:
        if (forWrite) Report("no permission to write it");
        return !forWrite && db_ != nullptr;
      case State::Broken:
        return false;
      case State::Unopened:
        break;
    }
    // Only reached in the Unopened state. A failure that leaves the state Unopened makes the next
    // call look at the file again.
    struct stat st;
    if (::stat(file_.c_str(), &st) != 0) {
      // A missing file or folder is expected. Any other stat error is reported.
      if (errno != ENOENT && errno != ENOTDIR) return Report(std::strerror(errno)), false;
      if (!forWrite) return false;  // nothing there yet, reads give defaults
      if (!Create()) return false;
    } else if (!S_ISREG(st.st_mode)) {
      // Broken is final for this object: every later call fails at once.
      state_ = State::Broken;
      return Report("not a regular file"), false;
    }
    if (!OpenDb()) return false;
    if (state_ == State::ReadOnly && forWrite) return Report("no permission to write it"), false;
    // OpenDb returned true, so state_ is ReadWrite or ReadOnly here.
    return state_ == State::ReadWrite || (state_ == State::ReadOnly && db_ != nullptr);
  }

  bool Create() {
    // Folders get 0755 and files 0644 for the machine hive, and 0700 and 0600 for the user hive.
    // O_CREAT without O_EXCL lets a file that another process just made count as success.
    std::string dir = file_.substr(0, file_.rfind('/'));
    mode_t dirMode = machine_ ? 0755 : 0700;
    if (!dir.empty() && !MakeDirs(dir, dirMode)) {
      return Report(std::string("cannot create its folder: ") + std::strerror(errno)), false;
    }
    int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, machine_ ? 0644 : 0600);
    if (fd < 0) return Report(std::string("cannot create it: ") + std::strerror(errno)), false;
    ::close(fd);
    return true;
  }

  bool OpenDb() {
    // Read-write first; if that open fails, the hive is opened read-only, which
    // sqlite3_db_readonly then reports.
    int rc = sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      CloseDb();
      rc = sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
      if (rc != SQLITE_OK) {
        CloseDb();
        return Report(std::string("cannot open it: ") + std::strerror(errno)), false;
      }
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_handler(db_, BusyHandler, nullptr);
    bool readOnly = sqlite3_db_readonly(db_, "main") == 1;

    // Look before touching: a damaged file is reported and left as it is.
    std::string problem;
    {
      sqlite3_stmt* check = nullptr;
      // A healthy file yields a single row "ok". Any other row text becomes the problem. A prepare
      // or step error becomes its SQLite error string.
      rc = sqlite3_prepare_v2(db_, "PRAGMA quick_check", -1, &check, nullptr);
      if (rc == SQLITE_OK) {
        rc = sqlite3_step(check);
        if (rc == SQLITE_ROW) {
          auto* text = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
          if (!text || std::strcmp(text, "ok") != 0) problem = text ? text : "integrity check failed";
        }
      }
      sqlite3_finalize(check);
      if (problem.empty() && rc != SQLITE_ROW) problem = sqlite3_errstr(rc);
    }
    if (!problem.empty()) {
      CloseDb();
      // A corrupt code, or a check that ran and found damage, marks the hive Broken. Other errors,
      // such as a busy or I/O failure, leave it Unopened so a later call tries again.
      if (IsCorrupt(rc) || rc == SQLITE_ROW) {
        state_ = State::Broken;
        return Report("the file is corrupt (" + problem + "); it is left untouched"), false;
      }
      return Report(problem), false;
    }

    int version = PragmaInt("PRAGMA user_version");
    // An empty file also has user_version 0 but no tables, and is initialised below when it can be
    // written.
    if (version == 0 && PragmaInt("SELECT count(*) FROM sqlite_master") > 0) {
      CloseDb();
      state_ = State::Broken;
      return Report("not a registry hive (an unrelated database); it is left untouched"), false;
    }
    if (version > kSchemaVersion) {
      CloseDb();
      state_ = State::Broken;
      return Report("written by a newer version (schema " + std::to_string(version) + ")"), false;
    }
    if (!readOnly) {
      int persist = 1;  // keeps -wal and -shm, so readers without write access can open it
      sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
      // journal_size_limit 8388608 is 8 << 20 bytes: the WAL file kept on disk is truncated back
      // to 8 MiB after a checkpoint.
      if (sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;"
                            "PRAGMA journal_size_limit=8388608;",
                       nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::string why = sqlite3_errmsg(db_);
        CloseDb();
        return Report("cannot set it up: " + why), false;
      }
      // InitSchema closes the connection itself when it fails.
      if (version == 0 && !InitSchema()) return false;
    } else if (version == 0) {
      CloseDb();
      state_ = State::ReadOnly;  // an empty hive nobody may write: nothing to read
      return false;
    }
    for (int i = 0; i < kStmtCount; ++i) {
      // These statements fail to prepare when the expected tables or columns are absent, which is
      // taken to mean the file is not a hive.
      if (sqlite3_prepare_v3(db_, kSql[i], -1, SQLITE_PREPARE_PERSISTENT, &stmt_[i], nullptr) != SQLITE_OK) {
        std::string why = sqlite3_errmsg(db_);
        CloseDb();
        state_ = State::Broken;
        return Report("not a registry hive (" + why + ")"), false;
      }
    }
    state_ = readOnly ? State::ReadOnly : State::ReadWrite;
    writable_.store(!readOnly, std::memory_order_release);
    return true;
  }

  bool InitSchema() {
    // Two processes may create the same new hive at once.
    if (ExecSql("BEGIN IMMEDIATE") != SQLITE_OK) return Report("cannot initialise it"), false;
    int version = PragmaInt("PRAGMA user_version");
    int tables = PragmaInt("SELECT count(*) FROM sqlite_master");
    if (version == 0 && tables > 0) {
      ExecSql("ROLLBACK");
      CloseDb();
      state_ = State::Broken;
      return Report("not a registry hive (an unrelated database); it is left untouched"), false;
    }
    if (version == 0 && ExecSql(kSchema) != SQLITE_OK) {
      std::string why = sqlite3_errmsg(db_);
      ExecSql("ROLLBACK");
      CloseDb();
      return Report("cannot initialise it: " + why), false;
    }
    if (ExecSql("COMMIT") != SQLITE_OK) {
      ExecSql("ROLLBACK");
      CloseDb();
      return Report("cannot initialise it"), false;
    }
    return true;
  }

  // Used for setup and for statements that are not in stmt_. Busy results are retried with Backoff
  // until kBusyLimit has passed; then the busy code is returned.
  int ExecSql(const char* sql) {
    auto deadline = std::chrono::steady_clock::now() + kBusyLimit;
    for (int attempt = 0;; ++attempt) {
      int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
      if (!IsBusy(rc) || std::chrono::steady_clock::now() > deadline) return rc;
      Backoff(attempt);
    }
  }

  // -1 when the query cannot be prepared or returns no row.
  int PragmaInt(const char* sql) {
    sqlite3_stmt* s = nullptr;
    int value = -1;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
      value = sqlite3_column_int(s, 0);
    }
    sqlite3_finalize(s);
    return value;
  }

  void CloseDb() {
    // sqlite3_finalize on a null statement is a no-op, so a partly prepared set is safe to close.
    for (auto& s : stmt_) {
      sqlite3_finalize(s);
      s = nullptr;
    }
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
  }

  // One line per hive and process, however often it fails.
  void Report(const std::string& reason) {
    // Only the first reason reaches stderr for this object. A hive rebuilt by ForRoot after an
    // environment change can report again.
    if (reported_) return;
    reported_ = true;
    std::fprintf(stderr, "registry: cannot use the %s hive %s: %s; reads give defaults, writes fail\n",
                 machine_ ? "machine" : "user", file_.c_str(), reason.c_str());
  }

  XpResult Fail(int rc) {
    // A finished or row-returning step means a missing key or value, and a constraint failure
    // covers a key deleted meanwhile (the foreign key). These fail without a diagnostic.
    if (rc == SQLITE_DONE || rc == SQLITE_ROW || (rc & 0xFF) == SQLITE_CONSTRAINT) return XpErrFailed;
    if (IsCorrupt(rc)) {
      state_ = State::Broken;
      // Clearing writable_ stops the CheckWritable fast path from reporting a broken hive as
      // writable.
      writable_.store(false, std::memory_order_release);
      Report(std::string("the file is corrupt (") + sqlite3_errstr(rc) + "); it is left untouched");
    } else {
      Report(sqlite3_errmsg(db_));
    }
    return XpErrFailed;
  }

  int Step(Statement& s) { return sqlite3_step(s.get()); }

  // For a statement that is a transaction of its own: a busy hive is waited
  // for, never reported.
  int StepRetrying(Statement& s) {
    auto deadline = std::chrono::steady_clock::now() + kBusyLimit;
    for (int attempt = 0;; ++attempt) {
      int rc = sqlite3_step(s.get());
      if (!IsBusy(rc) || std::chrono::steady_clock::now() > deadline) return rc;
      // A statement must be reset before it is stepped again after a busy result.
      sqlite3_reset(s.get());
      Backoff(attempt);
    }
  }

  int Exec(Stmt which) {
    Statement s(stmt_[which]);
    // COMMIT and ROLLBACK are stepped once; every other statement is retried while busy.
    return which == kCommit || which == kRollback ? Step(s) : StepRetrying(s);
  }

  template <class Body>
  XpResult InWriteTransaction(Body body) {
    int rc = Exec(kBeginImmediate);
    if (rc != SQLITE_DONE) return Fail(rc);
    XpResult r = body();
    if (r == XpOk) {
      rc = Exec(kCommit);
      if (rc == SQLITE_DONE) return XpOk;
      r = Fail(rc);
    }
    // Some errors end the transaction themselves; autocommit shows whether one is still open to
    // roll back.
    if (!sqlite3_get_autocommit(db_)) Exec(kRollback);
    return r;
  }

  // The parameter numbers follow kUpsertValue: key id, folded name, spelt name, type, data.
  void BindWrite(Statement& s, std::int64_t keyId, const ValueWrite& w) {
    s.Bind(1, keyId);
    s.Bind(2, w.name.folded);
    std::string spelt = ToWtf8(w.name.name.ToView());
    // SQLITE_TRANSIENT makes SQLite copy spelt, which is destroyed when this function returns,
    // before the statement is stepped.
    sqlite3_bind_text(s.get(), 3, spelt.data(), static_cast<int>(spelt.size()), SQLITE_TRANSIENT);
    s.Bind(4, static_cast<std::int64_t>(w.type));
    s.BindBlob(5, w.data);
  }

  // Must run inside a write transaction, because it may insert several rows.
  XpResult BindOrCreateLocked(KeyRef* key) {
    {
      Statement s(stmt_[kFindKey]);
      s.Bind(1, key->path.folded);
      int rc = Step(s);
      if (rc == SQLITE_ROW) {
        key->id = sqlite3_column_int64(s.get(), 0);
        return XpOk;
      }
      if (rc != SQLITE_DONE) return Fail(rc);
    }
    std::int64_t parent = 1;  // the root row
    std::string prefix;
    // Walks the components from the root and creates each missing one. For "A\b" with "a" already
    // stored as id 5, prefix "a" finds 5, and prefix "a\b" is then inserted with parent 5 and name
    // "b". Its new rowid becomes the key's id.
    for (const auto& name : KeyNames(key->path)) {
      KeyPath one;
      // A single component is parsed only to get its folded form for the path prefix.
      ParseKeyPath(name, &one);
      if (!prefix.empty()) prefix += '\\';
      prefix += one.folded;
      Statement find(stmt_[kFindKey]);
      find.Bind(1, prefix);
      int rc = Step(find);
      if (rc == SQLITE_ROW) {
        parent = sqlite3_column_int64(find.get(), 0);
        continue;
      }
      if (rc != SQLITE_DONE) return Fail(rc);
      std::string spelt = ToWtf8(name.ToView());
      Statement insert(stmt_[kInsertKey]);
      insert.Bind(1, parent);
      insert.Bind(2, spelt);
      insert.Bind(3, prefix);
      rc = Step(insert);
      if (rc != SQLITE_DONE) return Fail(rc);
      parent = sqlite3_last_insert_rowid(db_);
    }
    key->id = parent;
    return XpOk;
  }

  // A key opened for writing and not bound yet is created by its first read.
  XpResult BindForRead(KeyRef* key) {
    if (key->id != 0) return XpOk;
    return InWriteTransaction([&] { return BindOrCreateLocked(key); });
  }

  XpResult ListValuesLocked(std::int64_t keyId, bool withData, std::vector<XpRegistryValue>* values) {
    // The names-only statement selects one column, so type and data are read only when withData is
    // set.
    Statement s(stmt_[withData ? kListValues : kListValueNames]);
    s.Bind(1, keyId);
    int rc;
    while ((rc = Step(s)) == SQLITE_ROW) {
      XpRegistryValue v;
      v.name = FromWtf8(s.Text(0));
      if (withData) {
        v.type = static_cast<std::uint32_t>(sqlite3_column_int64(s.get(), 1));
        v.data = s.Blob(2);
      }
      values->push_back(std::move(v));
    }
    return rc == SQLITE_DONE ? XpOk : Fail(rc);
  }

  // One statement deletes the key and everything in its range. *changed counts the key rows
  // removed; values go through the cascade.
  XpResult DeleteSubtreeLocked(const std::string& folded, int* changed) {
    std::string lo, hi;
    SubtreeBounds(folded, &lo, &hi);
    Statement s(stmt_[kDeleteSubtree]);
    s.Bind(1, folded);
    s.Bind(2, lo);
    s.Bind(3, hi);
    int rc = Step(s);
    if (rc != SQLITE_DONE) return Fail(rc);
    *changed = sqlite3_changes(db_);
    return XpOk;
  }

  XpResult ReadTreeLocked(const KeyPath& path, std::vector<XpRegistryKeyDump>* keys) {
    struct Node {
      std::int64_t parent;
      XpString name;
      std::vector<std::int64_t> children;  // in folded-name order
    };
    std::map<std::int64_t, Node> nodes;
    std::int64_t top = 0;
    {
      std::string lo, hi;
      SubtreeBounds(path.folded, &lo, &hi);
      Statement s(stmt_[kSubtree]);
      s.Bind(1, path.folded);
      s.Bind(2, lo);
      s.Bind(3, hi);
      int rc;
      std::vector<std::int64_t> order;
      while ((rc = Step(s)) == SQLITE_ROW) {
        std::int64_t id = sqlite3_column_int64(s.get(), 0);
        // The parent is kept for linking below; for the top key it points outside the subtree.
        nodes[id] = Node{sqlite3_column_int64(s.get(), 1), FromWtf8(s.Text(2)), {}};
        order.push_back(id);
      }
      if (rc != SQLITE_DONE) return Fail(rc);
      // No rows means the key does not exist.
      if (order.empty()) return XpErrFailed;
      top = order.front();  // the key itself sorts first
      // Rows come in folded-path order, which keeps siblings in name order.
      for (std::int64_t id : order) {
        auto parent = nodes.find(nodes[id].parent);
        // The top key is skipped, since its parent is not part of the subtree.
        if (id != top && parent != nodes.end()) parent->second.children.push_back(id);
      }
    }
    // Depth first, parents before children.
    XpString topPath;
    // The top is spelt as stored, while descendants take their stored names from nodes, so the
    // whole dump keeps the first spelling of each component.
    if (XpResult r = StoredPath(top, &topPath); r != XpOk) return r;
    std::vector<std::pair<std::int64_t, XpString>> stack{{top, topPath}};
    while (!stack.empty()) {
      auto [id, full] = stack.back();
      stack.pop_back();
      XpRegistryKeyDump dump;
      dump.path = full;
      XpResult r = ListValuesLocked(id, true, &dump.values);
      if (r != XpOk) return r;
      keys->push_back(std::move(dump));
      const auto& children = nodes[id].children;
      // Children are pushed in reverse so they pop in name order. Top "S" with children "A" and
      // "B" yields S, S\A and its subtree, then S\B.
      for (auto it = children.rbegin(); it != children.rend(); ++it) {
        // When the top is the root its path is empty, so children get their bare names without a
        // leading '\'.
        stack.emplace_back(*it, full.IsEmpty() ? nodes[*it].name : full + u"\\" + nodes[*it].name);
      }
    }
    return XpOk;
  }

  // The full path of a key as its components are spelt in the store.
  XpResult StoredPath(std::int64_t id, XpString* path) {
    std::vector<XpString> names;
    // Follows parent links up to the root row 1. For id 7 named "b" under id 5 named "A", it
    // collects "b" then "A" and joins them in reverse as "A\b".
    while (id != 1) {
      Statement s(stmt_[kKeyById]);
      s.Bind(1, id);
      int rc = Step(s);
      if (rc != SQLITE_ROW) return Fail(rc);
      names.push_back(FromWtf8(s.Text(1)));
      id = sqlite3_column_int64(s.get(), 0);
    }
    *path = XpString();
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      if (!path->IsEmpty()) *path += u"\\";
      *path += *it;
    }
    return XpOk;
  }

  // Guards every member below except writable_, which the CheckWritable fast path reads without
  // it.
  std::mutex mu_;
  const std::string file_;
  const bool machine_;
  const unsigned generation_;
  State state_ = State::Unopened;
  std::atomic<bool> writable_{false};  // state_ is ReadWrite, and stays so unless corruption shows up
  sqlite3* db_ = nullptr;
  // Indexed by Stmt; prepared by OpenDb and finalised by CloseDb.
  sqlite3_stmt* stmt_[kStmtCount] = {};
  bool reported_ = false;
};

void AfterForkInChild() {
  // The parent's connections belong to the parent: the child leaves them
  // alone (closing them could drop the parent's locks) and opens its own.
  g_forkGeneration.fetch_add(1);
  // Moving the pointer out empties the slot, so the next ForRoot builds a new hive. The extra
  // heap-held shared_ptr keeps the parent's hive alive, so its destructor, and with it CloseDb,
  // never runs in the child.
  for (auto& slot : g_slots) {
    new std::shared_ptr<Hive>(std::move(slot.hive));  // deliberately leaked
  }
  // Releases the lock taken by the prepare handler that ForRoot registered with pthread_atfork.
  g_slotsMutex.unlock();
}

}  // namespace

// XP_REGISTRY_DIR overrides both hives. Otherwise the user hive lives under XDG_CONFIG_HOME when
// that is absolute, and under HomeDir()/.config when it is not.
std::string Hive::PathForRoot(int root) {
  bool machine = root == XpRegistryLocalMachine;
  const char* dir = std::getenv("XP_REGISTRY_DIR");
  if (dir && *dir) return std::string(dir) + (machine ? "/machine.db" : "/user.db");
  if (machine) return "/var/lib/orvo/registry/machine.db";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base = config && config[0] == '/' ? std::string(config) : HomeDir() + "/.config";
  return base + "/orvo/registry/user.db";
}

std::shared_ptr<Hive> Hive::ForRoot(int root) {
  static std::once_flag once;
  std::call_once(once, [] {
    // The prepare handler takes g_slotsMutex so no thread is halfway through a slot update at the
    // fork. The parent releases it, and the child releases it in AfterForkInChild.
    pthread_atfork([] { g_slotsMutex.lock(); }, [] { g_slotsMutex.unlock(); }, AfterForkInChild);
  });
  bool machine = root == XpRegistryLocalMachine;
  // The variables the path depends on; the path is only rebuilt when one
  // changed (tests move XP_REGISTRY_DIR), as keys are opened very often.
  const char* env[3] = {std::getenv("XP_REGISTRY_DIR"), nullptr, nullptr};
  // The machine path depends only on XP_REGISTRY_DIR, and neither path reads the other two
  // variables when it is set; those are left null and compared as "".
  if (!machine && !(env[0] && *env[0])) {
    env[1] = std::getenv("XDG_CONFIG_HOME");
    env[2] = std::getenv("HOME");
  }
  std::lock_guard lock(g_slotsMutex);
  Slot& slot = g_slots[machine ? 1 : 0];
  bool same = slot.hive != nullptr;
  // Each variable is compared with the value recorded when the slot's hive was made, an unset one
  // as "". An empty slot, such as after a fork, never matches.
  for (int i = 0; i < 3 && same; ++i) same = slot.env[i] == (env[i] ? env[i] : "");
  if (!same) {
    // Keys opened before keep their hive.
    slot.hive = std::make_shared<SqliteHive>(PathForRoot(root), machine);
    for (int i = 0; i < 3; ++i) slot.env[i] = env[i] ? env[i] : "";
  }
  return slot.hive;
}

}  // namespace XpRegistryDetail
