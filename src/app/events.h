// The interface events: the fourteen names the services send and the page
// subscribes to, registered with the kit in this order before the program
// serves any page.
//
//   kit::Application app(...);
//   if (auto st = RegisterEvents(app); !st) ...;   // every name, in order
//   emitter.Send("tarvo:session", sessions);       // now reaches every page
#pragma once

#include <array>
#include <string_view>

#include "base/error.h"
#include "kit/application.h"

namespace tarvo::app {

// The payload of each is a JSON value of the type its sender documents.
inline constexpr std::array<std::string_view, 14> kEventNames{
    "tarvo:stations",       // list of StationInfo
    "tarvo:session",        // list of SessionInfo
    "tarvo:telemetry",      // {sessionId, telemetry}
    "tarvo:queue",          // {sessionId, ahead, total}
    "tarvo:update-ack",     // {sessionId, results}
    "tarvo:banner",         // BanNotice
    "tarvo:monitor",        // MonitorBlockEvent
    "tarvo:monitor-end",    // {stationUuid, reason}
    "tarvo:health",         // HealthReport
    "tarvo:coverage",       // CoverageMap
    "tarvo:catalog",        // list of CatalogListing
    "tarvo:catalog-entry",  // CatalogEntry
    "tarvo:catalog-done",   // {ok, kind, message, entryId}
    "tarvo:connection",     // {connected, server?, message?}
};

Status RegisterEvents(kit::Application& app);

}  // namespace tarvo::app
