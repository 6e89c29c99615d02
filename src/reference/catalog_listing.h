// CatalogListing: one entry of the shared catalog of published extension
// packages and presets, as the game server lists it, with its one builder.
//
//   auto listing = ValidateCatalogListing(id, kind, name, description, author,
//                                         files, bytes, types, categories, a, b,
//                                         deps, number, uploaded);
//   if (!listing) return Fail(listing.error());   // kCatalogNameInvalid or kCatalogNumberInvalid
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "packages/dependency.h"
#include "packages/extension_kind.h"

namespace tarvo {

// Fields in wire order. The listing owns its texts and lists.
struct CatalogListing {
  int64_t ID = 0;                                 // 1, passed back to fetch the full entry (32 bits on the wire)
  std::string Kind;                               // 2, "preset" marks a preset; never blank once built
  std::string Name;                               // 3, not blank; stored as passed
  std::string Description;                        // 4
  std::string Author;                             // 5
  int64_t FileCount = 0;                          // 6 (32 bits on the wire)
  int64_t SizeBytes = 0;                          // 7 (32 bits on the wire)
  std::vector<ExtensionKind> Types;               // 8, at most 6 on the wire
  std::vector<std::string> Categories;            // 9, at most 100 on the wire
  std::string TextA;                              // 10, carried as is
  std::string TextB;                              // 11, carried as is
  std::vector<ExtensionDependency> Dependencies;  // 12, at most 100 on the wire
  int64_t NumberA = 0;                            // 13, > 0 (32 bits on the wire)
  int64_t UploadedAtEpochMillis = 0;              // 14, ms since 1970-01-01 UTC

  bool operator==(const CatalogListing&) const = default;
};

// Wire limits the protocol reader enforces for a catalog list message.
inline constexpr std::size_t kCatalogMaxTypes = 6;
inline constexpr std::size_t kCatalogMaxCategories = 100;
inline constexpr std::size_t kCatalogMaxDependencies = 100;
inline constexpr std::size_t kCatalogMaxListings = 100'000;

// The kind stored for a listing whose kind is blank.
inline constexpr std::string_view kCatalogDefaultKind = "extension";

inline constexpr std::string_view kCatalogNameInvalid = "catalog_listing.name";
inline constexpr std::string_view kCatalogNumberInvalid = "catalog_listing.number";

// In order: the name must hold something besides white space (it is stored
// as passed); a kind that is empty or only white space becomes
// kCatalogDefaultKind, any other kind is stored exactly as passed, spaces
// and all; NumberA must be > 0. Every other field is stored as passed; the
// lists are taken by value, so the listing never shares storage with the
// caller.
Result<CatalogListing> ValidateCatalogListing(int64_t id, std::string_view kind, std::string name,
                                              std::string description, std::string author, int64_t file_count,
                                              int64_t size_bytes, std::vector<ExtensionKind> types,
                                              std::vector<std::string> categories, std::string text_a,
                                              std::string text_b, std::vector<ExtensionDependency> dependencies,
                                              int64_t number_a, int64_t uploaded_at_epoch_millis);

// One key per field, the field's own name. Types are written as their
// kind texts, dependencies as {"ID": .., "Constraint": ..}.
void to_json(Json& j, const CatalogListing& listing);

}  // namespace tarvo
