// The portable half of the directory family: the entry filter.
#include "platform/XpDir.h"

bool XpAbstractDir::Accepts(bool isDirectory, const XpString& name) const {
  if ((filterFlags_ & (isDirectory ? kDirectories : kFiles)) == 0) return false;
  const XpString::View n = name.ToView();
  const XpString::View f = filter_.ToView();
  if (filterFlags_ & kNameEquals) return n == f;
  if (filterFlags_ & kNameBegins) return n.starts_with(f);
  if (filterFlags_ & kNameEnds) return n.ends_with(f);
  return true;
}
