/*
 * Defines the logging category lcUi, which logging rules address as "kestrim.ui".
 */
#include "ui/ui_log.h"

Q_LOGGING_CATEGORY(lcUi, "kestrim.ui")
