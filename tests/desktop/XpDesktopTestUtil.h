// Helpers of the dialog tests: a private Xvfb, the transcript, and running
// one scripted session.
#pragma once

#include <string>
#include <vector>

namespace xptest {

// ":N" of an Xvfb started for this test process (once; stopped at exit), or
// empty when Xvfb is not installed or does not come up.
const std::string& XvfbDisplay();

// The lines of a transcript file.
std::vector<std::string> ReadLines(const std::string& path);
// The lines that start with `prefix` (e.g. {"event":"end").
std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines,
                                           const std::string& prefix);

// One UI session: XP_UI, a script and a fresh transcript, set for what the
// test does next; Finish() ends it and returns the transcript.
class UiSession {
 public:
  UiSession(const std::string& backend, const std::string& script);
  ~UiSession();
  std::vector<std::string> Finish();

 private:
  std::string transcript_;
  bool finished_ = false;
};

}  // namespace xptest
