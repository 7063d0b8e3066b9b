/*
 * Defines the logging category shared by the platform code.
 */
#include "platform/platform_log.h"

Q_LOGGING_CATEGORY(lcPlatform, "kestrim.platform")
