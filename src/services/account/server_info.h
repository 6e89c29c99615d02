// ServerInfo: one game server of the account service's server list, as
// the services pass it around and the interface receives it.
//
//   ServerInfo s{.serverId = "eu-1", .displayName = "Europe", .host = "eu1.example", .port = 7000};
//   // as JSON: {"serverId":"eu-1","displayName":"Europe","host":"eu1.example","port":7000,"description":""}
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>

namespace tarvo {

struct ServerInfo {
  std::string serverId;
  std::string displayName;
  std::string host;
  int64_t port = 0;
  std::string description;

  // The account service's server record keys, in its order.
  static auto JsonFields() {
    return std::tuple{std::pair{"serverId", &ServerInfo::serverId}, std::pair{"displayName", &ServerInfo::displayName},
                      std::pair{"host", &ServerInfo::host}, std::pair{"port", &ServerInfo::port},
                      std::pair{"description", &ServerInfo::description}};
  }

  bool operator==(const ServerInfo&) const = default;
};

}  // namespace tarvo
