// One binder per service, each in a file of its own: binds that service's
// rows of the method table to its methods.
#pragma once

#include <span>

#include "base/error.h"
#include "kit/bindings.h"
#include "services/account/account_service.h"
#include "services/account/reference_data_service.h"
#include "services/account/server_service.h"
#include "services/extensions/extension_service.h"
#include "services/library/library_service.h"
#include "services/session/session_service.h"

namespace tarvo::app {

Status BindAccountService(kit::BindingTable& table, AccountService& account);
Status BindReferenceDataService(kit::BindingTable& table, const ReferenceDataService& reference);
Status BindServerService(kit::BindingTable& table, ServerService& server);
Status BindSessionService(kit::BindingTable& table, SessionService& sessions);
Status BindLibraryService(kit::BindingTable& table, LibraryService& library);
Status BindExtensionService(kit::BindingTable& table, ExtensionService& extensions);

// Every row of `rows` not bound yet answers kErrUnavailable naming its method.
Status BindUnavailable(kit::BindingTable& table, std::span<const kit::MethodSpec> rows);

}  // namespace tarvo::app
