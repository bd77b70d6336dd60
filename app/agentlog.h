// The agent's log: what it shows and does, one line each (category
// "zalto.agent", off unless enabled, e.g. QT_LOGGING_RULES=zalto.agent.info=true).
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcAgent)
