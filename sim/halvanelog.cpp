#include "halvanelog.h"

Q_LOGGING_CATEGORY(lcHalvane, "halvane", QtWarningMsg)
