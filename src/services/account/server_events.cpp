// Payloads of the server service's own events.
#include "services/account/server_events.h"

#include "base/event_emitter.h"
#include "base/record_codec.h"

namespace tarvo {

// Shapes server service events into the records and JSON objects that the interface receives. A
// ban notice gets its two flags from its numbers: level 0 with expiry 0 is both info and
// permanent, while level 2 with a positive expiry is neither. The expiry is not compared with the
// clock.
BanNotice MakeBanNotice(uint8_t level, std::string text, int64_t expires_at) {
  return BanNotice{.level = level,
                   .text = std::move(text),
                   .expiresAt = expires_at,
                   .info = level == 0,
                   .permanent = expires_at <= 0};
}

Json CatalogDoneJson(CatalogOperation op, bool ok, const std::string& message, int64_t entry_id) {
  Json j = Json::object();
  // Anything other than Upload is reported as "delete", so a new operation needs its own case
  // here.
  j["kind"] = op == CatalogOperation::Upload ? "upload" : "delete";
  j["ok"] = ok;
  j["message"] = message;
  j["entryId"] = entry_id;
  return j;
}

Json ConnectionEvent::ToJson() const {
  Json j = Json::object();
  j["connected"] = connected;
  if (server) j["server"] = EncodeJson(*server);
  if (!message.empty()) j["message"] = message;
  return j;
}

Json MonitorBlockJson(const std::string& station, int64_t sample_rate, const std::vector<float>& iq) {
  Json j = Json::object();
  j["Station"] = station;
  j["SampleRate"] = sample_rate;
  j["IQ"] = FloatList(iq);
  return j;
}

}  // namespace tarvo
