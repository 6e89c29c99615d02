// CoverageRequest: a coverage map asked for by the interface, in the keys
// it sends, passed to the server as it stands.
//
//   {"RequestID": 1735689600000, "Location": {"LatDeg": 51.5, ...},
//    "Antenna": {"Type": "DIPOLE", ...}, "Modulation": "USB",
//    "FrequencyHz": 7.1e6, "PowerWatts": 100, "BandwidthHz": 2700, "Width": 24, "Height": 12}
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>

namespace tarvo {

struct CoverageLocation {
  double LatDeg = 0;
  double LonDeg = 0;
  double AltMeters = 0;

  static auto JsonFields() {
    return std::tuple{std::pair{"LatDeg", &CoverageLocation::LatDeg}, std::pair{"LonDeg", &CoverageLocation::LonDeg},
                      std::pair{"AltMeters", &CoverageLocation::AltMeters}};
  }
  bool operator==(const CoverageLocation&) const = default;
};

struct CoverageAntenna {
  std::string Type;  // an antenna kind name
  float HeightMeters = 0;
  float AzimuthDeg = 0;
  float FeedlineLossDb = 0;
  float WireLengthMeters = 0;
  std::string NecDeck;  // may be empty

  static auto JsonFields() {
    return std::tuple{std::pair{"Type", &CoverageAntenna::Type},
                      std::pair{"HeightMeters", &CoverageAntenna::HeightMeters},
                      std::pair{"AzimuthDeg", &CoverageAntenna::AzimuthDeg},
                      std::pair{"FeedlineLossDb", &CoverageAntenna::FeedlineLossDb},
                      std::pair{"WireLengthMeters", &CoverageAntenna::WireLengthMeters},
                      std::pair{"NecDeck", &CoverageAntenna::NecDeck}};
  }
  bool operator==(const CoverageAntenna&) const = default;
};

struct CoverageRequest {
  int64_t RequestID = 0;
  CoverageLocation Location;
  CoverageAntenna Antenna;
  std::string Modulation;  // a mode name
  float FrequencyHz = 0;
  float PowerWatts = 0;
  float BandwidthHz = 0;
  int64_t Width = 0;   // grid columns
  int64_t Height = 0;  // grid rows

  static auto JsonFields() {
    return std::tuple{std::pair{"RequestID", &CoverageRequest::RequestID},
                      std::pair{"Location", &CoverageRequest::Location},
                      std::pair{"Antenna", &CoverageRequest::Antenna},
                      std::pair{"Modulation", &CoverageRequest::Modulation},
                      std::pair{"FrequencyHz", &CoverageRequest::FrequencyHz},
                      std::pair{"PowerWatts", &CoverageRequest::PowerWatts},
                      std::pair{"BandwidthHz", &CoverageRequest::BandwidthHz},
                      std::pair{"Width", &CoverageRequest::Width},
                      std::pair{"Height", &CoverageRequest::Height}};
  }
  bool operator==(const CoverageRequest&) const = default;
};

}  // namespace tarvo
