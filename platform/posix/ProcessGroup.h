#pragma once

#include <sys/types.h>

#include <vector>

namespace halvorn::platform {

// The members of a process group that have not ended, as /proc tells them:
// zombies, an unreaped leader among them, do not count.
std::vector<pid_t> liveMembersOf(pid_t group);

// A process descriptor (pidfd) of a member of the group, which becomes
// readable when the member ends; -1 when it has ended or is no member.
int openMember(pid_t member, pid_t group);

} // namespace halvorn::platform
