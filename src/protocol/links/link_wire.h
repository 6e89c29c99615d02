// LinkWire: what one open connection of a link is made of (the socket,
// its buffered reader and the send buffer), and the opening steps that
// the session link and the control link share: the hello preamble and
// the server's first frame.
//
//   auto wire = std::make_shared<LinkWire>(std::move(*dialed));
//   if (auto st = SendHello(*wire, ConnectionRole::Control, ticket); !st) ...
//   auto first = ReadDownlinkFrame(*wire);   // kind byte and decoded body
//
// A link shares its LinkWire with its reader thread and with a send in
// progress, so none of them ever uses a connection that was freed: the
// last owner frees it.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

#include "base/error.h"
#include "protocol/connection.h"
#include "protocol/hello.h"
#include "protocol/registry.h"

namespace tarvo {

struct LinkWire {
  LinkWire(GameConnection c, std::size_t read_buffer_bytes, std::size_t send_buffer_bytes)
      : conn(std::move(c)), reader(conn, read_buffer_bytes) {
    out.reserve(send_buffer_bytes);
  }

  GameConnection conn;
  ConnectionReader reader;  // the handshake, then the reader thread only
  Bytes out;                // the send buffer; under the link's write lock
  // Set by a Close that runs on the reader thread (from a callback): the
  // link may be gone once that callback returns, so the reader leaves
  // without touching it.
  std::atomic<bool> abandoned{false};
};

// Sends what the send buffer holds; it is empty afterwards whatever the
// outcome (a failed write leaves the stream unusable anyway).
Status SendBuffered(LinkWire& wire);

// Writes the hello preamble (protocol version 24, `role`, the ticket and
// its flag) and sends it. Nothing of it is ever logged: it holds the
// ticket.
Status SendHello(LinkWire& wire, ConnectionRole role, const std::string& ticket);

// One downlink frame: the kind byte, then the body through the downlink
// registry. The read error comes back as it is (codes::kTimeout at the
// read deadline, kUnknownKind, ...), but kEndOfInput only where the peer
// ended before the kind byte: an end inside the frame is kUnexpectedEnd.
Result<WireMessage> ReadDownlinkFrame(LinkWire& wire);

// Joins a link's reader thread. Called on that thread itself (a Close or
// a reconnect from one of its callbacks), it lets the thread go instead,
// marking `wire` (when given) abandoned so the reader leaves without
// touching the link.
void EndReader(std::jthread& reader, LinkWire* wire);

// "BannerMsg (kind 17)", for errors naming an unexpected message.
std::string DescribeMessage(const WireMessage& m);

}  // namespace tarvo
