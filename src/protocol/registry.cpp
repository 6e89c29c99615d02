// Message registry: kind byte to decoder, message type to kind.
#include "protocol/registry.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "base/thread_annotations.h"

namespace tarvo {

void MessageRegistry::Register(MessageKind kind, const MessageType* type, MessageDecoder decoder) {
  WriterLock lock(mu_);
  if (decoders_.contains(kind)) {
    std::fprintf(stderr, "message registry %s: kind %u registered twice\n", name_.c_str(), unsigned(kind));
    std::abort();
  }
  if (kinds_.contains(type)) {
    std::fprintf(stderr, "message registry %s: type %.*s registered twice\n", name_.c_str(), int(type->name.size()),
                 type->name.data());
    std::abort();
  }
  decoders_.emplace(kind, decoder);
  kinds_.emplace(type, kind);
}

std::optional<MessageKind> MessageRegistry::KindOf(const MessageType* type) const {
  ReaderLock lock(mu_);
  auto it = kinds_.find(type);
  if (it == kinds_.end()) return std::nullopt;
  return it->second;
}

std::size_t MessageRegistry::Size() const {
  ReaderLock lock(mu_);
  return decoders_.size();
}

Status MessageRegistry::Write(ByteSink& sink, const WireMessage& message) const {
  auto kind = KindOf(message.Type());
  if (!kind)
    return Fail(kUnknownType, fmt::format("registry {} has no kind for message type {}", name_, message.TypeName()));
  // One scratch buffer per thread: frames are encoded whole before any
  // byte reaches the connection.
  thread_local Bytes scratch;
  scratch.clear();
  VectorSink buffer(scratch);
  StreamWriter w(buffer);
  w.WriteUint8(*kind);
  message.Write(w);
  if (const auto& err = w.Err()) return Fail(*err);
  Status st = sink.Write(scratch);
  // Keep the buffer for the next frame unless one frame made it huge.
  if (scratch.capacity() > (1u << 20)) Bytes().swap(scratch);
  return st;
}

Result<WireMessage> MessageRegistry::ReadBody(StreamReader& r, MessageKind kind) const {
  MessageDecoder decoder = nullptr;
  {
    ReaderLock lock(mu_);
    auto it = decoders_.find(kind);
    if (it != decoders_.end()) decoder = it->second;
  }
  if (!decoder) return Fail(kUnknownKind, fmt::format("registry {} has no message kind {}", name_, unsigned(kind)));
  return decoder(r);
}

}  // namespace tarvo
