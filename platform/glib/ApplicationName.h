#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace halvorn::platform {

enum class Instance { Primary, Secondary };

// Settles whether this process is the application's primary instance by
// asking the session bus for the application's name, as GApplication does
// when it registers. The name stays with the process's shared session
// connection, on which GApplication later finds it already ours. Without a
// session bus every launch is primary, as it is for GApplication.
Instance claimApplicationName(const std::string& applicationId);

// What became of a hand-over to the primary instance.
enum class HandOver {
    Delivered,   // the primary took the files, or was brought forward
    PrimaryGone, // the name has no owner any more: this launch may take it
    Unanswered,  // the primary did not take them in the time given
};

// Hands files to the primary instance as the desktop would: with the
// application's Open on the bus (its Activate when there are none), the
// launch's activation token in the platform data. `files` are the command
// line's, paths relative to the working folder or URIs. A primary owns its
// name from its first milliseconds but answers only once its application
// object has registered, so a refused call is made again until `wait` is up.
// Blocks for as long; uses GIO alone.
HandOver handOverToPrimary(const std::string& applicationId, const std::vector<std::string>& files,
                           const std::optional<std::string>& activationToken, std::chrono::milliseconds wait);

} // namespace halvorn::platform
