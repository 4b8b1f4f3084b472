// The property-list node family: types, paths, containers and scalars.
#include "plist/XpIniElement.h"

#include "tests/plist/XpIniTestUtil.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>

namespace {

// Roots come from XpIniDict::Create and are freed through Release rather than delete, so the
// unique_ptr needs this deleter to match how the node family frees a created root.
struct DictDeleter {
  void operator()(XpIniDict* d) const { d->Release(); }
};
using Root = std::unique_ptr<XpIniDict, DictDeleter>;

Root NewRoot() { return Root(XpIniDict::Create()); }

// Builds one child per type in the range from XpIniTypeBool to XpIniTypeDict, then checks each
// child against every getter and setter, so a new type added inside that range is covered
// automatically.
TEST(XpIniElementTest, EveryTypeAnswersOnlyItsOwnOperations) {
  Root root = NewRoot();
  for (int type = XpIniTypeBool; type <= XpIniTypeDict; ++type) {
    // Each key is "k" plus a character derived from the type number, so every type gets its own
    // distinct key.
    ASSERT_EQ(root->Add(XpString(u"k") + char16_t(u'0' + type), type), XpOk);
  }
  for (int type = XpIniTypeBool; type <= XpIniTypeDict; ++type) {
    SCOPED_TRACE(type);
    XpIniElement* node = root->GetElement(XpString(u"k") + char16_t(u'0' + type));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetType(), type);
    // Fresh containers are empty too, so a count of zero and a null GetAt(0) hold for every type,
    // not just scalars.
    EXPECT_EQ(node->GetCount(), 0);
    EXPECT_EQ(node->GetAt(0), nullptr);

    // A getter on another type says so and leaves its output alone.
    XpString text = u"untouched";
    // The output starts with a marker value so the test can show that a failed getter does not
    // write to it.
    EXPECT_EQ(node->GetString(&text) == XpOk, type == XpIniTypeString);
    if (type != XpIniTypeString) {
      EXPECT_EQ(text, u"untouched");
    }
    std::int64_t i64 = 42;
    EXPECT_EQ(node->GetInt64(&i64) == XpOk, type == XpIniTypeInt);
    if (type != XpIniTypeInt) {
      EXPECT_EQ(i64, 42);
    }
    double real = 4.5;
    EXPECT_EQ(node->GetReal(&real) == XpOk, type == XpIniTypeReal);
    bool b = true;
    EXPECT_EQ(node->GetBool(&b) == XpOk, type == XpIniTypeBool);
    XpDateTime date;
    EXPECT_EQ(node->GetDate(&date) == XpOk, type == XpIniTypeDate);
    EXPECT_EQ(node->SetInt64(1) == XpOk, type == XpIniTypeInt);
    EXPECT_EQ(node->SetReal(1) == XpOk, type == XpIniTypeReal);
    EXPECT_EQ(node->SetString(u"x") == XpOk, type == XpIniTypeString);
    bool container = type == XpIniTypeArray || type == XpIniTypeDict;
    // On an empty array, the key "0" equals the count, so Add appends; on a dictionary it is just
    // a new key. This item is what the RemoveAt(0) below removes on an array.
    EXPECT_EQ(node->Add(u"0", XpIniTypeInt) == XpOk, container);
    EXPECT_EQ(node->InsertAt(-1, XpIniTypeInt) == XpOk, type == XpIniTypeArray);
    EXPECT_EQ(node->RemoveAt(0) == XpOk, type == XpIniTypeArray);
    if (!container) {
      EXPECT_EQ(node->Add(u"0", XpIniTypeInt), XpErrIniNotSupported);
      EXPECT_EQ(node->Remove(u"0"), XpErrIniNotSupported);
      // These non-container calls report the type's own error before anything else. A path that
      // does not exist still gives XpErrIniNotSupported, not a file error.
      EXPECT_EQ(node->LoadFromFile(u"/nonexistent"), XpErrIniNotSupported);
    }
  }
  // Dictionaries have no indexes.
  EXPECT_EQ(root->GetAt(0), nullptr);
}

TEST(XpIniElementTest, InitialValuesOfNewNodes) {
  Root root = NewRoot();
  // A bool given 7 becomes plain true in the dump, and the real's value argument is dropped, so
  // its dump shows 0.0.
  ASSERT_EQ(root->Add(u"bool", XpIniTypeBool, 7), XpOk);
  // FromWords takes the low word first. Low 0x00000001 and high 0xFFFFFFFF make
  // 0xFFFFFFFF00000001, which the dump shows as -4294967295.
  ASSERT_EQ(root->Add(u"int", XpIniTypeInt, XpIniValue::FromWords(0x00000001u, 0xFFFFFFFFu)), XpOk);
  ASSERT_EQ(root->Add(u"real", XpIniTypeReal, 99), XpOk);  // the value is ignored
  // A null string pointer yields an empty string, and a new date is invalid, as the dump shows.
  ASSERT_EQ(root->Add(u"string", XpIniTypeString, static_cast<const char16_t*>(nullptr)), XpOk);
  ASSERT_EQ(root->Add(u"date", XpIniTypeDate), XpOk);
  ASSERT_EQ(root->Add(u"data", XpIniTypeData), XpOk);
  // Type numbers outside the range, such as 8 and -1, are rejected before any node is created, so
  // "bad" stays absent.
  ASSERT_EQ(root->Add(u"bad", 8), XpErrIniBadType);
  ASSERT_EQ(root->Add(u"bad", -1), XpErrIniBadType);
  EXPECT_EQ(root->GetElement(u"bad"), nullptr);

  EXPECT_EQ(xptest::DumpIni(*root),
            u"{bool:true,data:<>,date:date(invalid),int:-4294967295,real:0.0,string:\"\"}");
}

// GetInt writes the low 32 bits even when it reports XpErrIniRange. For example, 2147483648 is
// 0x80000000, which reads as INT_MIN, and 0x100000005 keeps 5.
TEST(XpIniElementTest, GetIntKeepsTheLowBitsAndReportsTheRange) {
  struct Case {
    std::int64_t value;
    int low;
    XpResult result;
  } cases[] = {
      {2147483647, 2147483647, XpOk},
      {-2147483648LL, INT_MIN, XpOk},
      {2147483648LL, INT_MIN, XpErrIniRange},
      {-2147483649LL, 2147483647, XpErrIniRange},
      {0x100000005LL, 5, XpErrIniRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    XpIniInt node(c.value);
    int out = 12345;
    EXPECT_EQ(node.GetInt(&out), c.result);
    EXPECT_EQ(out, c.low);
  }
}

// A new bool reads false. The setter stores any non-zero int as true instead of cutting it to a
// byte.
TEST(XpIniElementTest, BoolStoresAnyNonZeroAsTrue) {
  XpIniBool node;
  bool value = true;
  ASSERT_EQ(node.GetBool(&value), XpOk);
  EXPECT_FALSE(value);
  node.SetBool(-256);  // non-zero, though its low byte is 0
  ASSERT_EQ(node.GetBool(&value), XpOk);
  EXPECT_TRUE(value);
}

// Keys sort by raw UTF-16 units, so the empty key comes first and upper-case 'B' (0x42) comes
// before 'a' (0x61). Lookups match exactly.
TEST(XpIniElementTest, DictionaryKeysAreOrdinalAndCaseSensitive) {
  Root root = NewRoot();
  for (const char16_t* key : {u"a", u"B", u"name", u"Name", u"", u"\U00010000", u"\uE000", u"b"}) {
    ASSERT_EQ(root->AddString(key, key), XpOk);
  }
  // By UTF-16 unit: a surrogate (D800) before U+E000, though U+10000 is the
  // larger code point.
  XpString order;
  for (const auto& entry : root->GetEntries()) order += entry.first + u",";
  EXPECT_EQ(order, u",B,Name,a,b,name,\U00010000,\uE000,");

  XpString text;
  ASSERT_EQ(root->GetElement(u"Name")->GetString(&text), XpOk);
  EXPECT_EQ(text, u"Name");
  EXPECT_EQ(root->GetElement(u"NAME"), nullptr);
  // "/x" looks up the empty key first.
  EXPECT_EQ(root->GetElement(u"/x"), nullptr);
  // The empty key already exists from the loop, so adding it again fails.
  ASSERT_EQ(root->Add(u"", XpIniTypeInt), XpErrIniExists);
}

TEST(XpIniElementTest, AddAndRemoveFollowPaths) {
  Root root = NewRoot();
  // Add does not create missing intermediate levels; the parent "a" must exist first.
  EXPECT_EQ(root->AddString(u"a/b", u"x"), XpErrIniNotFound);
  ASSERT_EQ(root->Add(u"a", XpIniTypeDict), XpOk);
  ASSERT_EQ(root->AddString(u"a/b", u"x"), XpOk);
  ASSERT_EQ(root->AddString(u"s", u"text"), XpOk);
  // A path that runs through a scalar fails as not supported, not as not found.
  EXPECT_EQ(root->AddString(u"s/b", u"x"), XpErrIniNotSupported);
  EXPECT_EQ(root->GetElement(u"s/b"), nullptr);

  // An existing key keeps its value.
  EXPECT_EQ(root->AddString(u"a/b", u"y"), XpErrIniExists);
  // An existing key blocks Add even when the requested type differs.
  EXPECT_EQ(root->Add(u"a", XpIniTypeInt), XpErrIniExists);
  XpString text;
  ASSERT_EQ(root->GetElement(u"a/b")->GetString(&text), XpOk);
  EXPECT_EQ(text, u"x");

  EXPECT_EQ(root->Remove(u"a/missing"), XpErrIniNotFound);
  EXPECT_EQ(root->Remove(u"missing/b"), XpErrIniNotFound);
  EXPECT_EQ(root->Remove(u"s/b"), XpErrIniNotSupported);
  ASSERT_EQ(root->Remove(u"a/b"), XpOk);
  // Removing the last child leaves its dictionary in place, empty.
  EXPECT_EQ(root->GetElement(u"a")->GetCount(), 0);
  ASSERT_EQ(root->Remove(u"a"), XpOk);
  EXPECT_EQ(xptest::DumpIni(*root), u"{s:\"text\"}");
}

TEST(XpIniElementTest, ArrayIndexRules) {
  XpIniArray array;
  // Appends 0, 1 and 2. With three items, index 3 or -1 appends, and anything beyond that creates
  // nothing.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(array.InsertAt(-1, XpIniTypeInt, i), XpOk);
  // 3 and -1 append; 4 and -2 are out of range and create nothing.
  EXPECT_EQ(array.InsertAt(3, XpIniTypeInt, 3), XpOk);
  EXPECT_EQ(array.InsertAt(-1, XpIniTypeInt, 4), XpOk);
  EXPECT_EQ(array.InsertAt(6, XpIniTypeInt, 9), XpErrIniNotFound);
  EXPECT_EQ(array.InsertAt(-2, XpIniTypeInt, 9), XpErrIniNotFound);
  // The type is rejected even at a valid index, and the array is left unchanged.
  EXPECT_EQ(array.InsertAt(0, 99, 9), XpErrIniBadType);
  EXPECT_EQ(array.InsertAt(0, XpIniTypeInt, -1), XpOk);
  EXPECT_EQ(xptest::DumpIni(array), u"[-1,0,1,2,3,4]");

  // Only InsertAt treats -1 as "end". GetAt and RemoveAt reject it.
  EXPECT_EQ(array.GetAt(-1), nullptr);
  EXPECT_EQ(array.GetAt(6), nullptr);
  EXPECT_EQ(array.RemoveAt(6), XpErrIniNotFound);
  EXPECT_EQ(array.RemoveAt(-1), XpErrIniNotFound);
  // This leaves [0,1,2,3,4], so each item's value equals its index and the cases below can compare
  // directly.
  ASSERT_EQ(array.RemoveAt(0), XpOk);  // later items move down
  EXPECT_EQ(xptest::DumpIni(array), u"[0,1,2,3,4]");

  // Path heads read like atoi.
  struct Case {
    const char16_t* path;
    std::int64_t expected;  // -1: not found
  } cases[] = {{u"2", 2}, {u"x", 0}, {u" +1", 1}, {u"3abc", 3}, {u"", 0}, {u"-1", -1},
               {u"5", -1}, {u"99999999999999", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(XpString(c.path).ToUtf8());
    XpIniElement* node = array.GetElement(c.path);
    if (c.expected < 0) {
      EXPECT_EQ(node, nullptr);
      continue;
    }
    ASSERT_NE(node, nullptr);
    std::int64_t value = -1;
    ASSERT_EQ(node->GetInt64(&value), XpOk);
    EXPECT_EQ(value, c.expected);
  }

  // Add with an index appends or inserts; paths go through items.
  ASSERT_EQ(array.Add(u"-1", XpIniTypeDict), XpOk);
  ASSERT_EQ(array.AddString(u"5/Name", u"five"), XpOk);
  EXPECT_EQ(array.AddString(u"9/Name", u"nine"), XpErrIniNotFound);
  ASSERT_NE(array.GetElement(u"5/Name"), nullptr);
  ASSERT_EQ(array.Remove(u"5/Name"), XpOk);
  // Removing index 0 shifts every item down, giving [1,2,3,4,{}].
  ASSERT_EQ(array.Remove(u"0"), XpOk);
  EXPECT_EQ(xptest::DumpIni(array), u"[1,2,3,4,{}]");
}

TEST(XpIniElementTest, ReleaseDestroysOnlyCreatedRoots) {
  Root root = NewRoot();
  ASSERT_EQ(root->Add(u"inner", XpIniTypeDict), XpOk);
  ASSERT_EQ(root->AddInt(u"inner/x", 1), XpOk);
  auto* inner = static_cast<XpIniDict*>(root->GetElement(u"inner"));
  // An inner node's Release does nothing because its parent owns it, and the node stays reachable
  // with its child.
  inner->Release();  // owned by its parent: nothing happens
  EXPECT_EQ(root->GetElement(u"inner"), inner);
  EXPECT_EQ(inner->GetCount(), 1);
  // The root itself goes with Release (AddressSanitizer reports a leak
  // otherwise).
}

TEST(XpIniElementTest, DataGoesThroughMemoryFiles) {
  // The length is 10, so the literal's terminating NUL is not part of the source.
  const char bytes[] = "0123456789";
  XpMemoryFile source(const_cast<char*>(bytes), 10, false);
  XpIniMemChunk chunk;

  ASSERT_EQ(chunk.SetData(&source, 2, 3), XpOk);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk.Bytes()), chunk.Size()), "234");
  // A length of -1 reads from the offset to the end, so offset 6 gives "6789".
  ASSERT_EQ(chunk.SetData(&source, 6, -1), XpOk);  // to the end
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk.Bytes()), chunk.Size()), "6789");
  ASSERT_EQ(chunk.SetData(&source, 0, 0), XpOk);
  EXPECT_EQ(chunk.Size(), 0u);
  ASSERT_EQ(chunk.SetData(&source, 1, 2), XpOk);

  // The target is emptied first, whatever it held and wherever it was.
  XpMemoryFile target;
  // The target holds 8 bytes with its position at the end. GetData still leaves exactly the 2
  // chunk bytes rather than appending them.
  ASSERT_EQ(target.Write("abcdefgh", 8), XpOk);
  ASSERT_EQ(chunk.GetData(&target), XpOk);
  EXPECT_EQ(target.GetSize(), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.GetBuffer()), 2), "12");

  // A fresh target (no buffer yet) and empty data.
  XpMemoryFile fresh;
  ASSERT_EQ(chunk.GetData(&fresh), XpOk);
  EXPECT_EQ(fresh.GetSize(), 2);
  XpIniMemChunk empty;
  // Empty chunk data truncates the target to size 0.
  ASSERT_EQ(empty.GetData(&target), XpOk);
  EXPECT_EQ(target.GetSize(), 0);
}

TEST(XpIniElementTest, DatesCopyValueAndValidity) {
  // A default node holds an invalid date, and GetDate copies that validity along with the value.
  XpIniDate node;
  XpDateTime out(40000.0);
  ASSERT_EQ(node.GetDate(&out), XpOk);
  EXPECT_FALSE(out.IsValid());
  ASSERT_EQ(node.SetDate(XpDateTime(2008, 5, 1, 12, 0, 0)), XpOk);
  ASSERT_EQ(node.GetDate(&out), XpOk);
  EXPECT_TRUE(out.IsValid());
  EXPECT_EQ(out.GetYear(), 2008);
}

}  // namespace
