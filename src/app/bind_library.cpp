// The library service's rows.
#include "app/bind_services.h"
#include "app/call_records.h"
#include "kit/method_ids.h"

namespace tarvo::app {

Status BindLibraryService(kit::BindingTable& table, LibraryService& library) {
  namespace ids = method_ids::LibraryService;
  using S = LibraryService;
  for (Status st : {
           table.Bind(ids::CreatePackage, library, &S::CreatePackage),
           table.Bind(ids::Delete, library, &S::Delete),
           table.Bind(ids::DeletePreset, library, &S::DeletePreset),
           table.Bind(ids::Entries, library, &S::Entries),
           table.Bind(ids::Fetch, library, &S::Fetch),
           table.Bind(ids::InstallExtension, library, &S::InstallExtension),
           table.Bind(ids::InstallPreset, library, &S::InstallPreset),
           table.Bind(ids::InstalledExtensions, library, &S::InstalledExtensions),
           table.Bind(ids::LastEntry, library, &S::LastEntry),
           table.Bind(ids::ListPackages, library, &S::ListPackages),
           table.Bind(ids::LoadPreset, library, &S::LoadPreset),
           table.Bind(ids::LocalPresets, library, &S::LocalPresets),
           table.Bind(ids::ReadDirFiles, library, &S::ReadDirFiles),
           table.Bind(ids::ReadFile, library, &S::ReadFile),
           table.Bind(ids::ReadPackage, library, &S::ReadPackage),
           table.Bind(ids::ReadPackageFile, library, &S::ReadPackageFile),
           table.Bind(ids::Refresh, library, &S::Refresh),
           table.Bind(ids::RemovePackage, library, &S::RemovePackage),
           table.Bind(ids::SavePackage, library, &S::SavePackage),
           table.Bind(ids::SavePreset, library, &S::SavePreset),
           table.BindFunction<Status, std::vector<CatalogListingRecord>>(
               ids::SetEntries,
               [&library](std::vector<CatalogListingRecord> records) -> Status {
                 auto listings = ToListings(records);
                 if (!listings) return Fail(listings.error());
                 library.SetEntries(std::move(*listings));
                 return {};
               }),
           table.Bind(ids::SetLastEntry, library, &S::SetLastEntry),
           table.Bind(ids::UnpackExamples, library, &S::UnpackExamples),
           table.Bind(ids::Upload, library, &S::Upload),
           table.Bind(ids::ValidateLua, library, &S::ValidateLua),
           table.Bind(ids::WritePackageFile, library, &S::WritePackageFile),
       }) {
    if (!st) return st;
  }
  return {};
}

}  // namespace tarvo::app
