// The payloads of the server service's interface events that are not
// server records themselves: the ban notice, the end of a monitor tap,
// the catalog result map and the connection state.
//
//   emitter.Send(kConnectionEvent, ConnectionEvent{.connected = true, .server = s}.ToJson());
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json.h"
#include "services/account/server_info.h"

namespace tarvo {

inline constexpr std::string_view kBannerEvent = "tarvo:banner";
inline constexpr std::string_view kStationsEvent = "tarvo:stations";
inline constexpr std::string_view kMonitorEvent = "tarvo:monitor";
inline constexpr std::string_view kMonitorEndEvent = "tarvo:monitor-end";
inline constexpr std::string_view kHealthEvent = "tarvo:health";
inline constexpr std::string_view kCoverageEvent = "tarvo:coverage";
inline constexpr std::string_view kCatalogEvent = "tarvo:catalog";
inline constexpr std::string_view kCatalogEntryEvent = "tarvo:catalog-entry";
inline constexpr std::string_view kCatalogDoneEvent = "tarvo:catalog-done";
inline constexpr std::string_view kConnectionEvent = "tarvo:connection";

// A server notice; "info" for level 0, "permanent" for no end.
struct BanNotice {
  int64_t level = 0;
  std::string text;
  int64_t expiresAt = 0;  // ms since 1970-01-01 UTC
  bool info = false;
  bool permanent = false;

  static auto JsonFields() {
    return std::tuple{std::pair{"level", &BanNotice::level}, std::pair{"text", &BanNotice::text},
                      std::pair{"expiresAt", &BanNotice::expiresAt}, std::pair{"info", &BanNotice::info},
                      std::pair{"permanent", &BanNotice::permanent}};
  }
  bool operator==(const BanNotice&) const = default;
};

BanNotice MakeBanNotice(uint8_t level, std::string text, int64_t expires_at);

struct MonitorEndEvent {
  std::string stationUuid;
  std::string reason;

  static auto JsonFields() {
    return std::tuple{std::pair{"stationUuid", &MonitorEndEvent::stationUuid},
                      std::pair{"reason", &MonitorEndEvent::reason}};
  }
  bool operator==(const MonitorEndEvent&) const = default;
};

// The server's answer to a catalog upload or delete.
enum class CatalogOperation { Upload, Delete };
Json CatalogDoneJson(CatalogOperation op, bool ok, const std::string& message, int64_t entry_id);

// Leaves out "server" when absent and "message" when empty.
struct ConnectionEvent {
  bool connected = false;
  std::optional<ServerInfo> server;
  std::string message;

  Json ToJson() const;
  bool operator==(const ConnectionEvent&) const = default;
};

// The monitor block as the interface reads it, the samples as one
// FloatList node.
Json MonitorBlockJson(const std::string& station, int64_t sample_rate, const std::vector<float>& iq);

}  // namespace tarvo
