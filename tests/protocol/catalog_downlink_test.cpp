/*
 * Checks the decoders for catalog listings, single catalog entries and upload or delete results
 * against bodies written field by field. Small builders produce the bytes, so a test states the
 * wire layout independently of the encoder it checks. Bodies are decoded and compared field by
 * field, and some are encoded again and must give the same bytes. The limit tests pair the largest
 * accepted count with the next one up and compare error codes, where an empty expected code means
 * that decoding succeeds.
 */
#include "protocol/catalog_downlink.h"

#include <gtest/gtest.h>

#include "protocol/wire_bytes.h"
#include "protocol/wire_util.h"

namespace tarvo {
namespace {

using testing_support::Decode;
using testing_support::Encode;
using testing_support::ErrCode;
using testing_support::Wire;

// The defaults form a listing the decoder accepts, so a case that changes one member fails because
// of that member alone.
struct ListingShape {
  std::vector<std::string> kinds = {"MODULATION"};
  int categories = 1;
  int dependencies = 1;
  int32_t number = 3;
  std::string name = "Name";
};

// Each count is taken from the items that follow it, so an over-limit shape is still a complete,
// well-formed body.
void Listing(Wire& w, int32_t id, const ListingShape& s = {}) {
  w.i32(id).text("preset").text(s.name).text("Desc").text("Author").i32(4).i32(1234);
  w.i32(int32_t(s.kinds.size()));
  for (const auto& k : s.kinds) w.text(k);
  w.i32(s.categories);
  for (int i = 0; i < s.categories; ++i) w.text("cat");
  w.text("ta").text("tb");
  w.i32(s.dependencies);
  for (int i = 0; i < s.dependencies; ++i) w.text("some.lib").text("^1.0.0");
  w.i32(s.number).i64(1'700'000'000'000);
}

// IDs follow position, starting at 1: shapes[1] becomes the listing with ID 2.
Bytes List(std::vector<ListingShape> shapes) {
  Wire w;
  w.i32(int32_t(shapes.size()));
  for (std::size_t i = 0; i < shapes.size(); ++i) Listing(w, int32_t(i + 1), shapes[i]);
  return w.bytes();
}

TEST(CatalogList, HandWrittenListing) {
  Bytes b = List({{}});
  auto got = Decode<CatalogListMsg>(b);
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->listings.size(), 1u);
  const CatalogListing& l = got->listings[0];
  EXPECT_EQ(l.ID, 1);
  EXPECT_EQ(l.Kind, "preset");
  EXPECT_EQ(l.Name, "Name");
  EXPECT_EQ(l.Description, "Desc");
  EXPECT_EQ(l.Author, "Author");
  EXPECT_EQ(l.FileCount, 4);
  EXPECT_EQ(l.SizeBytes, 1234);
  ASSERT_EQ(l.Types.size(), 1u);
  EXPECT_EQ(l.Types[0].Text(), "MODULATION");
  EXPECT_EQ(l.Categories, (std::vector<std::string>{"cat"}));
  EXPECT_EQ(l.TextA, "ta");
  EXPECT_EQ(l.TextB, "tb");
  ASSERT_EQ(l.Dependencies.size(), 1u);
  EXPECT_EQ(l.Dependencies[0].ID, "some.lib");
  EXPECT_EQ(l.Dependencies[0].Constraint, "^1.0.0");
  EXPECT_EQ(l.NumberA, 3);
  EXPECT_EQ(l.UploadedAtEpochMillis, 1'700'000'000'000);
  // Encoding back to the same bytes also covers the order and width of the fields.
  EXPECT_EQ(Encode(*got), b);
}

TEST(CatalogList, Limits) {
  std::vector<std::string> all = {"THEME", "LIBRARY", "PRESET", "MODULATION", "AUDIO_ADDON", "ACTION"};
  std::vector<std::string> seven = all;
  // The seventh entry repeats a known kind, so the count is what gets refused and not an unknown
  // name.
  seven.push_back("THEME");
  struct Case {
    const char* name;
    Bytes bytes;
    std::string_view code;
  } cases[] = {
      {"empty list", Wire().i32(0).bytes(), {}},
      {"100001 listings", Wire().i32(100'001).bytes(), kCountOverLimit},
      {"negative count", Wire().i32(-1).bytes(), kCountOverLimit},
      {"every kind once", List({{.kinds = all}}), {}},
      {"seven kinds", List({{.kinds = seven}}), kCountOverLimit},
      {"unknown kind", List({{.kinds = {"modulation"}}}), kUnknownExtensionKind},
      {"100 categories", List({{.categories = 100}}), {}},
      {"101 categories", List({{.categories = 101}}), kCountOverLimit},
      {"100 dependencies", List({{.dependencies = 100}}), {}},
      {"101 dependencies", List({{.dependencies = 101}}), kCountOverLimit},
  };
  // The bodies claiming 100001 or -1 listings end right after the count. Expecting kCountOverLimit
  // for them shows that the count is checked before a listing is read; otherwise they would run
  // out of input.
  for (const auto& c : cases)
    EXPECT_EQ(ErrCode(Decode<CatalogListMsg>(c.bytes)), c.code.empty() ? "(ok)" : std::string(c.code)) << c.name;
  auto named = Decode<CatalogListMsg>(List({{.kinds = {"WIDGET"}}}));
  EXPECT_NE(named.error().message.find("WIDGET"), std::string::npos);
}

TEST(CatalogList, ARejectedListingFailsTheWholeListAndIsNamed) {
  // The blank name sits between two valid listings, and the error must point to the middle one by
  // its ID.
  auto got = Decode<CatalogListMsg>(List({{}, {.name = "   "}, {}}));
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message.find("ID 2"), std::string::npos) << got.error().message;
}

Bytes Entry(int32_t files, bool found = true) {
  Wire w;
  w.i32(9).flag(found).text("Pack").text("preset").i32(2).i32(files);
  for (int32_t i = 0; i < files; ++i) w.text("f.lua").text("return 1");
  return w.bytes();
}

TEST(CatalogEntry, FilesAndLimits) {
  auto got = Decode<CatalogEntryMsg>(Entry(2));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->EntryID, 9);
  EXPECT_TRUE(got->found);
  EXPECT_EQ(got->Name, "Pack");
  EXPECT_EQ(got->Kind, "preset");
  EXPECT_EQ(got->Revision, 2);
  ASSERT_EQ(got->Files.size(), 2u);
  EXPECT_EQ(got->Files[1].Path, "f.lua");
  EXPECT_EQ(got->Files[1].Content, "return 1");
  EXPECT_EQ(Encode(*got), Entry(2));

  EXPECT_EQ(Decode<CatalogEntryMsg>(Entry(1000))->Files.size(), 1000u);
  // Stops after the count of 1001, which must be refused before the first file is read.
  Bytes over = Wire().i32(9).flag(true).text("Pack").text("preset").i32(2).i32(1001).bytes();
  EXPECT_EQ(ErrCode(Decode<CatalogEntryMsg>(over)), std::string(kCountOverLimit));
  // An entry that was not found is a valid answer, not a decoding error, and its body still
  // carries the name, kind, revision and a file count of 0.
  auto missing = Decode<CatalogEntryMsg>(Entry(0, false));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->found);
  EXPECT_TRUE(missing->Files.empty());
}

TEST(CatalogResults, SameBodyForUploadAndDelete) {
  // One body serves both message types: a flag byte, a text and a signed entry ID, which may be
  // negative.
  Bytes b = Wire().u8(1).text("stored").i32(-3).bytes();
  auto up = Decode<CatalogUploadResultMsg>(b);
  auto del = Decode<CatalogDeleteResultMsg>(b);
  ASSERT_TRUE(up);
  ASSERT_TRUE(del);
  EXPECT_TRUE(up->result.ok);
  EXPECT_EQ(up->result.message, "stored");
  EXPECT_EQ(del->result.entryId, -3);
  EXPECT_EQ(Encode(*up), b);
}

}  // namespace
}  // namespace tarvo
