#pragma once

#include "cloud/api_client.h"

#include <QString>
#include <optional>

namespace kestrim {

class AppLocalizations;

// The cloud layer speaks in codes; these turn them into the user's text, in the catalogue's
// language.

// A failed request's reason.
QString apiFailureText(const ApiResult& result, const AppLocalizations& texts);
// A service error code (`error`); an unknown code is shown as it is, none as a general error.
QString apiError(const std::optional<QString>& code, const AppLocalizations& texts);
// A service message key (`msg`).
QString apiMsg(const std::optional<QString>& key, const AppLocalizations& texts);

} // namespace kestrim
