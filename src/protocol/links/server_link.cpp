// The control link: a handshake on the caller's thread, then one reader
// thread per connection that dispatches every answer.
#include "protocol/links/server_link.h"

#include <fmt/format.h>

#include "base/thread_annotations.h"
#include "protocol/dial.h"
#include "protocol/links/link_close.h"
#include "protocol/links/safe_callback.h"

namespace tarvo {

using Clock = std::chrono::steady_clock;

namespace {

Error NotConnected() { return Error(kControlNotConnected, "control link is not connected"); }
Error Cancelled() { return Error(kControlCancelled, "control link closed while connecting"); }

}  // namespace

ServerLink::ServerLink(std::string host, int port, std::function<void()> on_close,
                       std::shared_ptr<ServerEventHandler> handler, ServerLinkTiming timing)
    : host_(std::move(host)),
      port_(port),
      on_close_(std::move(on_close)),
      handler_(std::move(handler)),
      timing_(timing) {}

ServerLink::~ServerLink() { IgnoreError(Close(), "closing on the way out; nobody is left to tell"); }

void ServerLink::GameTicket(std::string ticket) {
  MutexLock lock(state_mu_);
  ticket_ = std::move(ticket);
}

Status ServerLink::Connect() {
  std::string ticket;
  uint64_t epoch = 0;
  MutexLock one(connect_mu_, std::defer_lock);
  for (bool first = true;; first = false) {
    std::jthread old_reader;
    std::shared_ptr<EventDispatcher<WireMessage>> old_monitor;
    {
      MutexLock lock(state_mu_);
      if (connected_.load()) return Fail(kControlAlreadyConnected, "control link is already connected");
      if (first) epoch = close_count_;  // a Close from here on ends this attempt
      old_reader = std::move(reader_);  // a reader that ended on a lost connection
      old_monitor = std::move(lost_monitor_);
    }
    // The lost connection's threads end before the new one's start. This
    // happens before connect_mu_ is taken: that reader may itself be
    // reconnecting from onClose, and would wait for it.
    if (old_monitor) old_monitor->CloseAndWait();
    // Let go instead when reconnecting from its onClose: it is on its way out.
    EndReader(old_reader, nullptr);
    one.lock();
    MutexLock lock(state_mu_);
    if (connected_.load())  // another Connect got there first
      return Fail(kControlAlreadyConnected, "control link is already connected");
    // A connection made and lost while this one waited for its turn
    // leaves threads of its own to end first. Only a connection that a
    // Connect made under connect_mu_ leaves them, so once none are left
    // none come back while it is held.
    if (!reader_.joinable() && !lost_monitor_) {
      ticket = ticket_;
      break;
    }
    one.unlock();
  }

  auto dialed = DialGameServer(host_, port_, timing_.dial_timeout_ms);
  if (!dialed) return Fail(std::move(dialed.error()));
  auto wire = std::make_shared<LinkWire>(std::move(*dialed), kControlBufferBytes, kControlBufferBytes);
  {
    MutexLock lock(state_mu_);
    if (close_count_ != epoch) {
      IgnoreError(wire->conn.Close(), "the attempt has failed already; the descriptor is released either way");
      return Fail(Cancelled());
    }
    handshake_ = wire;
  }

  auto fail = [&](Error e) -> Status {
    {
      MutexLock lock(state_mu_);
      handshake_.reset();
      if (close_count_ != epoch) e = Cancelled();  // the failure is Close's doing
    }
    IgnoreError(wire->conn.Close(), "the attempt has failed already; the descriptor is released either way");
    return Fail(std::move(e));
  };

  wire->conn.SetReadDeadline(Clock::now() + timing_.answer_deadline);
  if (auto st = SendHello(*wire, ConnectionRole::Control, ticket); !st) return fail(std::move(st.error()));
  auto first = ReadDownlinkFrame(*wire);
  if (!first) return fail(first.error().Wrap("read the control link's session answer"));
  if (const auto* banner = first->As<BannerMsg>()) {
    if (handler_) SafeCallback("banner", [&] { handler_->OnBanner(banner->level, banner->text, banner->expiresAt); });
    return fail(Error(kControlBanner, "game server sent a notice instead of its answer: " + banner->text));
  }
  // The answer opens the link whatever it says: its status and message
  // are for session links.
  if (!first->Is<SessionAnswerMsg>())
    return fail(Error(kControlUnexpected, "expected a session answer, got " + DescribeMessage(*first)));
  wire->conn.SetReadDeadline(std::nullopt);

  MutexLock lock(state_mu_);
  handshake_.reset();
  if (close_count_ != epoch) {
    IgnoreError(wire->conn.Close(), "the attempt has failed already; the descriptor is released either way");
    return Fail(Cancelled());
  }
  auto monitor = std::make_shared<EventDispatcher<WireMessage>>([h = handler_](WireMessage m) {
    const auto* f = m.As<MonitorFrameMsg>();
    if (h && f) SafeCallback("monitor", [&] { h->OnMonitorBlock(f->StationUUID, f->SampleRate, f->IQ); });
  });
  wire_ = wire;
  monitor_ = monitor;
  connected_ = true;
  reader_ = std::jthread([this, wire, monitor] { ReadLoop(wire, monitor); });
  return {};
}

Status ServerLink::SendMessage(const WireMessage& message) {
  // Encoded whole first: a message that cannot be encoded sends nothing.
  Bytes frame;
  {
    VectorSink sink(frame);
    if (auto st = UplinkRegistry().Write(sink, message); !st) return st;
  }
  MutexLock wlock(write_mu_);
  std::shared_ptr<LinkWire> wire;
  {
    MutexLock lock(state_mu_);
    if (connected_.load()) wire = wire_;
  }
  if (!wire) return Fail(NotConnected());
  wire->conn.SetWriteDeadline(Clock::now() + timing_.write_deadline);
  Status st = wire->conn.Write(frame);
  wire->conn.SetWriteDeadline(std::nullopt);
  if (!st) {
    // Part of the frame may be out: the stream cannot go on. The reader
    // notices the ended connection and reports the loss.
    wire->conn.Shutdown();
    return Fail(st.error().Wrap(fmt::format("send {}", message.TypeName())));
  }
  return {};
}

Status ServerLink::RequestStations() { return SendMessage(WireMessage(StationListRequestMsg{})); }
Status ServerLink::RequestCoverageMap(CoverageMapRequestMsg request) {
  return SendMessage(WireMessage(std::move(request)));
}
Status ServerLink::RequestServerHealth() { return SendMessage(WireMessage(HealthRequestMsg{})); }
Status ServerLink::StartMonitor(std::string stationUuid) {
  return SendMessage(WireMessage(MonitorStartMsg{std::move(stationUuid)}));
}
Status ServerLink::StopMonitor(std::string stationUuid) {
  return SendMessage(WireMessage(MonitorStopMsg{std::move(stationUuid)}));
}
Status ServerLink::RequestCatalog() { return SendMessage(WireMessage(CatalogListRequestMsg{})); }
Status ServerLink::FetchCatalogEntry(int64_t entryId) { return SendMessage(WireMessage(CatalogFetchMsg{entryId})); }
Status ServerLink::UploadCatalogItem(CatalogUploadMsg upload) {
  // The server's reader would refuse it and the connection with it.
  if (auto st = ValidateCatalogUpload(upload); !st) return Fail(st.error().Wrap("upload catalog item"));
  return SendMessage(WireMessage(std::move(upload)));
}
Status ServerLink::DeleteCatalogItem(int64_t entryId) { return SendMessage(WireMessage(CatalogDeleteMsg{entryId})); }

void ServerLink::ReadLoop(std::shared_ptr<LinkWire> wire, std::shared_ptr<EventDispatcher<WireMessage>> monitor) {
  for (;;) {
    auto msg = ReadDownlinkFrame(*wire);
    if (!msg) {
      ExitPath(wire);
      return;
    }
    if (msg->Is<MonitorFrameMsg>()) {
      monitor->Post(std::move(*msg));
      continue;
    }
    SafeCallback("dispatch", [&] { Dispatch(*msg); });
    if (wire->abandoned) return;  // closed from that callback
  }
}

void ServerLink::Dispatch(const WireMessage& m) {
  // Our own reference: a callback may end the link that holds the other.
  std::shared_ptr<ServerEventHandler> keep = handler_;
  ServerEventHandler* h = keep.get();
  if (!h) return;
  if (const auto* b = m.As<BannerMsg>()) return h->OnBanner(b->level, b->text, b->expiresAt);
  if (const auto* d = m.As<CatalogDeleteResultMsg>())
    return h->OnCatalogDeleteResult(d->result.ok, d->result.message, d->result.entryId);
  if (const auto* e = m.As<CatalogEntryMsg>()) return h->OnCatalogEntry(*e);
  if (const auto* l = m.As<CatalogListMsg>()) return h->OnCatalogList(l->listings);
  if (const auto* u = m.As<CatalogUploadResultMsg>())
    return h->OnCatalogUploadResult(u->result.ok, u->result.message, u->result.entryId);
  if (const auto* c = m.As<CoverageMsg>()) return h->OnCoverageMap(*c);
  if (const auto* me = m.As<MonitorEndMsg>()) return h->OnMonitorEnd(me->stationUuid, me->reason);
  if (const auto* r = m.As<HealthReportMsg>()) return h->OnServerHealth(*r);
  if (const auto* s = m.As<StationListMsg>()) return h->OnStations(s->stations);
  // Every other kind the registry decodes is not for this link: ignored.
}

// A read or decode failure on an open connection. Nothing to do when
// Close took the connection first.
void ServerLink::ExitPath(const std::shared_ptr<LinkWire>& wire) {
  bool was_connected;
  std::shared_ptr<EventDispatcher<WireMessage>> monitor;
  {
    MutexLock lock(state_mu_);
    if (wire_ != wire) return;
    was_connected = connected_.exchange(false);
    monitor = std::move(monitor_);
    lost_monitor_ = monitor;
    wire_.reset();
  }
  // Not waited for here: the monitor's worker may itself be closing the
  // link, and Close waits for this thread. Close waits for it instead.
  if (monitor) monitor->Close();
  IgnoreError(wire->conn.Close(), "the connection is lost already; the descriptor is released either way");
  // A copy: onClose may destroy the link, and with it on_close_.
  std::function<void()> on_close = on_close_;
  if (was_connected && on_close) SafeCallback("close", on_close);
}

Status ServerLink::Close() {
  std::shared_ptr<LinkWire> wire;
  std::shared_ptr<EventDispatcher<WireMessage>> monitor;
  std::jthread reader;
  {
    MutexLock lock(state_mu_);
    connected_ = false;
    ++close_count_;
    if (handshake_) handshake_->conn.Shutdown();
    wire = std::move(wire_);
    monitor = monitor_ ? std::move(monitor_) : std::move(lost_monitor_);
    lost_monitor_.reset();
    reader = std::move(reader_);
  }
  if (monitor) monitor->CloseAndWait();
  if (!wire) {
    EndReader(reader, nullptr);
    return {};
  }
  // Wakes the reader and any request blocked in a write.
  return CloseLinkWire(*wire, write_mu_, [&] { EndReader(reader, wire.get()); });
}

}  // namespace tarvo
