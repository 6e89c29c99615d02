// The closing step the session link and the control link share: how a
// link lets go of its connection while its threads end.
//
//   return CloseLinkWire(*wire, write_mu_, [&] { EndReader(reader, wire.get()); });
//
// Only the links' own sources include this.
#pragma once

#include <mutex>
#include <utility>

#include "base/error.h"
#include "base/thread_annotations.h"
#include "protocol/links/link_wire.h"

namespace tarvo {

// Closes `wire` around `end_threads`, which deals with the link's threads
// (join them, or let them go) and returns. The socket goes down first: that
// wakes a reader's read and a send blocked in a write alike. With no send in
// progress (`write_mu` free) the connection is closed at once, so a TLS
// connection says goodbye (close_notify) on the way; otherwise it is only
// shut down now and closed once `end_threads` has returned. The result is
// that of the one close.
template <typename EndThreads>
Status CloseLinkWire(LinkWire& wire, Mutex& write_mu, EndThreads&& end_threads) EXCLUDES(write_mu) {
  Status closed;
  bool closed_once = false;
  {
    MutexLock wlock(write_mu, std::defer_lock);
    if (wlock.try_lock()) {
      closed = wire.conn.Close();
      closed_once = true;
    } else {
      wire.conn.Shutdown();
    }
  }
  std::forward<EndThreads>(end_threads)();
  if (!closed_once) closed = wire.conn.Close();
  return closed;
}

}  // namespace tarvo
