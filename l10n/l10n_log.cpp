/*
 * Defines the logging category through which localization messages can be filtered.
 */
#include "l10n/l10n_log.h"

Q_LOGGING_CATEGORY(lcL10n, "kestrim.l10n")
