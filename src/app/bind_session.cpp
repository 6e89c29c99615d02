// The session service's rows.
#include "app/bind_services.h"
#include "kit/method_ids.h"

namespace tarvo::app {

Status BindSessionService(kit::BindingTable& table, SessionService& sessions) {
  namespace ids = method_ids::SessionService;
  using S = SessionService;
  for (Status st : {
           table.Bind(ids::AutoReconnect, sessions, &S::AutoReconnect),
           table.Bind(ids::ClearFinished, sessions, &S::ClearFinished),
           table.Bind(ids::ImportNecDeck, sessions, &S::ImportNecDeck),
           table.Bind(ids::ListMicrophones, sessions, &S::ListMicrophones),
           table.Bind(ids::LiveEdit, sessions, &S::LiveEdit),
           table.Bind(ids::Sessions, sessions, &S::Sessions),
           table.Bind(ids::SetAutoReconnect, sessions, &S::SetAutoReconnect),
           table.Bind(ids::Start, sessions, &S::Start),
           table.Bind(ids::Stop, sessions, &S::Stop),
           table.Bind(ids::StopAll, sessions, &S::StopAll),
       }) {
    if (!st) return st;
  }
  return {};
}

}  // namespace tarvo::app
