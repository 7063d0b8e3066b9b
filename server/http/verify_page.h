#pragma once

#include "server/accounts/account_service.h"
#include "server/mail/messages.h"

#include <string>

namespace kestrim::sync {

// The small HTML page that the verification link opens, in English or German.
std::string verifyPage(VerifyOutcome outcome, Language language);

} // namespace kestrim::sync
