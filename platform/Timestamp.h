#pragma once

#include <string>

namespace halvorn::platform {

// The current time as an ISO 8601 internet date-time in UTC with whole
// seconds, e.g. 2025-03-01T14:05:09Z, whatever the local time zone.
std::string utcTimestampNow();

} // namespace halvorn::platform
