#pragma once

#include "platform/Process.h"
#include "platform/Url.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvorn {

// 40 upper-case hexadecimal characters, fresh at every launch: the 32 digits
// of one random UUID and the first group of a second one.
std::string makeAccessToken();

// How the server is handed its access token. The command line is the form
// every hub understands, but any local user can read it in /proc; a hub that
// declares it reads the token from its environment, which only its own user
// can read.
enum class TokenPassing { CommandLine, Environment };

// The environment variable of TokenPassing::Environment.
inline constexpr std::string_view tokenVariable = "HALVORN_TOKEN";

// What the hub declares in app/hub.json: the environment for
// {"token": "environment"}, the command line otherwise. A hub.json that
// exists but is no small regular file, no JSON object, or declares the token
// in a form we do not know comes with the line app.log says of it.
struct TokenDeclaration {
    TokenPassing passing = TokenPassing::CommandLine;
    std::optional<std::string> problem;
};
TokenDeclaration declaredTokenPassing(const std::string& hub);

// Far more than any real declaration.
inline constexpr std::size_t hubDeclarationLimit = 64 * 1024;

// The server's environment: ours, with PATH replaced by the fixed search
// list, Python told to write unbuffered and to keep its byte code in the
// support folder, and the token in HALVORN_TOKEN when it goes there. An
// inherited HALVORN_TOKEN never reaches the server.
std::vector<std::string> serverEnvironment(const std::vector<std::string>& inherited,
                                           const std::filesystem::path& supportDir,
                                           const std::optional<std::string>& token);

// The server process as launched: the interpreter running the hub's
// app/server.py in the hub, its output piped to us, its errors to server.log,
// the token on its command line or in its environment.
platform::LaunchSpec serverLaunchSpec(const std::string& interpreter, const std::string& hub, const std::string& token,
                                      TokenPassing passing, pid_t parent, const std::vector<std::string>& environment,
                                      const std::filesystem::path& supportDir);

// Launches the hub's server with a fresh access token, passed as the hub
// declares, the exit handler attached before it runs. The support folder is
// made first, for server.log; an error there is ignored. A declaration that
// was not understood is said in app.log.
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
