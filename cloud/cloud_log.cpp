/*
 * Defines the logging category that lets rules filter the sync engine's messages by name.
 */
#include "cloud/cloud_log.h"

Q_LOGGING_CATEGORY(lcCloud, "kestrim.cloud")
