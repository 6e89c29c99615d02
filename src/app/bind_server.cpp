// The server service's rows, the server callbacks among them: the page
// never calls those, and a record from a call goes through the same
// handler a server message does.
#include "app/bind_services.h"
#include "app/call_records.h"
#include "kit/method_ids.h"

namespace tarvo::app {

Status BindServerService(kit::BindingTable& table, ServerService& server) {
  namespace ids = method_ids::ServerService;
  using S = ServerService;
  for (Status st : {
           table.Bind(ids::CatalogDelete, server, &S::CatalogDelete),
           table.Bind(ids::CatalogFetch, server, &S::CatalogFetch),
           table.Bind(ids::CatalogList, server, &S::CatalogList),
           table.Bind(ids::CatalogUpload, server, &S::CatalogUpload),
           table.Bind(ids::Connect, server, &S::Connect),
           table.Bind(ids::Disconnect, server, &S::Disconnect),
           table.Bind(ids::IsConnected, server, &S::IsConnected),
           table.Bind(ids::MonitorUUID, server, &S::MonitorUUID),
           table.BindFunction<void, BannerRecord>(
               ids::OnBanner,
               [&server](BannerRecord b) { server.OnBanner(static_cast<uint8_t>(b.level), b.text, b.expiresAt); }),
           table.BindFunction<void, CatalogDoneRecord>(
               ids::OnCatalogDeleteResult,
               [&server](CatalogDoneRecord r) { server.OnCatalogDeleteResult(r.ok, r.message, r.entryId); }),
           table.BindFunction<void, CatalogEntryMsg>(ids::OnCatalogEntry,
                                                     [&server](CatalogEntryMsg e) { server.OnCatalogEntry(e); }),
           table.BindFunction<Status, std::vector<CatalogListingRecord>>(
               ids::OnCatalogList,
               [&server](std::vector<CatalogListingRecord> records) -> Status {
                 auto listings = ToListings(records);
                 if (!listings) return Fail(listings.error());
                 server.OnCatalogList(*listings);
                 return {};
               }),
           table.BindFunction<void, CatalogDoneRecord>(
               ids::OnCatalogUploadResult,
               [&server](CatalogDoneRecord r) { server.OnCatalogUploadResult(r.ok, r.message, r.entryId); }),
           table.BindFunction<void, CoverageMsg>(ids::OnCoverageMap,
                                                 [&server](CoverageMsg c) { server.OnCoverageMap(c); }),
           table.BindFunction<void, MonitorBlockRecord>(
               ids::OnMonitorBlock,
               [&server](MonitorBlockRecord m) { server.OnMonitorBlock(m.StationUUID, m.SampleRate, m.IQ); }),
           table.Bind(ids::OnMonitorEnd, server, &S::OnMonitorEnd),
           table.BindFunction<void, HealthReportMsg>(ids::OnServerHealth,
                                                     [&server](HealthReportMsg h) { server.OnServerHealth(h); }),
           table.BindFunction<void, std::vector<StationInfo>>(
               ids::OnStations, [&server](std::vector<StationInfo> s) { server.OnStations(s); }),
           table.Bind(ids::RequestCoverage, server, &S::RequestCoverage),
           table.Bind(ids::RequestHealth, server, &S::RequestHealth),
           table.Bind(ids::RequestStations, server, &S::RequestStations),
           table.Bind(ids::Selected, server, &S::Selected),
           table.Bind(ids::StartMonitor, server, &S::StartMonitor),
           table.Bind(ids::Stations, server, &S::Stations),
           table.Bind(ids::StopMonitor, server, &S::StopMonitor),
       }) {
    if (!st) return st;
  }
  return {};
}

}  // namespace tarvo::app
