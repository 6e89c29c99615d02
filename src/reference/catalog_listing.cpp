// Catalog-listing builder and JSON form.
#include "reference/catalog_listing.h"

#include "base/text.h"

namespace tarvo {

Result<CatalogListing> ValidateCatalogListing(int64_t id, std::string_view kind, std::string name,
                                              std::string description, std::string author, int64_t file_count,
                                              int64_t size_bytes, std::vector<ExtensionKind> types,
                                              std::vector<std::string> categories, std::string text_a,
                                              std::string text_b, std::vector<ExtensionDependency> dependencies,
                                              int64_t number_a, int64_t uploaded_at_epoch_millis) {
  if (TrimSpace(name).empty()) return Fail(kCatalogNameInvalid, "catalog listing: name must not be blank");
  // Blankness is judged on the trimmed text, but a kind is stored exactly
  // as the server sent it: catalogs and pages already compare it as is.
  std::string stored_kind(TrimSpace(kind).empty() ? kCatalogDefaultKind : kind);
  if (number_a <= 0) return Fail(kCatalogNumberInvalid, "catalog listing: number must be positive");

  CatalogListing listing;
  listing.ID = id;
  listing.Kind = std::move(stored_kind);
  listing.Name = std::move(name);
  listing.Description = std::move(description);
  listing.Author = std::move(author);
  listing.FileCount = file_count;
  listing.SizeBytes = size_bytes;
  listing.Types = std::move(types);
  listing.Categories = std::move(categories);
  listing.TextA = std::move(text_a);
  listing.TextB = std::move(text_b);
  listing.Dependencies = std::move(dependencies);
  listing.NumberA = number_a;
  listing.UploadedAtEpochMillis = uploaded_at_epoch_millis;
  return listing;
}

void to_json(Json& j, const CatalogListing& l) {
  Json types = Json::array();
  for (const ExtensionKind& k : l.Types) types.push_back(k.Text());
  Json deps = Json::array();
  for (const ExtensionDependency& d : l.Dependencies) deps.push_back({{"ID", d.ID}, {"Constraint", d.Constraint}});
  j = Json{{"ID", l.ID},
           {"Kind", l.Kind},
           {"Name", l.Name},
           {"Description", l.Description},
           {"Author", l.Author},
           {"FileCount", l.FileCount},
           {"SizeBytes", l.SizeBytes},
           {"Types", std::move(types)},
           {"Categories", l.Categories},
           {"TextA", l.TextA},
           {"TextB", l.TextB},
           {"Dependencies", std::move(deps)},
           {"NumberA", l.NumberA},
           {"UploadedAtEpochMillis", l.UploadedAtEpochMillis}};
}

}  // namespace tarvo
