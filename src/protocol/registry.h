// Frames and the two message registries.
//
// After the hello preamble, a connection carries frames: one kind byte,
// then the body of one message, with no length prefix, so only the kind's
// decoder knows where the body ends. The uplink registry "C2S" (station to
// server, 20 kinds) writes frames; the downlink registry "S2C" (server to
// station, 26 kinds) decodes them:
//
//   ConnectionWriter out(conn);
//   if (auto st = UplinkRegistry().Write(out, WireMessage(HealthRequestMsg{})); !st) ...
//   out.Flush();
//
//   StreamReader in(reader);
//   auto kind = in.ReadUint8();
//   auto msg = DownlinkRegistry().ReadBody(in, *kind);
//   if (const auto* t = msg->As<TelemetryMsg>()) ...
//
// A message type is a plain value record with
//   static constexpr std::string_view kName;       // for messages
//   void Write(StreamWriter&) const;               // its body, never the kind
//   static Result<T> Read(StreamReader&);          // exactly one body
// and WireMessage carries any such value without a class hierarchy. The
// registry knows a type by its exact concrete type: a message handed over
// wrapped in another type is not found.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/thread_annotations.h"
#include "protocol/stream_codec.h"

namespace tarvo {

using MessageKind = uint8_t;

inline constexpr std::string_view kUnknownKind = "protocol.unknown_kind";
inline constexpr std::string_view kUnknownType = "protocol.unknown_type";

// What the registry knows of a message type: its name and how its body
// is written. One constant per type (MessageTypeOf<T>) is its identity.
struct MessageType {
  std::string_view name;
  void (*write)(const void* message, StreamWriter& w);
};

template <typename T>
inline constexpr MessageType MessageTypeOf{T::kName,
                                           [](const void* m, StreamWriter& w) { static_cast<const T*>(m)->Write(w); }};

// Any message value, shared and immutable once made.
class WireMessage {
 public:
  WireMessage() = default;  // holds nothing; no registry knows it
  // Only a message type (one with a kName) becomes a WireMessage.
  template <typename T>
    requires requires { T::kName; }
  explicit WireMessage(T message) : type_(&MessageTypeOf<T>), value_(std::make_shared<const T>(std::move(message))) {}

  const MessageType* Type() const { return type_; }
  std::string_view TypeName() const { return type_ ? type_->name : std::string_view("no message"); }

  // The body, never the kind byte.
  void Write(StreamWriter& w) const {
    if (type_) type_->write(value_.get(), w);
  }

  // The value when it is exactly a T, else nullptr.
  template <typename T>
  const T* As() const {
    return type_ == &MessageTypeOf<T> ? static_cast<const T*>(value_.get()) : nullptr;
  }
  template <typename T>
  bool Is() const {
    return As<T>() != nullptr;
  }

 private:
  const MessageType* type_ = nullptr;
  std::shared_ptr<const void> value_;
};

// Reads exactly one body of its kind.
using MessageDecoder = Result<WireMessage> (*)(StreamReader& r);

template <typename T>
Result<WireMessage> DecodeAs(StreamReader& r) {
  auto m = T::Read(r);
  if (!m) return Fail(std::move(m.error()));
  return WireMessage(std::move(*m));
}

class MessageRegistry {
 public:
  explicit MessageRegistry(std::string name) : name_(std::move(name)) {}

  const std::string& Name() const { return name_; }

  // Start-up only. A kind or a type registered twice is a programming
  // error: the program stops with a message naming the registry.
  void Register(MessageKind kind, const MessageType* type, MessageDecoder decoder);
  template <typename T>
  void Register(MessageKind kind) {
    Register(kind, &MessageTypeOf<T>, &DecodeAs<T>);
  }

  // The kind byte and the body, encoded into a scratch buffer and handed to
  // the sink in one piece only when the whole frame encoded: a failed
  // message leaves nothing behind, so the stream stays in step. An
  // unregistered type is kUnknownType; an encoding failure (a text too
  // long) or the sink's failure is returned as it is. Never flushes.
  Status Write(ByteSink& sink, const WireMessage& message) const;

  // Decodes one body of `kind`, whose byte the caller has read. An
  // unregistered kind is kUnknownKind and reads nothing. A decoder's
  // failure is returned unchanged; the stream is out of step after it.
  Result<WireMessage> ReadBody(StreamReader& r, MessageKind kind) const;

  // The kind of a type, when registered.
  std::optional<MessageKind> KindOf(const MessageType* type) const;
  std::size_t Size() const;

 private:
  std::string name_;
  mutable SharedMutex mu_;
  std::map<MessageKind, MessageDecoder> decoders_ GUARDED_BY(mu_);
  std::map<const MessageType*, MessageKind> kinds_ GUARDED_BY(mu_);
};

// The two process-wide registries, filled with all 46 kinds on first use.
const MessageRegistry& UplinkRegistry();    // "C2S"
const MessageRegistry& DownlinkRegistry();  // "S2C"

}  // namespace tarvo
