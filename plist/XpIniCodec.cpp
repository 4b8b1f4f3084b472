// The XML codec of property lists, on pugixml. XpIniCodec.h has the format.
#include "plist/XpIniCodec.h"

#include "platform/XpClipboard.h"
#include "platform/XpCodePage.h"
#include "plist/XpIniArena_p.h"
#include "plist/XpIniFileIo_p.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <locale.h>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace {

// White-space-only text is kept only as the single child of an element, so
// that <string> </string> reads back as written while the white space
// between elements is dropped. Comments and processing instructions are kept
// as nodes so that they are skipped, or refused, where a key is expected.
// A text that comes before any other child of its element is stored as the
// element's value instead of as a node of its own: most elements hold just
// one text, and this halves the nodes to build and walk.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_comments |
                                   pugi::parse_pi | pugi::parse_embed_pcdata;

enum class Kind { Dict, Key, Array, True, False, Integer, Real, String, Date, Data, Plist, Comment, Text, CData, Other };

// strcmp against a short literal, inline: every element is classified.
template <std::size_t N>
bool NameIs(const char* name, const char (&literal)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (name[i] != literal[i]) return false;
  }
  return true;
}

// An element by its name.
Kind KindOfName(const char* name) {
  switch (name[0]) {
    case 'a': return NameIs(name, "array") ? Kind::Array : Kind::Other;
    case 'd':
      if (NameIs(name, "dict")) return Kind::Dict;
      if (NameIs(name, "date")) return Kind::Date;
      if (NameIs(name, "data")) return Kind::Data;
      return Kind::Other;
    case 'f': return NameIs(name, "false") ? Kind::False : Kind::Other;
    case 'i': return NameIs(name, "integer") ? Kind::Integer : Kind::Other;
    case 'k': return NameIs(name, "key") ? Kind::Key : Kind::Other;
    case 'p': return NameIs(name, "plist") ? Kind::Plist : Kind::Other;
    case 'r': return NameIs(name, "real") ? Kind::Real : Kind::Other;
    case 's': return NameIs(name, "string") ? Kind::String : Kind::Other;
    case 't': return NameIs(name, "true") ? Kind::True : Kind::Other;
    default: return Kind::Other;
  }
}

Kind KindOf(const pugi::xml_node& node) {
  switch (node.type()) {
    case pugi::node_comment: return Kind::Comment;
    case pugi::node_pcdata: return Kind::Text;
    case pugi::node_cdata: return Kind::CData;
    case pugi::node_element: return KindOfName(node.name());
    default: return Kind::Other;
  }
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsBlank(const char* text) {
  for (; *text; ++text) {
    if (!IsXmlSpace(*text)) return false;
  }
  return true;
}

// Comments are passed over wherever a key or a value is looked for, and so
// is the white-space-only text a single-child element keeps. The node found
// (null at the end) and its kind.
pugi::xml_node SkipIgnorable(pugi::xml_node node, Kind* kind) {
  for (; node; node = node.next_sibling()) {
    *kind = KindOf(node);
    if (*kind != Kind::Comment && !(*kind == Kind::Text && IsBlank(node.value()))) break;
  }
  return node;
}

// An element's text: its first plain text child; CDATA does not count.
const char* TextOf(const pugi::xml_node& element) {
  const char* embedded = element.value();  // a text before any other child
  if (*embedded) return embedded;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_pcdata) return child.value();
  }
  return "";
}

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Like atoll: white space, sign, digits up to the first other character;
// saturates instead of overflowing.
std::int64_t ParseInt64(const char* p) {
  while (IsCSpace(*p)) ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t value = 0;
  // 18 digits cannot reach the limit; only longer numbers need the check.
  for (int n = 0; n < 18 && *p >= '0' && *p <= '9'; ++n, ++p) value = value * 10 + unsigned(*p - '0');
  for (; *p >= '0' && *p <= '9'; ++p) {
    unsigned digit = static_cast<unsigned>(*p - '0');
    value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
  }
  return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

// Reals in the C locale whatever the thread's locale says.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr double kPowersOf10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Like strtod in the C locale, from `length` bytes of text followed by a NUL
// or by anything that cannot continue a number. Plain decimal text is
// converted here or by from_chars, which round the same way (correctly) at
// a fraction of the cost; what they read differently (leading space, '+',
// hex, inf and nan, overflow and underflow) goes to strtod.
double ParseReal(const char* text, std::size_t length) {
  const char* p = text + (*text == '-');
  bool decimal = IsDigit(*p) || (*p == '.' && IsDigit(p[1]));
  if (decimal && !(p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))) {
    // Zeros that end a fraction change nothing.
    const char* start = p;
    while (IsDigit(*p)) ++p;
    const char* end = p;
    const char* point = nullptr;
    if (*p == '.') {
      point = p++;
      while (IsDigit(*p)) ++p;
      end = p;
      while (end > point + 1 && end[-1] == '0') --end;
      if (end == point + 1) end = point;
    }
    if (*p == 'e' || *p == 'E') {
      end = text + length;
    } else {
      // Up to 15 significant digits and 22 decimals: digits and power of
      // ten are exact doubles, so one division rounds correctly, as strtod
      // does.
      std::uint64_t mantissa = 0;
      int significant = 0;
      int decimals = 0;
      for (const char* q = start; q < end; ++q) {
        if (*q == '.') continue;
        if (point != nullptr && q > point) ++decimals;
        if (mantissa == 0 && *q == '0') continue;
        mantissa = mantissa * 10 + static_cast<unsigned>(*q - '0');
        ++significant;
      }
      if (significant <= 15 && decimals <= 22) {
        double value = static_cast<double>(mantissa) / kPowersOf10[decimals];
        return *text == '-' ? -value : value;
      }
    }
    double value = 0;
    auto [stop, ec] = std::from_chars(text, end, value);
    if (ec == std::errc()) return value;
  }
  return strtod_l(text, nullptr, CLocale());
}

// UTF-8 text of the document as a string; plain ASCII is widened without
// the general decoder.
XpString ToXpString(const char* text, std::size_t length, std::u16string& scratch) {
  scratch.resize(length);
  for (std::size_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      scratch.clear();
      XpUtf8ToUtf16(std::string_view(text, length), scratch);
      break;
    }
    scratch[i] = c;
  }
  return XpString(scratch.data(), scratch.size());
}

}  // namespace

// Fills a tree from a parsed document. A friend of the containers: values
// are appended in place rather than through Add's path handling, which a
// key without "/" does not need.
class XpIniReader {
 public:
  // The root dict: 0 or XpErrIniStructure. The nodes come from the
  // dictionary's arena (from the heap when there is none).
  XpResult ReadRoot(const pugi::xml_node& dictElement, XpIniDict& dict) {
    UseArenaOf(dict);
    XpResult r = ReadDict(dictElement, dict, 1);
    return tooDeep_ ? XpErrIniStructure : r;
  }

  // Documents in the plain form that we (and most writers) produce are read
  // in one pass over the bytes, without building the XML library's tree
  // first: UTF-8, the declaration optional, "plist" holding one "dict",
  // white space between elements, no comments, CDATA, DOCTYPE, processing
  // instructions or other attributes, no references but the five
  // predefined entities, no CR or NUL in a text, no key that fails to add
  // a container, nothing nested too deep. Such a document is well-formed,
  // and reads as the general way would read it. False as soon as the
  // document leaves that form: `dict` is then partly filled, to be cleared
  // and read the general way, which also gives the results for bad input.
  bool ReadPlain(const char* data, std::size_t size, XpIniDict& dict) {
    p_ = data;
    end_ = data + size;
    if (!Eat("<?xml version=\"1.0\" encoding=\"utf-8\"?>")) (void)Eat("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    SkipSpace();
    if (!Eat("<plist version=\"1.0\">") && !Eat("<plist>")) return false;
    SkipSpace();
    UseArenaOf(dict);
    if (!Eat("<dict/>") && !(Eat("<dict>") && PlainDict(dict, 1))) return false;
    SkipSpace();
    if (!Eat("</plist>")) return false;
    SkipSpace();
    return p_ == end_;
  }

 private:
  void UseArenaOf(XpIniDict& dict) {
    if (dict.arena_ == nullptr) dict.arena_ = new (std::nothrow) XpIniArena();
    arena_ = dict.arena_;
  }

  // The entries of a dictionary being read. Files list keys in ascending
  // order, so a new key is normally checked and appended after one
  // comparison with the last. The first key out of order switches to a hash
  // index (no quadratic inserts on unsorted files); the entries are then
  // sorted once when the dictionary is done, however its reading ends.
  class DictFill {
   public:
    explicit DictFill(XpIniDict::Entries& entries) : entries_(entries) {}
    DictFill(const DictFill&) = delete;
    DictFill& operator=(const DictFill&) = delete;
    ~DictFill() {
      if (!index_) return;
      std::sort(entries_.begin(), entries_.end(), [](const XpIniDict::Entry& a, const XpIniDict::Entry& b) {
        return a.first.ToView() < b.first.ToView();
      });
    }

    XpIniElement* Find(std::u16string_view key) const {
      if (index_) {
        auto it = index_->find(key);
        return it == index_->end() ? nullptr : it->second;
      }
      if (entries_.empty() || entries_.back().first.ToView() < key) return nullptr;
      auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                 [](const XpIniDict::Entry& e, std::u16string_view k) { return e.first.ToView() < k; });
      return it != entries_.end() && it->first.ToView() == key ? it->second : nullptr;
    }

    // Adds the node `make` () returns under `key`, unless the key is there
    // already (XpErrIniExists, nothing made).
    template <class MakeFn>
    XpResult Add(XpString& key, MakeFn make) {
      std::u16string_view view = key.ToView();
      bool append = !index_ && (entries_.empty() || entries_.back().first.ToView() < view);
      if (!append) {
        if (Find(view) != nullptr) return XpErrIniExists;
        if (!index_) {
          index_ = std::make_unique<Index>();
          index_->reserve(entries_.capacity());
          // Views into the keys' buffers, which stay put when the vector
          // grows.
          for (const XpIniDict::Entry& e : entries_) index_->emplace(e.first.ToView(), e.second);
        }
      }
      XpIniElement* node = make();
      if (node == nullptr) return XpErrNoMemory;
      entries_.emplace_back(std::move(key), node);
      if (index_) index_->emplace(view, node);
      return XpOk;
    }

   private:
    using Index = std::unordered_map<std::u16string_view, XpIniElement*>;
    XpIniDict::Entries& entries_;
    std::unique_ptr<Index> index_;
  };

  XpResult ReadDict(const pugi::xml_node& element, XpIniDict& dict, int depth) {
    DictFill fill(dict.entries_);
    // A first child that is text, kept in the element itself: only white
    // space may stand where the first key belongs.
    if (!IsBlank(element.value())) return XpErrIniStructure;
    dict.entries_.reserve(dict.entries_.size() + CountElements(element) / 2);
    Kind kind = Kind::Other;
    pugi::xml_node node = SkipIgnorable(element.first_child(), &kind);
    while (node && !tooDeep_) {
      if (kind != Kind::Key) return XpErrIniStructure;
      const char* key = TextOf(node);
      if (*key == '\0') return XpErrIniStructure;
      Kind valueKind = Kind::Other;
      pugi::xml_node value = SkipIgnorable(node.next_sibling(), &valueKind);
      if (!value) return XpOk;  // a key without a value is dropped
      std::size_t length = std::strlen(key);
      if (std::memchr(key, '/', length) == nullptr) {
        XpString keyText = InternKey(std::string_view(key, length), std::string_view(key, length));
        (void)ReadValue(value, valueKind, depth, [&](int type, XpIniValue& v, XpIniElement** created) {
          return fill.Add(keyText, [&] {
            XpIniElement* child = NewNode(type, v);
            if (created) *created = child;
            return child;
          });
        });
      } else {
        // As Add does it: the head names a child of this dictionary, which
        // is complete by now, and the rest is that child's business.
        XpString path = ToXpString(key, length, textScratch_);
        std::u16string_view view = path.ToView();
        std::size_t slash = view.find(u'/');
        (void)ReadValue(value, valueKind, depth, [&](int type, XpIniValue& v, XpIniElement** created) {
          XpIniElement* child = fill.Find(view.substr(0, slash));
          return child ? child->Add(view.substr(slash + 1), type, v, created) : XpErrIniNotFound;
        });
      }
      node = SkipIgnorable(value.next_sibling(), &kind);
    }
    return XpOk;
  }

  void ReadArray(const pugi::xml_node& element, XpIniArray& array, int depth) {
    array.items_.reserve(array.items_.size() + CountElements(element));
    for (pugi::xml_node item = element.first_child(); item && !tooDeep_; item = item.next_sibling()) {
      (void)ReadValue(item, KindOf(item), depth, [&](int type, XpIniValue& v, XpIniElement** created) {
        XpIniElement* child = NewNode(type, v);
        if (child == nullptr) return XpErrNoMemory;
        array.items_.push_back(child);
        if (created) *created = child;
        return XpOk;
      });
    }
  }

  // The node an Add of `type` with `value` makes; a text is moved in.
  XpIniElement* NewNode(int type, XpIniValue& value) noexcept {
    switch (type) {
      case XpIniTypeBool: return Make<XpIniBool>(value.number != 0);
      case XpIniTypeInt: return Make<XpIniInt>(value.number);
      case XpIniTypeReal: return Make<XpIniReal>();
      case XpIniTypeString: return Make<XpIniString>(std::move(value.text));
      case XpIniTypeData: return Make<XpIniMemChunk>();
      case XpIniTypeDate: return Make<XpIniDate>();
      case XpIniTypeArray: return Make<XpIniArray>();
      case XpIniTypeDict: return Make<XpIniDict>();
      default: return nullptr;
    }
  }

  template <class T, class... Args>
  T* Make(Args&&... args) noexcept {
    if (arena_ == nullptr) return new (std::nothrow) T(std::forward<Args>(args)...);
    void* memory = arena_->Allocate(sizeof(T));
    if (memory == nullptr) return nullptr;
    T* node = new (memory) T(std::forward<Args>(args)...);
    node->inArena_ = true;
    return node;
  }

  // Element children: an upper bound of the values a container gets, so
  // that its vector is allocated once.
  static std::size_t CountElements(const pugi::xml_node& element) {
    std::size_t n = 0;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
      n += child.type() == pugi::node_element;
    }
    return n;
  }

  // ---- The plain form, read from the bytes (see ReadPlain) ----

  bool Eat(std::string_view text) {
    if (static_cast<std::size_t>(end_ - p_) < text.size() || std::memcmp(p_, text.data(), text.size()) != 0) {
      return false;
    }
    p_ += text.size();
    return true;
  }

  void SkipSpace() {
    while (p_ < end_ && IsXmlSpace(*p_)) ++p_;
  }

  // "<name>" or "<name/>" of a value element; any other name (or form) is
  // left to the general way.
  bool StartTag(Kind* kind, bool* empty) {
    if (end_ - p_ < 4 || *p_ != '<') return false;
    auto is = [this](std::string_view name, Kind k, Kind* out) {
      if (static_cast<std::size_t>(end_ - p_) < name.size() + 2 || std::memcmp(p_ + 1, name.data(), name.size()) != 0) {
        return false;
      }
      *out = k;
      return true;
    };
    bool known = false;
    switch (p_[1]) {
      case 'a': known = is("array", Kind::Array, kind); break;
      case 'd': known = is("dict", Kind::Dict, kind) || is("date", Kind::Date, kind) || is("data", Kind::Data, kind); break;
      case 'f': known = is("false", Kind::False, kind); break;
      case 'i': known = is("integer", Kind::Integer, kind); break;
      case 'r': known = is("real", Kind::Real, kind); break;
      case 's': known = is("string", Kind::String, kind); break;
      case 't': known = is("true", Kind::True, kind); break;
      default: break;
    }
    if (!known) return false;
    static constexpr std::size_t kLengths[] = {4, 3, 5, 4, 5, 7, 4, 6, 4, 4};  // by Kind, Dict to Data
    p_ += 1 + kLengths[static_cast<int>(*kind)];
    *empty = Eat("/>");
    return *empty || Eat(">");
  }

  // The first '<' from p_ on (null when there is none), and whether a '&',
  // CR or NUL comes before it. Sixteen bytes at a time: most of a document
  // is text.
  const char* ScanText(bool* special) const {
    const char* q = p_;
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&'), cr = _mm_set1_epi8('\r');
    const __m128i nul = _mm_setzero_si128();
    unsigned specials = 0;
    for (; end_ - q >= 16; q += 16) {
      __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      auto stop = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, lt)));
      auto other = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(chunk, amp), _mm_cmpeq_epi8(chunk, cr)), _mm_cmpeq_epi8(chunk, nul))));
      if (stop != 0) {
        unsigned before = (stop & (0u - stop)) - 1;  // the bits below the first '<'
        *special = (specials | (other & before)) != 0;
        return q + __builtin_ctz(stop);
      }
      specials |= other;
    }
    *special = specials != 0;
#else
    *special = false;
#endif
    for (; q < end_; ++q) {
      if (*q == '<') return q;
      *special |= *q == '&' || *q == '\r' || *q == '\0';
    }
    return nullptr;
  }

  // The text of an element up to its end tag `close`, the predefined
  // entities decoded. `raw` is the text as the document has it (alive for
  // the whole reading); `text` is the same or a decoded copy.
  template <std::size_t N>
  bool ElementText(const char (&close)[N], std::string_view* raw, std::string_view* text) {
    bool special = false;
    const char* lt = ScanText(&special);
    if (lt == nullptr) return false;
    *raw = std::string_view(p_, static_cast<std::size_t>(lt - p_));
    *text = *raw;
    if (special) {
      decoded_.clear();
      for (const char* q = p_; q < lt;) {
        char c = *q;
        if (c == '\r' || c == '\0') return false;  // line ends are normalised the general way
        if (c != '&') {
          decoded_ += c;
          ++q;
          continue;
        }
        static constexpr std::pair<std::string_view, char> kEntities[] = {
            {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
        bool known = false;
        for (const auto& [entity, value] : kEntities) {
          if (static_cast<std::size_t>(lt - q) >= entity.size() && std::memcmp(q, entity.data(), entity.size()) == 0) {
            decoded_ += value;
            q += entity.size();
            known = true;
            break;
          }
        }
        if (!known) return false;
      }
      *text = decoded_;
    }
    p_ = lt;
    if (static_cast<std::size_t>(end_ - p_) < N - 1 || std::memcmp(p_, close, N - 1) != 0) return false;
    p_ += N - 1;
    return true;
  }

  // The values of a container are gathered in a vector kept per depth
  // and moved into the container at its end, however the reading ends:
  // one allocation of the right size instead of one per doubling.
  template <class Vector>
  class Gathered {
   public:
    Gathered(Vector& target, Vector& scratch) : target_(target), scratch_(scratch) { scratch_.clear(); }
    Gathered(const Gathered&) = delete;
    Gathered& operator=(const Gathered&) = delete;
    ~Gathered() {
      target_.reserve(scratch_.size());
      for (auto& value : scratch_) target_.push_back(std::move(value));
      scratch_.clear();
    }
    Vector& Values() { return scratch_; }

   private:
    Vector& target_;
    Vector& scratch_;
  };

  template <class Vector>
  static Vector& ScratchAt(std::deque<Vector>& scratch, int depth) {
    while (scratch.size() <= static_cast<std::size_t>(depth)) scratch.emplace_back();
    return scratch[static_cast<std::size_t>(depth)];
  }

  bool PlainDict(XpIniDict& dict, int depth) {
    if (!dict.entries_.empty()) return false;
    Gathered<XpIniDict::Entries> gathered(dict.entries_, ScratchAt(entryScratch_, depth));
    DictFill fill(gathered.Values());  // sorts, if need be, before the move
    for (;;) {
      SkipSpace();
      if (Eat("</dict>")) return true;
      std::string_view raw, key;
      if (!Eat("<key>") || !ElementText("</key>", &raw, &key) || key.empty()) return false;
      SkipSpace();
      Kind kind = Kind::Other;
      bool empty = false;
      if (!StartTag(&kind, &empty)) return false;
      if (key.find('/') == std::string_view::npos) {
        XpString keyText = InternKey(raw, key);
        if (!PlainValue(kind, empty, depth, [&](int type, XpIniValue& v, XpIniElement** created) {
              return fill.Add(keyText, [&] {
                XpIniElement* child = NewNode(type, v);
                if (created) *created = child;
                return child;
              });
            })) {
          return false;
        }
      } else {
        XpString path = ToXpString(key.data(), key.size(), textScratch_);
        std::u16string_view view = path.ToView();
        std::size_t slash = view.find(u'/');
        if (!PlainValue(kind, empty, depth, [&](int type, XpIniValue& v, XpIniElement** created) {
              XpIniElement* child = fill.Find(view.substr(0, slash));
              return child ? child->Add(view.substr(slash + 1), type, v, created) : XpErrIniNotFound;
            })) {
          return false;
        }
      }
    }
  }

  bool PlainArray(XpIniArray& array, int depth) {
    if (!array.items_.empty()) return false;
    Gathered<XpIniArray::Items> gathered(array.items_, ScratchAt(itemScratch_, depth));
    XpIniArray::Items& items = gathered.Values();
    for (;;) {
      SkipSpace();
      if (Eat("</array>")) return true;
      Kind kind = Kind::Other;
      bool empty = false;
      if (!StartTag(&kind, &empty)) return false;
      if (!PlainValue(kind, empty, depth, [&](int type, XpIniValue& v, XpIniElement** created) {
            XpIniElement* child = NewNode(type, v);
            if (child == nullptr) return XpErrNoMemory;
            items.push_back(child);
            if (created) *created = child;
            return XpOk;
          })) {
        return false;
      }
    }
  }

  // One value whose start tag has been read. A scalar that cannot be added
  // is skipped as the general way skips it; a container that cannot be
  // added would have to be skipped unread, which is left to the general way.
  template <class AddFn>
  bool PlainValue(Kind kind, bool empty, int depth, AddFn add) {
    switch (kind) {
      case Kind::True:
      case Kind::False:
        if (!empty && !Eat(kind == Kind::True ? "</true>" : "</false>")) return false;
        (void)ReadLeaf(kind, "", 0, add);
        return true;
      case Kind::Integer:
      case Kind::Real:
      case Kind::Date:
      case Kind::String:
      case Kind::Data: {
        std::string_view raw, text = "";  // "<name/>": the empty text
        if (!empty) {
          bool closed = kind == Kind::Integer ? ElementText("</integer>", &raw, &text)
                        : kind == Kind::Real  ? ElementText("</real>", &raw, &text)
                        : kind == Kind::Date  ? ElementText("</date>", &raw, &text)
                        : kind == Kind::String ? ElementText("</string>", &raw, &text)
                                               : ElementText("</data>", &raw, &text);
          if (!closed) return false;
        }
        // The raw text is followed by its end tag, which stops every number
        // as a NUL would; a date's general form is read from a copy.
        (void)ReadLeaf(kind, text.data(), text.size(), add);
        return true;
      }
      case Kind::Array:
      case Kind::Dict: {
        if (depth + 1 > XpIniMaxDepth) return false;
        bool isDict = kind == Kind::Dict;
        XpIniElement* node = nullptr;
        XpIniValue value;
        if (add(isDict ? XpIniTypeDict : XpIniTypeArray, value, &node) != XpOk) return false;
        if (empty) return true;
        return isDict ? PlainDict(static_cast<XpIniDict&>(*node), depth + 1)
                      : PlainArray(static_cast<XpIniArray&>(*node), depth + 1);
      }
      default: return false;
    }
  }

  // ---- The general way, over the XML library's tree ----

  // Reads one value element through `add` (Add under a key, or an append);
  // `depth` is that of the container the value goes into.
  template <class AddFn>
  XpResult ReadValue(const pugi::xml_node& element, Kind kind, int depth, AddFn add) {
    switch (kind) {
      case Kind::Comment: return XpOk;
      case Kind::True:
      case Kind::False: return ReadLeaf(kind, "", 0, add);
      case Kind::Integer:
      case Kind::String:
      case Kind::Real:
      case Kind::Date:
      case Kind::Data: {
        const char* text = TextOf(element);
        return ReadLeaf(kind, text, std::strlen(text), add);
      }
      case Kind::Array:
      case Kind::Dict: {
        if (depth + 1 > XpIniMaxDepth) {
          tooDeep_ = true;
          return XpErrIniStructure;
        }
        bool isDict = kind == Kind::Dict;
        XpIniElement* node = nullptr;
        XpIniValue value;
        XpResult r = add(isDict ? XpIniTypeDict : XpIniTypeArray, value, &node);
        if (r != XpOk) return r;
        if (!isDict) {
          ReadArray(element, static_cast<XpIniArray&>(*node), depth + 1);
          return XpOk;
        }
        return ReadDict(element, static_cast<XpIniDict&>(*node), depth + 1);
      }
      default: return XpErrIniStructure;
    }
  }

  // A scalar of `kind` from the `length` bytes of its element's text, which
  // end with a NUL.
  template <class AddFn>
  XpResult ReadLeaf(Kind kind, const char* text, std::size_t length, AddFn add) {
    XpIniElement* node = nullptr;
    XpIniValue value;
    switch (kind) {
      case Kind::True: value.number = 1; return add(XpIniTypeBool, value, nullptr);
      case Kind::False: return add(XpIniTypeBool, value, nullptr);
      case Kind::Integer: value.number = ParseInt64(text); return add(XpIniTypeInt, value, nullptr);
      case Kind::String: {
        // Short texts repeat (names, labels, enumerations) and share a
        // buffer as keys do; a decoded copy is not kept, so it is not shared.
        if (length > 0) {
          value.text = length <= kSharedTextBytes && text != decoded_.data()
                           ? Intern(texts_, std::string_view(text, length), std::string_view(text, length))
                           : ToXpString(text, length, textScratch_);
        }
        return add(XpIniTypeString, value, nullptr);
      }
      case Kind::Real: {
        XpResult r = add(XpIniTypeReal, value, &node);
        if (r != XpOk) return r;
        double real = ParseReal(text, length);
        if (real != 0) node->SetReal(real);
        return XpOk;
      }
      case Kind::Date: {
        XpResult r = add(XpIniTypeDate, value, &node);
        return r != XpOk ? r : FillDate(text, length, *node);
      }
      case Kind::Data: {
        XpResult r = add(XpIniTypeData, value, &node);
        return r != XpOk ? r : FillData(text, length, static_cast<XpIniMemChunk&>(*node));
      }
      default: return XpErrIniStructure;
    }
  }

  // Six numbers, each read like atoi where the previous one ended; then the
  // run of digits that starts there and one more character (the separator,
  // whatever it is) are passed over.
  XpResult FillDate(const char* text, std::size_t length, XpIniElement& node) {
    if (length == 0) return XpErrIniFormat;
    int parts[6];
    if (length >= 19 && FixedDate(text, parts)) {
      return node.SetDate(XpDateTime(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]));
    }
    numberText_.assign(text, length);  // the scan below stops at a NUL
    text = numberText_.c_str();
    const char* p = text;
    for (int& part : parts) {
      std::int64_t v = ParseInt64(p);
      part = v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : static_cast<int>(v);
      while (*p >= '0' && *p <= '9') ++p;
      if (*p) p = NextChar(p);
    }
    return node.SetDate(XpDateTime(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]));
  }

  // The form we write, "YYYY:MM:DDThh:mm:ssZ" with any one-byte separators:
  // where every number starts with a digit, the general scan reads the same.
  static bool FixedDate(const char* text, int* parts) {
    static constexpr int kStart[6] = {0, 5, 8, 11, 14, 17};
    static constexpr int kEnd[6] = {4, 7, 10, 13, 16, 19};
    for (int i = 0; i < 6; ++i) {
      int value = 0;
      for (int k = kStart[i]; k < kEnd[i]; ++k) {
        if (!IsDigit(text[k])) return false;
        value = value * 10 + (text[k] - '0');
      }
      // The separator (the NUL after the last number is fine), a single
      // byte that is not a digit.
      unsigned char next = static_cast<unsigned char>(text[kEnd[i]]);
      if (IsDigit(static_cast<char>(next)) || next >= 0x80 || (i < 5 && next == 0)) return false;
      parts[i] = value;
    }
    return true;
  }

  // Steps over one character: a whole UTF-8 sequence, as the separator is
  // one character of the text.
  static const char* NextChar(const char* p) {
    ++p;
    while ((static_cast<unsigned char>(*p) & 0xC0) == 0x80) ++p;
    return p;
  }

  // The digit value of a character's low 8 bits: 0-15 for hex digits, the
  // bits themselves for anything else.
  static constexpr auto kDigitValues = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned c = 0; c < 256; ++c) {
      table[c] = static_cast<std::uint8_t>(c >= '0' && c <= '9'   ? c - '0'
                                           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                                  : c);
    }
    return table;
  }();

  static std::uint8_t Byte(unsigned hi, unsigned lo) {
    return static_cast<std::uint8_t>((kDigitValues[hi & 0xFFu] << 4) | (kDigitValues[lo & 0xFFu] & 0x0F));
  }

  // Pairs of characters, each taken by its low 8 bits; an odd last one is
  // ignored and white space is not skipped. The bytes go straight into the
  // chunk's own buffer.
  XpResult FillData(const char* text, std::size_t length, XpIniMemChunk& chunk) {
    if (length < 2) return XpOk;
    // One byte per two characters, and per two bytes of UTF-8 at least.
    // Small data lives in the arena with the nodes.
    bool owned = arena_ == nullptr || length / 2 > XpIniArena::kBlockBytes / 16;
    auto* bytes = static_cast<std::uint8_t*>(owned ? new (std::nothrow) std::uint8_t[length / 2]
                                                   : arena_->Allocate(length / 2));
    if (bytes == nullptr) return XpErrNoMemory;
    std::size_t size = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (; size < length / 2; ++size) {
      unsigned hi = p[2 * size], lo = p[2 * size + 1];
      if ((hi | lo) >= 0x80) break;
      bytes[size] = Byte(hi, lo);
    }
    if (size < length / 2) {
      // Characters beyond ASCII: pair UTF-16 units instead of bytes.
      textScratch_.clear();
      XpUtf8ToUtf16(std::string_view(text, length), textScratch_);
      size = textScratch_.size() / 2;
      for (std::size_t i = 0; i < size; ++i) bytes[i] = Byte(textScratch_[2 * i], textScratch_[2 * i + 1]);
    }
    if (size == 0) {
      if (owned) delete[] bytes;
      return XpOk;
    }
    chunk.Adopt(bytes, size, owned);
    return XpOk;
  }

  // Keys repeat across the dictionaries of a file: equal keys share one
  // string buffer (an atomic increment instead of a conversion and an
  // allocation). A direct-mapped cache of the keys seen last; the text it
  // points to is the document's own, alive for the whole reading.
  // `raw` is the key as the document has it, `key` its text.
  XpString InternKey(std::string_view raw, std::string_view key) { return Intern(keys_, raw, key); }

  struct KeySlot;
  template <std::size_t N>
  XpString Intern(KeySlot (&slots)[N], std::string_view raw, std::string_view key) {
    // Length, first and last eight bytes: enough to spread the keys of a
    // file; equal hashes are told apart by comparing the text.
    std::uint64_t head = 0, tail = 0;
    std::size_t n = std::min<std::size_t>(raw.size(), 8);
    std::memcpy(&head, raw.data(), n);
    std::memcpy(&tail, raw.data() + raw.size() - n, n);
    std::uint64_t hash = head * 0x9E3779B97F4A7C15u + tail + raw.size();
    hash ^= hash >> 29;
    hash *= 0xBF58476D1CE4E5B9u;
    hash ^= hash >> 32;
    KeySlot& slot = slots[hash % N];
    if (slot.hash != hash || !SameBytes(slot.raw, raw)) {
      slot.hash = hash;
      slot.raw = raw;
      slot.key = ToXpString(key.data(), key.size(), textScratch_);
    }
    return slot.key;
  }

  // memcmp inline: keys are short, and nearly every key is found.
  static bool SameBytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    std::size_t i = 0;
    for (; i + 8 <= a.size(); i += 8) {
      std::uint64_t x, y;
      std::memcpy(&x, a.data() + i, 8);
      std::memcpy(&y, b.data() + i, 8);
      if (x != y) return false;
    }
    for (; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

  struct KeySlot {
    std::uint64_t hash = 0;
    std::string_view raw;
    XpString key;
  };
  static constexpr std::size_t kKeySlots = 512;
  static constexpr std::size_t kTextSlots = 256;
  static constexpr std::size_t kSharedTextBytes = 48;

  XpIniArena* arena_ = nullptr;
  bool tooDeep_ = false;
  const char* p_ = nullptr;  // the plain form: the next byte to read
  const char* end_ = nullptr;
  std::string decoded_;     // a text with entities, decoded
  std::string numberText_;  // a date's text, NUL-terminated
  std::deque<XpIniDict::Entries> entryScratch_;  // per depth, see Gathered
  std::deque<XpIniArray::Items> itemScratch_;
  std::u16string textScratch_;  // reused: converting a text costs no allocation
  KeySlot keys_[kKeySlots];
  KeySlot texts_[kTextSlots];  // string values, as keys_
};

namespace {

XpResult ResultOfParse(const pugi::xml_parse_result& parsed) {
  switch (parsed.status) {
    case pugi::status_ok: return XpOk;
    case pugi::status_out_of_memory: return XpErrNoMemory;
    default: return XpErrIniParse;
  }
}

XpResult ReadDocument(const pugi::xml_document& doc, XpIniDict& dict) {
  pugi::xml_node plist = doc.document_element();
  if (!plist) return XpErrIniParse;
  if (KindOf(plist) != Kind::Plist) return XpErrIniStructure;
  for (pugi::xml_node child = plist.first_child(); child; child = child.next_sibling()) {
    if (KindOf(child) == Kind::Dict) return XpIniReader().ReadRoot(child, dict);
  }
  return XpErrIniStructure;
}

// Streams the document as UTF-8 into one buffer, byte for byte as pugixml
// serialises the document tree of the same values with format_raw: no
// white space, "<name/>" for an element without children, and in text only
// '&', '<', '>' and control characters other than tab, LF and CR escaped (a
// text ends at its first NUL).
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) { out_.clear(); }

  // 0, XpErrNoMemory (the document is complete up to the failure, every
  // element closed) or XpErrIniStructure (the text is not to be written).
  XpResult WriteDocument(const XpIniDict& dict) {
    Put("<?xml version=\"1.0\" encoding=\"utf-8\"?><plist version=\"1.0\">");
    Open("dict");
    XpResult r = WriteDict(dict, 1);
    Close("dict");
    Put("</plist>");
    out_.resize(used_);
    return r;
  }

 private:
  XpResult WriteDict(const XpIniDict& dict, int depth) {
    if (depth > XpIniMaxDepth) return XpErrIniStructure;
    for (const auto& [key, node] : dict.GetEntries()) {
      // An empty key would end the reading of the dict it is in.
      if (key.IsEmpty()) return XpErrIniStructure;
      OpenLeaf("<key>");
      PutText(key.ToView());
      Put("</key>");
      XpResult r = WriteValue(*node, depth);
      if (r != XpOk) return r;
    }
    return XpOk;
  }

  XpResult WriteValue(const XpIniElement& node, int depth) {
    switch (node.GetType()) {
      case XpIniTypeBool: {
        bool value = false;
        (void)node.GetBool(&value);
        OpenLeaf(value ? "<true/>" : "<false/>");
        return XpOk;
      }
      case XpIniTypeInt: {
        std::int64_t value = 0;
        (void)node.GetInt64(&value);
        char buffer[24];
        auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
        return Leaf("integer", buffer, end);
      }
      case XpIniTypeReal: {
        double value = 0;
        (void)node.GetReal(&value);
        // "%.15f" without the locale's decimal point; huge values need up
        // to 309 digits before the point.
        char buffer[400];
        auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 15).ptr;
        return Leaf("real", buffer, end);
      }
      case XpIniTypeString: {
        OpenLeaf("<string>");
        PutText(static_cast<const XpIniString&>(node).Text().ToView());
        Put("</string>");
        return XpOk;
      }
      case XpIniTypeDate: {
        const XpDateTime& date = static_cast<const XpIniDate&>(node).Date();
        char buffer[64];
        int y, mo, d, h, mi, s;
        char* end = buffer;
        if (date.GetComponents(&y, &mo, &d, &h, &mi, &s)) end = FormatDate(buffer, sizeof buffer, y, mo, d, h, mi, s);
        return Leaf("date", buffer, end);
      }
      case XpIniTypeData: {
        const auto& chunk = static_cast<const XpIniMemChunk&>(node);
        static constexpr char kHex[] = "0123456789abcdef";
        const std::uint8_t* bytes = chunk.Bytes();
        std::size_t size = static_cast<std::size_t>(chunk.Size());
        OpenLeaf("<data>");
        char* p = Room(size * 2);
        for (std::size_t i = 0; i < size; ++i) {
          *p++ = kHex[bytes[i] >> 4];
          *p++ = kHex[bytes[i] & 0x0F];
        }
        used_ += size * 2;
        Put("</data>");
        return XpOk;
      }
      case XpIniTypeArray: {
        if (depth + 1 > XpIniMaxDepth) return XpErrIniStructure;
        Open("array");
        XpResult r = XpOk;
        for (const XpIniElement* item : static_cast<const XpIniArray&>(node).GetItems()) {
          r = WriteValue(*item, depth + 1);
          if (r != XpOk) break;
        }
        Close("array");
        return r;
      }
      case XpIniTypeDict: {
        Open("dict");
        XpResult r = WriteDict(static_cast<const XpIniDict&>(node), depth + 1);
        Close("dict");
        return r;
      }
      default: return XpErrNoMemory;  // no element for an unknown type
    }
  }

  // "%04d:%02d:%02dT%02d:%02d:%02dZ".
  static char* FormatDate(char* buffer, std::size_t size, int y, int mo, int d, int h, int mi, int s) {
    auto in = [](int v, int hi) { return v >= 0 && v <= hi; };
    if (!in(y, 9999) || !in(mo, 99) || !in(d, 99) || !in(h, 99) || !in(mi, 99) || !in(s, 99)) {
      int n = std::snprintf(buffer, size, "%04d:%02d:%02dT%02d:%02d:%02dZ", y, mo, d, h, mi, s);
      return buffer + (n > 0 ? std::min<std::size_t>(static_cast<std::size_t>(n), size - 1) : 0);
    }
    char* p = buffer;
    auto two = [&p](int v) {
      *p++ = static_cast<char>('0' + v / 10);
      *p++ = static_cast<char>('0' + v % 10);
    };
    two(y / 100);
    two(y % 100);
    *p++ = ':';
    two(mo);
    *p++ = ':';
    two(d);
    *p++ = 'T';
    two(h);
    *p++ = ':';
    two(mi);
    *p++ = ':';
    two(s);
    *p++ = 'Z';
    return p;
  }

  // An element holding one text, or nothing (pugixml writes an element
  // with an empty text child as "<name></name>").
  XpResult Leaf(std::string_view name, const char* text, const char* end) {
    OpenLeaf("<");
    Put(name);
    Put(">");
    Put(std::string_view(text, static_cast<std::size_t>(end - text)));
    Put("</");
    Put(name);
    Put(">");
    return XpOk;
  }

  // A container's start tag stays open ("<name") until its first child
  // shows that it is not "<name/>".
  void Open(std::string_view name) {
    OpenLeaf("<");
    Put(name);
    startOpen_ = true;
  }
  void Close(std::string_view name) {
    if (startOpen_) {
      Put("/>");
      startOpen_ = false;
      return;
    }
    Put("</");
    Put(name);
    Put(">");
  }
  // Starts a child of the innermost open element with `text`.
  void OpenLeaf(std::string_view text) {
    if (startOpen_) {
      Put(">");
      startOpen_ = false;
    }
    Put(text);
  }

  // UTF-16 to UTF-8 (a lone surrogate becomes U+FFFD), escaped as text.
  void PutText(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
      // Room for the longest form of every unit of a slice: "&#NN;".
      std::size_t end = i + std::min<std::size_t>(text.size() - i, 4096);
      char* p = Room((end - i) * 5);
      char* const start = p;
      for (; i < end; ++i) {
        unsigned c = text[i];
        if (c < 0x80) {
          if (c >= 0x20 && c != '&' && c != '<' && c != '>') {
            *p++ = static_cast<char>(c);
            continue;
          }
          switch (c) {
            case 0: used_ += static_cast<std::size_t>(p - start); return;
            case '&': p = Copy(p, "&amp;"); break;
            case '<': p = Copy(p, "&lt;"); break;
            case '>': p = Copy(p, "&gt;"); break;
            case '\t':
            case '\n':
            case '\r': *p++ = static_cast<char>(c); break;
            default:
              *p++ = '&';
              *p++ = '#';
              *p++ = static_cast<char>('0' + c / 10);
              *p++ = static_cast<char>('0' + c % 10);
              *p++ = ';';
          }
          continue;
        }
        if (c < 0x800) {
          *p++ = static_cast<char>(0xC0 | (c >> 6));
          *p++ = static_cast<char>(0x80 | (c & 0x3F));
          continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
          if (c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Four bytes for two units, within the room of the slice.
            char32_t cp = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u);
            *p++ = static_cast<char>(0xF0 | (cp >> 18));
            *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (cp & 0x3F));
            continue;
          }
          c = 0xFFFD;
        }
        *p++ = static_cast<char>(0xE0 | (c >> 12));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
      }
      used_ += static_cast<std::size_t>(p - start);
    }
  }

  template <std::size_t N>
  static char* Copy(char* p, const char (&text)[N]) {
    std::memcpy(p, text, N - 1);
    return p + N - 1;
  }

  // `n` writable bytes at the end of the text; the caller moves used_.
  char* Room(std::size_t n) {
    if (out_.size() - used_ < n) out_.resize(std::max({out_.size() * 2, used_ + n, std::size_t{4096}}));
    return out_.data() + used_;
  }
  void Put(std::string_view text) {
    std::memcpy(Room(text.size()), text.data(), text.size());
    used_ += text.size();
  }

  std::string& out_;
  std::size_t used_ = 0;
  bool startOpen_ = false;
};

// The document of `dict` into `bytes`. XpErrNoMemory leaves a partial
// document that is still to be written; XpErrIniStructure means nothing may
// be written.
XpResult WriteDocument(const XpIniDict& dict, std::string& bytes) {
  try {
    return Writer(bytes).WriteDocument(dict);
  } catch (const std::bad_alloc&) {
    bytes.clear();
    return XpErrNoMemory;
  }
}

}  // namespace

XpResult XpIniLoadFromBytes(XpIniDict& dict, const void* data, std::size_t size) {
  dict.Clear();
  if (XpIniReader().ReadPlain(static_cast<const char*>(data), size, dict)) return XpOk;
  dict.Clear();
  pugi::xml_document doc;
  XpResult r = ResultOfParse(doc.load_buffer(data, size, kParseOptions, pugi::encoding_auto));
  return r != XpOk ? r : ReadDocument(doc, dict);
}

XpResult XpIniSaveToUtf8(const XpIniDict& dict, std::string* bytes) {
  std::string out;
  XpResult r = WriteDocument(dict, out);
  if (r != XpErrIniStructure) *bytes = std::move(out);
  return r;
}

XpResult XpIniDict::LoadFromFile(const XpString& path) {
  Clear();
  void* data = nullptr;
  std::size_t size = 0;
  XpIniFileIo::Allocator allocator{pugi::get_memory_allocation_function(), pugi::get_memory_deallocation_function()};
  XpResult r = XpIniFileIo::ReadAll(path, allocator, XpIniMaxDocumentBytes, &data, &size);
  if (r != XpOk) return r;
  if (XpIniReader().ReadPlain(static_cast<const char*>(data), size, *this)) {
    allocator.deallocate(data);
    return XpOk;
  }
  Clear();
  pugi::xml_document doc;
  // The document takes the buffer over, also when parsing fails.
  r = ResultOfParse(doc.load_buffer_inplace_own(data, size, kParseOptions, pugi::encoding_auto));
  return r != XpOk ? r : ReadDocument(doc, *this);
}

XpResult XpIniDict::SaveToFile(const XpString& path) const {
  std::string bytes;
  XpResult written = WriteDocument(*this, bytes);
  if (written == XpErrIniStructure || bytes.empty()) return written;
  XpIniFileIo::ReplacingWriter file(path);
  XpResult r = file.Begin();
  if (r != XpOk) return r;
  file.Write(bytes.data(), bytes.size());
  r = file.Commit();
  return r != XpOk ? r : written;
}

XpResult XpIniDict::LoadFromText(XpIniText text) {
  Clear();
  std::u16string_view view = text.View();
  view = view.substr(0, view.find(u'\0'));
  if (view.empty()) return XpErrIniParse;
  pugi::xml_document doc;
  XpResult r = ResultOfParse(
      doc.load_buffer(view.data(), view.size() * sizeof(char16_t), kParseOptions, pugi::encoding_utf16));
  return r != XpOk ? r : ReadDocument(doc, *this);
}

XpResult XpIniDict::SaveToText(XpString* text) const {
  std::string bytes;
  XpResult r = WriteDocument(*this, bytes);
  if (r == XpErrIniStructure || bytes.empty()) return r;
  std::u16string units;
  XpUtf8ToUtf16(bytes, units);
  *text = XpString(units.data(), units.size());
  return r;
}

XpResult XpIniDict::LoadFromClipboard(unsigned format) {
  XpString text;
  if (XpGetClipboard().GetText(format, &text) != XpOk) return XpErrFailed;
  return LoadFromText(text);
}

XpResult XpIniDict::SaveToClipboard(unsigned format) const {
  XpString text;
  XpResult r = SaveToText(&text);
  if (r != XpOk) return r;
  if (text.IsEmpty()) return XpOk;
  return XpGetClipboard().SetText(format, text) == XpOk ? XpOk : XpErrFailed;
}
