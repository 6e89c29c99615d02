// The default log sink of the engine.
#include "engine/engine_log.h"

#include <cstdio>
#include <span>

#include "base/thread_annotations.h"

namespace tarvo {

namespace {

std::string_view LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Debug:
      return "debug";
    case LogLevel::Info:
      return "info";
    case LogLevel::Warn:
      return "warn";
    case LogLevel::Error:
      return "error";
  }
  return "info";
}

}  // namespace

const LogSink& ProcessLogSink() {
  static const LogSink sink = [](LogLevel level, std::string_view message, std::span<const LogAttr> attrs) {
    std::string line = fmt::format("tarvo engine [{}] {}", LevelName(level), message);
    for (const auto& a : attrs) line += fmt::format(" {}={}", a.key, a.value);
    line += '\n';
    static Mutex mu;
    MutexLock lock(mu);
    std::fwrite(line.data(), 1, line.size(), stderr);
  };
  return sink;
}

void EngineLog::Write(LogLevel level, std::string_view message, std::initializer_list<LogAttr> attrs) const {
  Sink()(level, message, std::span<const LogAttr>(attrs.begin(), attrs.size()));
}

}  // namespace tarvo
