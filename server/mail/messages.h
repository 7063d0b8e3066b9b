#pragma once

#include "server/mail/mailer.h"

#include <string>
#include <string_view>

namespace kestrim::sync {

enum class Language { English, German };

// The preferred of English and German by an Accept-Language header (weights honoured, "de-AT"
// counts as German); English when neither is named.
Language languageFrom(std::string_view acceptLanguage);

Mail verificationMail(Language language, const std::string& to, const std::string& link,
                      int validHours);
Mail resetMail(Language language, const std::string& to, const std::string& token,
               int validMinutes);

} // namespace kestrim::sync
