// File access of the property-list codec: whole-file reads and replacing
// writes. Private to plist/.
#pragma once

#include "platform/XpString.h"
#include "sync/XpResult.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace XpIniFileIo {

// The allocator the buffer of ReadAll comes from (the XML library's, so
// that it can parse the buffer in place and free it).
struct Allocator {
  void* (*allocate)(std::size_t);
  void (*deallocate)(void*);
};

// Reads the whole file into one buffer from `allocator`, which the caller
// owns on success. More than `maxBytes` gives XpErrNoMemory (a regular file
// is then not read at all); other failures are XpErrFile* codes.
[[nodiscard]] XpResult ReadAll(const XpString& path, Allocator allocator, std::uint64_t maxBytes, void** data,
                               std::size_t* size);

// Writes a new file beside `target` and renames it over the target on
// Commit. Destroying an uncommitted writer removes the temporary file, so
// the target is only ever replaced whole.
class ReplacingWriter {
 public:
  explicit ReplacingWriter(const XpString& target);
  ReplacingWriter(const ReplacingWriter&) = delete;
  ReplacingWriter& operator=(const ReplacingWriter&) = delete;
  ~ReplacingWriter();

  // Creates the temporary file.
  [[nodiscard]] XpResult Begin();
  // Appends; the first failure is kept and reported by Commit.
  void Write(const void* data, std::size_t size);
  // Closes the temporary file and renames it over the target.
  [[nodiscard]] XpResult Commit();

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  int error_ = 0;  // errno of the first failed write
};

}  // namespace XpIniFileIo
