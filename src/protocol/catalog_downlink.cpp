// Catalog message bodies.
#include "protocol/catalog_downlink.h"

#include "protocol/wire_util.h"

namespace tarvo {
namespace {

// Reads and writes the bodies of the catalog answers as fixed sequences of fields. Each Read takes
// the fields in the order the matching Write puts them, so a change to one side has to be made to
// the other. The upload and delete results delegate to CatalogResult, while the list goes item by
// item through ReadListing, which also checks the kinds and has the record validated before it is
// accepted. Repeated parts are a count followed by the items, read under a limit.
Result<std::vector<std::string>> ReadTexts(StreamReader& r, uint32_t limit, std::string_view what) {
  return ReadList(r, limit, what, [&] { return r.ReadUTF(); });
}

// Decodes one listing and passes its fields to ValidateCatalogListing, whose result is the listing
// returned. `index` is the position in the message, counted from 0, and serves only the error
// text.
Result<CatalogListing> ReadListing(StreamReader& r, uint32_t index) {
  TARVO_READ(id, r.ReadInt32());
  TARVO_READ(kind, r.ReadUTF());
  TARVO_READ(name, r.ReadUTF());
  TARVO_READ(description, r.ReadUTF());
  TARVO_READ(author, r.ReadUTF());
  TARVO_READ(file_count, r.ReadInt32());
  TARVO_READ(size_bytes, r.ReadInt32());
  TARVO_READ(type_names, ReadTexts(r, kCatalogMaxTypes, "catalog kind"));
  std::vector<ExtensionKind> types;
  types.reserve(type_names.size());
  for (auto& t : type_names) {
    ExtensionKind k(t);
    // Returns in the middle of the record, with the later fields unread, so reading cannot go on
    // to the next listing after this.
    if (!k.IsKnown()) return Fail(kUnknownExtensionKind, fmt::format("unknown extension kind \"{}\"", t));
    types.push_back(std::move(k));
  }
  TARVO_READ(categories, ReadTexts(r, kCatalogMaxCategories, "catalog category"));
  TARVO_READ(text_a, r.ReadUTF());
  TARVO_READ(text_b, r.ReadUTF());
  TARVO_READ(deps, ReadList(r, kCatalogMaxDependencies, "catalog dependency", [&]() -> Result<ExtensionDependency> {
               TARVO_READ(dep_id, r.ReadUTF());
               TARVO_READ(constraint, r.ReadUTF());
               return ExtensionDependency{std::move(dep_id), std::move(constraint)};
             }));
  TARVO_READ(number, r.ReadInt32());
  TARVO_READ(uploaded, r.ReadInt64());
  // The texts are moved into the call, so the error below is labelled with the index and ID, which
  // stay usable.
  auto listing = ValidateCatalogListing(id, kind, std::move(name), std::move(description), std::move(author),
                                        file_count, size_bytes, std::move(types), std::move(categories),
                                        std::move(text_a), std::move(text_b), std::move(deps), number, uploaded);
  if (!listing) return Fail(std::move(listing.error()).Wrap(fmt::format("catalog listing {} (ID {})", index, id)));
  return std::move(*listing);
}

}  // namespace

void CatalogResult::Write(StreamWriter& w) const {
  w.WriteBool(ok);
  w.WriteUTF(message);
  w.WriteInt32(WireInt32(entryId));
}

Result<CatalogResult> CatalogResult::Read(StreamReader& r) {
  TARVO_READ(ok, r.ReadBool());
  TARVO_READ(message, r.ReadUTF());
  TARVO_READ(id, r.ReadInt32());
  // Aggregate initialisation goes by position, so this follows the order in which the members are
  // declared.
  return CatalogResult{ok, std::move(message), id};
}

Result<CatalogUploadResultMsg> CatalogUploadResultMsg::Read(StreamReader& r) {
  TARVO_READ(res, CatalogResult::Read(r));
  return CatalogUploadResultMsg{std::move(res)};
}

Result<CatalogDeleteResultMsg> CatalogDeleteResultMsg::Read(StreamReader& r) {
  TARVO_READ(res, CatalogResult::Read(r));
  return CatalogDeleteResultMsg{std::move(res)};
}

// The field order is the one ReadListing expects. Kind precedes Name here, the reverse of
// CatalogEntryMsg; both are texts, so the text reads would not notice a swap made on one side.
void CatalogListMsg::Write(StreamWriter& w) const {
  WriteCount(w, listings.size());
  for (const CatalogListing& l : listings) {
    w.WriteInt32(WireInt32(l.ID));
    w.WriteUTF(l.Kind);
    w.WriteUTF(l.Name);
    w.WriteUTF(l.Description);
    w.WriteUTF(l.Author);
    w.WriteInt32(WireInt32(l.FileCount));
    w.WriteInt32(WireInt32(l.SizeBytes));
    WriteCount(w, l.Types.size());
    for (const auto& t : l.Types) w.WriteUTF(t.Text());
    WriteCount(w, l.Categories.size());
    for (const auto& c : l.Categories) w.WriteUTF(c);
    w.WriteUTF(l.TextA);
    w.WriteUTF(l.TextB);
    WriteCount(w, l.Dependencies.size());
    for (const auto& d : l.Dependencies) {
      w.WriteUTF(d.ID);
      w.WriteUTF(d.Constraint);
    }
    w.WriteInt32(WireInt32(l.NumberA));
    w.WriteInt64(l.UploadedAtEpochMillis);
  }
}

Result<CatalogListMsg> CatalogListMsg::Read(StreamReader& r) {
  // Captured by reference and raised once per listing, so an error in the third one is reported as
  // listing 2.
  uint32_t index = 0;
  TARVO_READ(listings,
             ReadList(r, uint32_t(kCatalogMaxListings), "catalog listing", [&] { return ReadListing(r, index++); }));
  return CatalogListMsg{std::move(listings)};
}

// Every field is written whatever `found` says, so the record has the same shape for a missing
// entry and Read needs no branch on the flag.
void CatalogEntryMsg::Write(StreamWriter& w) const {
  w.WriteInt32(WireInt32(EntryID));
  w.WriteBool(found);
  w.WriteUTF(Name);
  w.WriteUTF(Kind);
  w.WriteInt32(WireInt32(Revision));
  WriteCount(w, Files.size());
  for (const auto& f : Files) {
    w.WriteUTF(f.Path);
    w.WriteUTF(f.Content);
  }
}

Result<CatalogEntryMsg> CatalogEntryMsg::Read(StreamReader& r) {
  CatalogEntryMsg m;
  TARVO_READ(id, r.ReadInt32());
  TARVO_READ(found, r.ReadBool());
  // Name comes before Kind on the wire although JsonFields lists Kind first; the two orders are
  // independent.
  TARVO_READ(name, r.ReadUTF());
  TARVO_READ(kind, r.ReadUTF());
  TARVO_READ(revision, r.ReadInt32());
  TARVO_READ(files, ReadList(r, kMaxCatalogEntryFiles, "catalog file", [&]() -> Result<PackageFile> {
               TARVO_READ(path, r.ReadUTF());
               TARVO_READ(content, r.ReadUTF());
               return PackageFile{std::move(path), std::move(content)};
             }));
  m.Files = std::move(files);
  m.EntryID = id;
  m.found = found;
  m.Name = std::move(name);
  m.Kind = std::move(kind);
  m.Revision = revision;
  return m;
}

}  // namespace tarvo
