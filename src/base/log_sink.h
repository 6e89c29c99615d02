// A structured log sink that an owner attaches to an audio component.
//
//   server.SetLogger([](LogLevel level, std::string_view msg, std::span<const LogAttr> attrs) {
//     ...  // forward to the owner's logger
//   });
//
// A component without a sink discards its records.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tarvo {

enum class LogLevel { Debug, Info, Warn, Error };

struct LogAttr {
  std::string_view key;
  std::string value;
};

using LogSink = std::function<void(LogLevel, std::string_view message, std::span<const LogAttr>)>;

}  // namespace tarvo
