/*
 * Works out how the server is started and then listens for its address. prepareServerLaunch
 * creates the support folder first, since both logs go there, asks declaredTokenPassing how the
 * token travels, and passes a fresh token to serverLaunchSpec, which describes the launch without
 * performing it. Once the process runs, watchForAddress feeds its output to an AddressScanner
 * until an address, the end of the output or the time limit closes the watch.
 */
#include "shell/server/ServerLaunch.h"

#include "platform/Json.h"
#include "platform/SmallFile.h"
#include "platform/Uuid.h"
#include "shell/core/SupportFolder.h"
#include "shell/server/AddressScanner.h"

#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

namespace halvorn {

namespace {

constexpr std::string_view serverSearchPath = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

} // namespace

std::string makeAccessToken()
{
    // A UUID's 36 characters less its 4 hyphens leave 32; the 8 before the second UUID's first
    // hyphen make 40. Hexadecimal digits all count as token characters for AddressScanner.
    std::string first = platform::randomUuid();
    std::erase(first, '-');
    return first + platform::randomUuid().substr(0, 8);
}

TokenDeclaration declaredTokenPassing(const std::string& hub)
{
    const std::filesystem::path file = hub + "/app/hub.json";
    // The link itself is examined, not its target, so a dangling link counts as present and goes
    // on to the read below. Only a file that is truly absent, or an object without "token", gives
    // the default with no problem to log.
    std::error_code error;
    if (std::filesystem::symlink_status(file, error).type() == std::filesystem::file_type::not_found)
        return {};
    const auto keepsCommandLine = "; the token goes on the server's command line";
    const auto text = platform::smallRegularFile(file, hubDeclarationLimit);
    if (!text)
        return {.problem = "hub.json: " + file.string() + " cannot be read" + keepsCommandLine};
    const auto declaration = platform::json::parse(*text);
    const auto* fields = declaration ? declaration->as<platform::json::Object>() : nullptr;
    if (!fields)
        return {.problem = "hub.json: " + file.string() + " is not a JSON object" + keepsCommandLine};
    const auto token = fields->find("token");
    if (token == fields->end())
        return {};
    if (token->second == platform::json::Value("environment"))
        return {.passing = TokenPassing::Environment};
    return {.problem = "hub.json: " + file.string() + " names a token form other than \"environment\"" +
                       keepsCommandLine};
}

std::vector<std::string> serverEnvironment(const std::vector<std::string>& inherited,
                                           const std::filesystem::path& supportDir,
                                           const std::optional<std::string>& token)
{
    // Python holds back output written to a pipe unless told not to, which would delay the address
    // line. The cache folder is made absolute because the server runs in the hub folder, where a
    // relative path would lead elsewhere.
    std::vector<std::string> settings{
        "PATH=" + std::string(serverSearchPath),
        "PYTHONUNBUFFERED=1",
        "PYTHONPYCACHEPREFIX=" + (std::filesystem::absolute(supportDir) / "pycache").lexically_normal().string(),
    };
    if (token)
        settings.push_back(std::string(tokenVariable) + "=" + *token);
    auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> environment;
    for (const auto& entry : inherited) {
        // An inherited token variable is dropped even when no token is set here, so a stale value
        // cannot reach a server that gets its token on the command line. Other names are replaced
        // rather than repeated: from PATH=/x and LANG=C only LANG=C is kept, and the new PATH
        // follows it.
        const bool replaced = nameOf(entry) == tokenVariable ||
                              std::any_of(settings.begin(), settings.end(), [&](const std::string& setting) {
                                  return nameOf(setting) == nameOf(entry);
                              });
        if (!replaced)
            environment.push_back(entry);
    }
    environment.insert(environment.end(), settings.begin(), settings.end());
    return environment;
}

platform::LaunchSpec serverLaunchSpec(const std::string& interpreter, const std::string& hub, const std::string& token,
                                      TokenPassing passing, pid_t parent, const std::vector<std::string>& environment,
                                      const std::filesystem::path& supportDir)
{
    platform::LaunchSpec wanted;
    wanted.executable = interpreter;
    // The token travels by one road only: either the arguments or the environment carry it, never
    // both.
    if (passing == TokenPassing::Environment) {
        wanted.arguments = {hub + "/app/server.py", "--no-browser", "--parent-pid", std::to_string(parent)};
        wanted.environment = serverEnvironment(environment, supportDir, token);
    } else {
        wanted.arguments = {hub + "/app/server.py", "--no-browser", "--token",
                            token,                  "--parent-pid", std::to_string(parent)};
        wanted.environment = serverEnvironment(environment, supportDir, std::nullopt);
    }
    wanted.workingDirectory = hub;
    wanted.standardInput = platform::StreamTarget::inherit();
    // watchForAddress reads this pipe. Errors go to server.log instead, so they cannot break up an
    // address in the scanned output.
    wanted.standardOutput = platform::StreamTarget::pipe();
    wanted.standardError = platform::StreamTarget::file((supportDir / "server.log").string());
    // Its own group, so that quitting stops whatever the server has started too.
    wanted.group = platform::ProcessGroup::OwnGroup;
    return wanted;
}

platform::LaunchSpec prepareServerLaunch(const std::string& interpreter, const std::string& hub,
                                         const std::vector<std::string>& environment,
                                         const std::filesystem::path& supportDir)
{
    std::error_code ignored;
    std::filesystem::create_directories(supportDir, ignored);
    const auto declaration = declaredTokenPassing(hub);
    if (declaration.problem)
        appLog(supportDir, *declaration.problem);
    // The process id is taken before the launch, so it is the shell's own, as --parent-pid needs.
    return serverLaunchSpec(interpreter, hub, makeAccessToken(), declaration.passing, ::getpid(), environment,
                            supportDir);
}

namespace {

// One watch for the address: the scan so far, and the time limit's timer.
struct AddressWatch {
    AddressScanner scanner;
    std::unique_ptr<platform::Timer> limit;
    // Empty once the watch has ended; this is the only mark of the end.
    std::function<void(const std::optional<platform::Url>&)> done;

    void end(const std::optional<platform::Url>& address)
    {
        if (!done)
            return;
        limit.reset();
        // The handler is taken out before it is called, so a second end, even one caused by the
        // handler itself, finds nothing to call.
        std::exchange(done, {})(address);
    }
};

} // namespace

void watchForAddress(platform::Process& server, platform::MainQueue& main,
                     std::function<void(const std::optional<platform::Url>&)> done)
{
    // The output callbacks share ownership of the watch and keep it alive while reading goes on.
    // The timer's callback holds it weakly, because the watch owns the timer and a strong
    // reference would form a cycle.
    auto watch = std::make_shared<AddressWatch>();
    watch->done = std::move(done);
    watch->limit = main.schedule(addressTimeLimitSeconds, [weak = std::weak_ptr(watch)] {
        if (const auto watch = weak.lock())
            watch->end(std::nullopt);
    });
    server.readOutput({.bytes =
                           [watch](std::string_view bytes) {
                               // After the end, for instance when the time limit came first, later
                               // output is dropped unscanned and a late address changes nothing.
                               if (!watch->done)
                                   return;
                               // A matched text that is no URL is passed over; reading goes on.
                               if (const auto address = watch->scanner.append(bytes)) {
                                   if (auto url = platform::Url::parse(*address))
                                       watch->end(url);
                               }
                           },
                       .ended = [watch] { watch->end(std::nullopt); }});
}

} // namespace halvorn
