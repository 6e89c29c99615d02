// What the fuzz target does with one input, shared with the regression
// test that replays kept inputs under ctest.
//
// The first byte picks the reader; the rest is a stream from a peer:
//   0: downlink frames (kind byte, body) as a link reads them
//   1: uplink frames, as the game server would read them
//   2: a hello preamble, as the game server would read it, then uplink frames
//   3: one session answer body (the first thing a link reads)
// Every message that decodes is written again through its registry, and
// what was written must decode again: a reader and writer that disagree
// stop the run as loudly as a crash.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "protocol/hello.h"
#include "protocol/registry.h"
#include "protocol/stream_codec.h"

namespace tarvo::fuzz {

inline void Require(bool ok, const char* what, const Error* err = nullptr) {
  if (ok) return;
  std::fprintf(stderr, "fuzz invariant broken: %s%s%s\n", what, err ? ": " : "", err ? err->message.c_str() : "");
  std::abort();
}

// Writes `msg` back and reads it again with the same registry.
inline void CheckRewrite(const MessageRegistry& registry, const WireMessage& msg) {
  Bytes again;
  VectorSink sink(again);
  if (!registry.Write(sink, msg)) return;  // e.g. a text that grew past 65535 bytes
  MemorySource src(again);
  StreamReader r(src);
  auto kind = r.ReadUint8();
  Require(kind.has_value(), "rewritten frame has no kind byte");
  auto back = registry.ReadBody(r, *kind);
  Require(back.has_value(), "a decoded message, written again, does not decode", back ? nullptr : &back.error());
  Require(src.Remaining() == 0, "a rewritten frame decodes shorter than it was written");
  Require(back->Type() == msg.Type(), "a rewritten frame decodes as another type");
}

inline void ReadFrames(const MessageRegistry& registry, StreamReader& r) {
  // A failed frame loses the stream's place, so reading ends there.
  for (int frames = 0; frames < 64; ++frames) {
    auto kind = r.ReadUint8();
    if (!kind) return;
    auto msg = registry.ReadBody(r, *kind);
    if (!msg) return;
    Require(msg->Type() != nullptr, "a decoder returned an empty message");
    CheckRewrite(registry, *msg);
  }
}

inline void FuzzDecode(const uint8_t* data, std::size_t size) {
  if (size == 0) return;
  MemorySource src(std::span<const uint8_t>(data + 1, size - 1));
  StreamReader r(src);
  switch (data[0] & 3) {
    case 0:
      ReadFrames(DownlinkRegistry(), r);
      break;
    case 1:
      ReadFrames(UplinkRegistry(), r);
      break;
    case 2:
      if (HelloPreamble::Read(r)) ReadFrames(UplinkRegistry(), r);
      break;
    case 3:
      if (auto answer = SessionAnswerMsg::Read(r)) CheckRewrite(DownlinkRegistry(), WireMessage(*answer));
      break;
  }
}

}  // namespace tarvo::fuzz
