/*
 * Keeps one process-wide Services, built on the first call, whose `texts` must be set before
 * requireTexts().
 */
#include "ui/services.h"

#include <QtGlobal>

namespace kestrim {

Services& Services::instance() {
    static Services services;
    return services;
}

const AppLocalizations& Services::requireTexts() {
    Q_ASSERT_X(instance().texts, "Services", "no text catalogue set up");
    return *instance().texts;
}

} // namespace kestrim
