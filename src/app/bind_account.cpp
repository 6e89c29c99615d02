// The account service's rows. AccessCredential and GameTicket hand a
// secret to whoever calls them; the page never does, and the kit admits
// only the page (token, Host and Origin checks) and logs no call.
#include "app/bind_services.h"
#include "kit/method_ids.h"

namespace tarvo::app {

Status BindAccountService(kit::BindingTable& table, AccountService& account) {
  namespace ids = method_ids::AccountService;
  using S = AccountService;
  for (Status st : {
           table.Bind(ids::AccessCredential, account, &S::AccessCredential),
           table.Bind(ids::BaseURL, account, &S::BaseURL),
           table.Bind(ids::GameTicket, account, &S::GameTicket),
           table.Bind(ids::ListServers, account, &S::ListServers),
           table.Bind(ids::Logout, account, &S::Logout),
           table.Bind(ids::PollLogin, account, &S::PollLogin),
           table.Bind(ids::SetBaseURL, account, &S::SetBaseURL),
           table.Bind(ids::SignedIn, account, &S::SignedIn),
           table.Bind(ids::StartLogin, account, &S::StartLogin),
       }) {
    if (!st) return st;
  }
  return {};
}

}  // namespace tarvo::app
