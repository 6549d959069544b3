#pragma once

#include "platform/Process.h"
#include "platform/Url.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace halvorn {

// 40 upper-case hexadecimal characters, fresh at every launch: the 32 digits
// of one random UUID and the first group of a second one.
std::string makeAccessToken();

// The server's environment: ours, with PATH replaced by the fixed search
// list and Python told to write unbuffered and to keep its byte code in the
// support folder.
std::vector<std::string> serverEnvironment(const std::vector<std::string>& inherited,
                                           const std::filesystem::path& supportDir);

// The server process as launched: the interpreter running the hub's
// app/server.py in the hub, its output piped to us, its errors to server.log.
platform::LaunchSpec serverLaunchSpec(const std::string& interpreter, const std::string& hub, const std::string& token,
                                      pid_t parent, const std::vector<std::string>& environment,
                                      const std::filesystem::path& supportDir);

// Launches the hub's server with a fresh access token, the exit handler
// attached before it runs. The support folder is made first, for server.log;
// an error there is ignored.
std::variant<std::shared_ptr<platform::Process>, platform::LaunchFailure> launchServer(
    const std::string& interpreter, const std::string& hub, const std::vector<std::string>& environment,
    const std::filesystem::path& supportDir, platform::Process::ExitHandler onExit);

// How long the server has to announce its address once it has been launched.
inline constexpr std::chrono::seconds addressTimeLimit{30};

// Reads the server's output until its address appears, the output ends or
// the deadline passes; no read outlasts the deadline.
std::optional<platform::Url> scanForAddress(platform::Process& server,
                                          platform::Process::Clock::time_point deadline);

// The scan of a server just launched, within the time limit. Once the
// address is found, whatever the server writes after it is read and dropped,
// so it never blocks on a full pipe.
std::optional<platform::Url> awaitAddress(platform::Process& server);

} // namespace halvorn
