// The server's answers about the shared catalog: upload result (21),
// catalog list (24), one entry with its files (25), delete result (29).
//
//   if (const auto* list = msg.As<CatalogListMsg>()) handler.OnCatalogList(list->listings);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.h"
#include "packages/manifest.h"
#include "protocol/stream_codec.h"
#include "reference/catalog_listing.h"

namespace tarvo {

inline constexpr uint32_t kMaxCatalogEntryFiles = 1000;
inline constexpr std::string_view kUnknownExtensionKind = "protocol.catalog.unknown_kind";

// Body shared by kinds 21 and 29: flag, text, i32.
struct CatalogResult {
  bool ok = false;      // the server carried out the operation
  std::string message;  // the server's explanation
  int64_t entryId = 0;  // the catalog entry concerned

  void Write(StreamWriter& w) const;
  static Result<CatalogResult> Read(StreamReader& r);
  bool operator==(const CatalogResult&) const = default;
};

// Downlink kind 21.
struct CatalogUploadResultMsg {
  static constexpr std::string_view kName = "CatalogUploadResultMsg";
  CatalogResult result;

  void Write(StreamWriter& w) const { result.Write(w); }
  static Result<CatalogUploadResultMsg> Read(StreamReader& r);
  bool operator==(const CatalogUploadResultMsg&) const = default;
};

// Downlink kind 29.
struct CatalogDeleteResultMsg {
  static constexpr std::string_view kName = "CatalogDeleteResultMsg";
  CatalogResult result;

  void Write(StreamWriter& w) const { result.Write(w); }
  static Result<CatalogDeleteResultMsg> Read(StreamReader& r);
  bool operator==(const CatalogDeleteResultMsg&) const = default;
};

// Downlink kind 24: i32 count (at most 100000) of listings, each i32 ID,
// texts Kind, Name, Description, Author, i32 FileCount, i32 SizeBytes, up
// to 6 kind names, up to 100 categories, TextA, TextB, up to 100
// dependency pairs (identifier, constraint), i32 NumberA, i64
// UploadedAtEpochMillis.
struct CatalogListMsg {
  static constexpr std::string_view kName = "CatalogListMsg";
  std::vector<CatalogListing> listings;

  void Write(StreamWriter& w) const;
  // An unknown kind name, a count over its limit or a listing its builder
  // rejects fails the whole message (the last names the listing).
  static Result<CatalogListMsg> Read(StreamReader& r);
  bool operator==(const CatalogListMsg&) const = default;
};

// Downlink kind 25: one catalog item with its files.
struct CatalogEntryMsg {
  static constexpr std::string_view kName = "CatalogEntryMsg";
  int64_t EntryID = 0;  // i32
  bool found = false;   // false when no such entry exists
  std::string Name;
  std::string Kind;                // "preset" for a preset
  int64_t Revision = 0;            // i32
  std::vector<PackageFile> Files;  // at most 1000: Path and Content texts

  // The interface's keys, in record order.
  static auto JsonFields() {
    return std::tuple{std::pair{"EntryID", &CatalogEntryMsg::EntryID},   std::pair{"Found", &CatalogEntryMsg::found},
                      std::pair{"Kind", &CatalogEntryMsg::Kind},         std::pair{"Name", &CatalogEntryMsg::Name},
                      std::pair{"Revision", &CatalogEntryMsg::Revision}, std::pair{"Files", &CatalogEntryMsg::Files}};
  }

  void Write(StreamWriter& w) const;
  static Result<CatalogEntryMsg> Read(StreamReader& r);
  bool operator==(const CatalogEntryMsg&) const = default;
};

}  // namespace tarvo
