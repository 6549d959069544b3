#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace halvorn::testing {

// Whether a process is there and has not ended (a zombie has).
inline bool isAlive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    return line.substr(line.rfind(')') + 2, 1) != "Z";
}

} // namespace halvorn::testing
