#include "platform/posix/ProcessGroup.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace halvorn::platform {

namespace {

struct MemberState {
    char state = 0;
    pid_t group = 0;
};

std::optional<MemberState> stateOf(const std::filesystem::path& processFolder)
{
    std::ifstream stat(processFolder / "stat");
    std::string line;
    if (!std::getline(stat, line))
        return std::nullopt;
    // After the command, which may hold anything, in parentheses: the
    // state, the parent's pid and the group's id.
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    MemberState member;
    pid_t parent = 0;
    if (!(fields >> member.state >> parent >> member.group))
        return std::nullopt;
    return member;
}

bool isLiveMember(const std::optional<MemberState>& member, pid_t group)
{
    return member && member->group == group && member->state != 'Z' && member->state != 'X';
}

} // namespace

std::vector<pid_t> liveMembersOf(pid_t group)
{
    std::vector<pid_t> members;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (isLiveMember(stateOf(entry.path()), group))
            members.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return members;
}

int openMember(pid_t member, pid_t group)
{
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, member, 0));
    if (fd < 0)
        return -1;
    // Looked at again once the descriptor holds the process: the pid may
    // have been another's by the time it was opened.
    if (!isLiveMember(stateOf("/proc/" + std::to_string(member)), group)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace halvorn::platform
