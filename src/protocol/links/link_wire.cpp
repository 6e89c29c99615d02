// The opening steps shared by the two links.
#include "protocol/links/link_wire.h"

#include <fmt/format.h>

namespace tarvo {

Status SendBuffered(LinkWire& wire) {
  if (wire.out.empty()) return {};
  Status st = wire.conn.Write(wire.out);
  wire.out.clear();
  return st;
}

Status SendHello(LinkWire& wire, ConnectionRole role, const std::string& ticket) {
  {
    VectorSink sink(wire.out);
    StreamWriter w(sink);
    HelloPreamble::For(role, ticket).Write(w);
    if (w.Failed()) {
      wire.out.clear();
      return Fail(w.Err()->Wrap("write hello preamble"));
    }
  }
  if (auto st = SendBuffered(wire); !st) return Fail(st.error().Wrap("send hello preamble"));
  return {};
}

Result<WireMessage> ReadDownlinkFrame(LinkWire& wire) {
  StreamReader r(wire.reader);
  auto kind = r.ReadUint8();
  if (!kind) return Fail(std::move(kind.error()));
  auto body = DownlinkRegistry().ReadBody(r, *kind);
  // The kind byte began the frame: a peer that ends before its body is
  // whole cut it, which must never pass for an orderly close.
  if (!body && body.error().code == kEndOfInput)
    return Fail(kUnexpectedEnd, fmt::format("kind {} frame cut off: {}", unsigned(*kind), body.error().message));
  return body;
}

void EndReader(std::jthread& reader, LinkWire* wire) {
  if (!reader.joinable()) return;
  if (reader.get_id() != std::this_thread::get_id()) {
    reader.join();
    return;
  }
  if (wire) wire->abandoned = true;
  reader.detach();
}

std::string DescribeMessage(const WireMessage& m) {
  auto kind = DownlinkRegistry().KindOf(m.Type());
  if (!kind) return std::string(m.TypeName());
  return fmt::format("{} (kind {})", m.TypeName(), unsigned(*kind));
}

}  // namespace tarvo
