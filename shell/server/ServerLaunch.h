#pragma once

#include "platform/MainQueue.h"
#include "platform/Process.h"
#include "platform/Url.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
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

// Everything the hub's server is launched with, a fresh access token
// among it. The support folder is made first, for server.log (an error there
// is ignored), and the hub's declaration is read: this may wait on the file
// system, so it runs on a worker, or before the main loop has started.
platform::LaunchSpec prepareServerLaunch(const std::string& interpreter, const std::string& hub,
                                         const std::vector<std::string>& environment,
                                         const std::filesystem::path& supportDir);

// How long the server has to announce its address once it has been launched.
inline constexpr double addressTimeLimitSeconds = 30;

// How long a server may take to honour SIGTERM at quit before it is killed.
inline constexpr double serverStopGraceSeconds = 5;

// Watches the output of a server just launched for its address, on the main
// queue: `done` gets the address once it appears, or nothing when the output
// ends first or the time limit passes, once. Whatever the server writes
// after that is read and dropped, so it never blocks on a full pipe.
void watchForAddress(platform::Process& server, platform::MainQueue& main,
                     std::function<void(const std::optional<platform::Url>&)> done);

} // namespace halvorn
