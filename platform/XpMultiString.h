// MultiString: an ordered list of paths, and its shell layout.
//
// The layout is each path followed by one NUL, the whole ended by a second
// NUL ("a\0b\0\0"); an empty list has no layout at all (Layout() is empty,
// Data() is null). A path may not be empty or hold a NUL: it would end the
// layout early, so Add refuses it.
#pragma once

#include "platform/XpString.h"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

class MultiString {
 public:
  MultiString() = default;
  MultiString(std::initializer_list<XpString> paths) {
    for (const XpString& p : paths) Add(p);
  }
  // Reads a layout as produced by Layout(); null reads as the empty list.
  static MultiString FromLayout(const char16_t* layout) {
    MultiString list;
    if (layout == nullptr) return list;
    while (*layout != 0) {
      XpString path(layout);
      layout += path.Length() + 1;
      list.Add(path);
    }
    return list;
  }

  // False (and nothing added) for an empty path or one holding a NUL.
  bool Add(const XpString& path) {
    if (path.IsEmpty() || path.ToView().find(u'\0') != XpString::View::npos) return false;
    paths_.push_back(path);
    layout_.clear();
    return true;
  }
  void Clear() {
    paths_.clear();
    layout_.clear();
  }

  std::size_t Count() const noexcept { return paths_.size(); }
  bool IsEmpty() const noexcept { return paths_.empty(); }
  const XpString& operator[](std::size_t index) const { return paths_[index]; }
  std::vector<XpString>::const_iterator begin() const noexcept { return paths_.begin(); }
  std::vector<XpString>::const_iterator end() const noexcept { return paths_.end(); }

  // The shell layout: sum of lengths + one NUL per path + one more units.
  const std::u16string& Layout() const {
    if (layout_.empty() && !paths_.empty()) {
      for (const XpString& p : paths_) {
        layout_.append(p.ToView());
        layout_.push_back(u'\0');
      }
      layout_.push_back(u'\0');
    }
    return layout_;
  }
  // The layout's first unit, or null for an empty list.
  const char16_t* Data() const { return paths_.empty() ? nullptr : Layout().data(); }

 private:
  std::vector<XpString> paths_;
  mutable std::u16string layout_;  // built on first use
};
