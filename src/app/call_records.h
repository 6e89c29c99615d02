// The records that arrive as the one argument of a bound callback whose
// method takes fields (OnBanner, the catalog results, OnMonitorBlock),
// and the catalog listing as the page writes it, with what turns them
// into the services' own types.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.h"
#include "reference/catalog_listing.h"

namespace tarvo::app {

// A banner message: the keys of the ban notice it becomes.
struct BannerRecord {
  int64_t level = 0;
  std::string text;
  int64_t expiresAt = 0;
  static auto JsonFields() {
    return std::tuple{std::pair{"level", &BannerRecord::level}, std::pair{"text", &BannerRecord::text},
                      std::pair{"expiresAt", &BannerRecord::expiresAt}};
  }
};

// An upload's or a delete's result: the keys of the catalog-done event.
struct CatalogDoneRecord {
  bool ok = false;
  std::string message;
  int64_t entryId = 0;
  static auto JsonFields() {
    return std::tuple{std::pair{"ok", &CatalogDoneRecord::ok}, std::pair{"message", &CatalogDoneRecord::message},
                      std::pair{"entryId", &CatalogDoneRecord::entryId}};
  }
};

// One monitor block, under the keys of the monitor event.
struct MonitorBlockRecord {
  std::string StationUUID;
  int64_t SampleRate = 0;
  std::vector<float> IQ;
  static auto JsonFields() {
    return std::tuple{std::pair{"StationUUID", &MonitorBlockRecord::StationUUID},
                      std::pair{"SampleRate", &MonitorBlockRecord::SampleRate},
                      std::pair{"IQ", &MonitorBlockRecord::IQ}};
  }
};

struct DependencyRecord {
  std::string ID;
  std::string Constraint;
  static auto JsonFields() {
    return std::tuple{std::pair{"ID", &DependencyRecord::ID}, std::pair{"Constraint", &DependencyRecord::Constraint}};
  }
};

// A catalog listing under the keys the listing is written with.
struct CatalogListingRecord {
  int64_t ID = 0;
  std::string Kind, Name, Description, Author;
  int64_t FileCount = 0, SizeBytes = 0;
  std::vector<std::string> Types, Categories;
  std::string TextA, TextB;
  std::vector<DependencyRecord> Dependencies;
  int64_t NumberA = 0, UploadedAtEpochMillis = 0;
  static auto JsonFields() {
    using R = CatalogListingRecord;
    return std::tuple{std::pair{"ID", &R::ID},
                      std::pair{"Kind", &R::Kind},
                      std::pair{"Name", &R::Name},
                      std::pair{"Description", &R::Description},
                      std::pair{"Author", &R::Author},
                      std::pair{"FileCount", &R::FileCount},
                      std::pair{"SizeBytes", &R::SizeBytes},
                      std::pair{"Types", &R::Types},
                      std::pair{"Categories", &R::Categories},
                      std::pair{"TextA", &R::TextA},
                      std::pair{"TextB", &R::TextB},
                      std::pair{"Dependencies", &R::Dependencies},
                      std::pair{"NumberA", &R::NumberA},
                      std::pair{"UploadedAtEpochMillis", &R::UploadedAtEpochMillis}};
  }
};

// The listings, checked as the protocol reader checks them; the first bad
// one fails naming its index.
Result<std::vector<CatalogListing>> ToListings(const std::vector<CatalogListingRecord>& records);

}  // namespace tarvo::app
