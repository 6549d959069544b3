#pragma once

#include <string>

namespace halvorn::platform {

enum class Instance { Primary, Secondary };

// Settles whether this process is the application's primary instance by
// asking the session bus for the application's name, as GApplication does
// when it registers. The name stays with the process's shared session
// connection, on which GApplication later finds it already ours. Without a
// session bus every launch is primary, as it is for GApplication.
Instance claimApplicationName(const std::string& applicationId);

} // namespace halvorn::platform
