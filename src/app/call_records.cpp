#include "app/call_records.h"

#include <fmt/format.h>

#include "packages/extension_kind.h"

namespace tarvo::app {

Result<std::vector<CatalogListing>> ToListings(const std::vector<CatalogListingRecord>& records) {
  std::vector<CatalogListing> out;
  out.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const CatalogListingRecord& r = records[i];
    const std::string where = fmt::format("listing {}", i);
    std::vector<ExtensionKind> types;
    for (const std::string& t : r.Types) {
      auto kind = ParseExtensionKind(t);
      if (!kind) return Fail(kind.error().Wrap(where));
      types.push_back(*kind);
    }
    std::vector<ExtensionDependency> deps;
    for (const DependencyRecord& d : r.Dependencies) deps.push_back({d.ID, d.Constraint});
    auto listing = ValidateCatalogListing(r.ID, r.Kind, r.Name, r.Description, r.Author, r.FileCount, r.SizeBytes,
                                          std::move(types), r.Categories, r.TextA, r.TextB, std::move(deps), r.NumberA,
                                          r.UploadedAtEpochMillis);
    if (!listing) return Fail(listing.error().Wrap(where));
    out.push_back(std::move(*listing));
  }
  return out;
}

}  // namespace tarvo::app
