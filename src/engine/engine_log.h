// The transmit engine's structured log records, on the sink type the audio
// components use. An engine without a sink of its own writes through the
// process-wide default sink (standard error).
//
//   EngineLog log(sink);
//   log.Info("session connected", {{"host", host}, {"port", Attr(port)}});
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/log_sink.h"

namespace tarvo {

// A sink that writes one line per record to standard error:
// "tarvo engine [warn] slow flush host=... flushMs=2500".
const LogSink& ProcessLogSink();

// An attribute value in its plain text form.
template <typename T>
std::string Attr(const T& value) {
  return fmt::format("{}", value);
}

class EngineLog {
 public:
  EngineLog() = default;
  explicit EngineLog(LogSink sink) : sink_(std::move(sink)) {}

  void Write(LogLevel level, std::string_view message, std::initializer_list<LogAttr> attrs) const;
  void Info(std::string_view message, std::initializer_list<LogAttr> attrs = {}) const {
    Write(LogLevel::Info, message, attrs);
  }
  void Warn(std::string_view message, std::initializer_list<LogAttr> attrs = {}) const {
    Write(LogLevel::Warn, message, attrs);
  }
  void Error(std::string_view message, std::initializer_list<LogAttr> attrs = {}) const {
    Write(LogLevel::Error, message, attrs);
  }

  // The sink in use: the engine's own, or the process default.
  const LogSink& Sink() const { return sink_ ? sink_ : ProcessLogSink(); }

 private:
  LogSink sink_;
};

}  // namespace tarvo
