/*
 * Checks what ValidateCatalogListing refuses, what it stores and how a listing becomes JSON. Args
 * supplies a full set of acceptable arguments, so a test changes only the members it is about and
 * then calls Build. A blank name or a number below 1 is refused, a blank kind is replaced by the
 * default, and the remaining fields are stored as passed.
 */
#include "reference/catalog_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo {
namespace {

// The members are the arguments that tests vary or compare; the others are literals in Build.
struct Args {
  int64_t id = 42;
  std::string kind = "extension";
  std::string name = "Tool";
  int64_t number = 1;
  std::vector<ExtensionKind> types{ExtensionKind::ACTION};
  std::vector<std::string> categories{"utility"};
  std::vector<ExtensionDependency> deps{{"example.shared-math", "^1.0.0"}};

  // JsonKeysAreFieldNames expects these literals back, such as 3 files and 4096 bytes, so the two
  // have to change together.
  Result<CatalogListing> Build() const {
    return ValidateCatalogListing(id, kind, name, "Does things", "someone", 3, 4096, types, categories, "a", "b", deps,
                                  number, 1'700'000'000'000);
  }
};

TEST(CatalogListing, NameKindAndNumber) {
  struct Case {
    std::string name, kind;
    int64_t number;
    std::string_view code;  // empty: accepted
    std::string stored_name, stored_kind;
  };
  const Case cases[] = {
      {"Tool", "extension", 1, "", "Tool", "extension"},
      {"  Tool  ", "theme", 1, "", "  Tool  ", "theme"},  // name stored untrimmed
      {"Tool", "", 1, "", "Tool", std::string(kCatalogDefaultKind)},
      {"Tool", "\t\t", 1, "", "Tool", std::string(kCatalogDefaultKind)},
      {"Tool", "preset", 1, "", "Tool", "preset"},
      {"Tool", " preset ", 1, "", "Tool", " preset "},  // stored as given
      {"Tool", "\xC2\xA0preset\n", 1, "", "Tool", "\xC2\xA0preset\n"},
      {"   ", "theme", 1, kCatalogNameInvalid, "", ""},
      {"", "theme", 1, kCatalogNameInvalid, "", ""},
      {"\t\n\xE3\x80\x80", "theme", 1, kCatalogNameInvalid, "", ""},
      {"   ", "theme", 0, kCatalogNameInvalid, "", ""},  // name is tested first
      {"Tool", "theme", 0, kCatalogNumberInvalid, "", ""},
      {"Tool", "theme", -3, kCatalogNumberInvalid, "", ""},
      {"Tool", "", -1, kCatalogNumberInvalid, "", ""},
  };
  for (const Case& c : cases) {
    // PrintToString escapes tabs and other unprintable characters, which keeps the blank cases
    // apart in a failure report.
    SCOPED_TRACE(testing::PrintToString(c.name) + " / " + testing::PrintToString(c.kind));
    Args a;
    a.name = c.name;
    a.kind = c.kind;
    a.number = c.number;
    // White space only decides whether a name or kind is blank. " preset " is stored with its
    // spaces, while "\t\t" turns into the default kind. U+3000 counts as white space too, so a
    // name made of it, a tab and a newline is refused.
    auto l = a.Build();
    if (c.code.empty()) {
      ASSERT_TRUE(l.has_value()) << l.error().message;
      EXPECT_EQ(l->Name, c.stored_name);
      EXPECT_EQ(l->Kind, c.stored_kind);
      EXPECT_EQ(l->NumberA, c.number);
    } else {
      ASSERT_FALSE(l.has_value());
      EXPECT_EQ(l.error().code, c.code);
    }
  }
  // Were the default "preset", the rows that pass that kind could not tell a stored value from the
  // fallback.
  EXPECT_NE(kCatalogDefaultKind, "preset");
}

TEST(CatalogListing, OtherFieldsStoredAsPassed) {
  // The negative id, size and upload time and the empty author and lists all pass: validation puts
  // no range on them.
  auto l = ValidateCatalogListing(-5, "theme", "Dark", "", "", 0, -1, {}, {}, " x ", "\ty", {}, 7, -9);
  ASSERT_TRUE(l) << l.error().message;
  EXPECT_EQ(l->ID, -5);
  EXPECT_EQ(l->FileCount, 0);
  EXPECT_EQ(l->SizeBytes, -1);
  EXPECT_TRUE(l->Types.empty());
  EXPECT_TRUE(l->Categories.empty());
  EXPECT_TRUE(l->Dependencies.empty());
  EXPECT_EQ(l->TextA, " x ");
  EXPECT_EQ(l->TextB, "\ty");
  EXPECT_EQ(l->UploadedAtEpochMillis, -9);
}

TEST(CatalogListing, OwnsItsLists) {
  Args a;
  auto l = a.Build();
  ASSERT_TRUE(l) << l.error().message;
  // The source lists are grown, overwritten, cleared and edited inside an element. A listing that
  // merely referred to them would show at least one of these changes.
  a.types.push_back(ExtensionKind::THEME);
  a.types[0] = ExtensionKind::LIBRARY;
  a.categories.clear();
  a.deps[0].ID = "changed.id";
  EXPECT_EQ(l->Types, std::vector<ExtensionKind>{ExtensionKind::ACTION});
  EXPECT_EQ(l->Categories, std::vector<std::string>{"utility"});
  ASSERT_EQ(l->Dependencies.size(), 1u);
  EXPECT_EQ(l->Dependencies[0].ID, "example.shared-math");
}

TEST(CatalogListing, JsonKeysAreFieldNames) {
  auto l = Args().Build();
  ASSERT_TRUE(l);
  Json j = *l;
  // Ten keys are read below, so the total also catches a key that is added or dropped among the
  // other four.
  EXPECT_EQ(j.size(), 14u);
  EXPECT_EQ(j["ID"], 42);
  EXPECT_EQ(j["Kind"], "extension");
  EXPECT_EQ(j["Name"], "Tool");
  EXPECT_EQ(j["Description"], "Does things");
  EXPECT_EQ(j["Author"], "someone");
  EXPECT_EQ(j["FileCount"], 3);
  EXPECT_EQ(j["SizeBytes"], 4096);
  EXPECT_EQ(j["UploadedAtEpochMillis"], 1'700'000'000'000);
  // Extension kinds are written by name, not as numbers.
  EXPECT_EQ(j["Types"], Json::array({"ACTION"}));
  EXPECT_EQ(j["Dependencies"][0]["ID"], "example.shared-math");
  EXPECT_EQ(j["Dependencies"][0]["Constraint"], "^1.0.0");
}

}  // namespace
}  // namespace tarvo
