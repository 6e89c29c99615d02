// The master table: every message kind of both directions.
#include "protocol/catalog_downlink.h"
#include "protocol/control_requests.h"
#include "protocol/health_downlink.h"
#include "protocol/hello.h"
#include "protocol/registry.h"
#include "protocol/session_downlink.h"
#include "protocol/session_uplink.h"
#include "protocol/world_downlink.h"

namespace tarvo {
namespace {

void FillUplink(MessageRegistry& r) {
  r.Register<StationRecordMsg>(1);
  r.Register<TransmitterConfigMsg>(2);
  r.Register<IqBlockMsg>(kIqBlockKind);
  r.Register<StationListRequestMsg>(4);
  r.Register<UplinkKind5Msg>(5);
  r.Register<MonitorStartMsg>(6);
  r.Register<MonitorStopMsg>(7);
  r.Register<WeatherFieldRequestMsg>(8);
  r.Register<ModerationCommandMsg>(9);
  r.Register<HealthRequestMsg>(10);
  r.Register<UplinkKind11Msg>(11);
  r.Register<UplinkKind12Msg>(12);
  r.Register<UplinkKind13Msg>(13);
  r.Register<ModeAnnouncementMsg>(14);
  r.Register<LiveEditMsg>(19);
  r.Register<CatalogListRequestMsg>(20);
  r.Register<CatalogFetchMsg>(21);
  r.Register<CatalogUploadMsg>(22);
  r.Register<CoverageMapRequestMsg>(24);
  r.Register<CatalogDeleteMsg>(26);
}

void FillDownlink(MessageRegistry& r) {
  r.Register<DownlinkKind1Msg>(1);
  r.Register<DownlinkKind2Msg>(2);
  r.Register<AcceptedMsg>(3);
  r.Register<QueuePositionMsg>(4);
  r.Register<RejectedMsg>(5);
  r.Register<KickMsg>(6);
  r.Register<TelemetryMsg>(7);
  r.Register<DownlinkKind8Msg>(8);
  r.Register<StationListMsg>(9);
  r.Register<MonitorFrameMsg>(10);
  r.Register<MonitorEndMsg>(11);
  r.Register<DownlinkKind12Msg>(12);
  r.Register<DownlinkKind13Msg>(13);
  r.Register<WeatherFieldMsg>(14);
  r.Register<DownlinkKind15Msg>(15);
  r.Register<HealthReportMsg>(16);
  r.Register<BannerMsg>(17);
  r.Register<DownlinkKind18Msg>(18);
  r.Register<CatalogUploadResultMsg>(21);
  r.Register<LiveEditAckMsg>(23);
  r.Register<CatalogListMsg>(24);
  r.Register<CatalogEntryMsg>(25);
  r.Register<CoverageMsg>(27);
  r.Register<CatalogDeleteResultMsg>(29);
  r.Register<SessionAnswerMsg>(30);
  r.Register<DownlinkKind31Msg>(31);
}

// Filled once, on first use (thread-safe), and read-only from then on.
struct Registries {
  MessageRegistry uplink{"C2S"};
  MessageRegistry downlink{"S2C"};
  Registries() {
    FillUplink(uplink);
    FillDownlink(downlink);
  }
};

const Registries& Both() {
  static const Registries registries;
  return registries;
}

}  // namespace

const MessageRegistry& UplinkRegistry() { return Both().uplink; }
const MessageRegistry& DownlinkRegistry() { return Both().downlink; }

}  // namespace tarvo
