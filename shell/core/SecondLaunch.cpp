/*
 * Words the alert for a launch that got no response from the running Halvorn, the file count
 * choosing among three texts.
 */
#include "shell/core/SecondLaunch.h"

namespace halvorn {

platform::AlertSpec handOverFailedAlert(std::size_t fileCount)
{
    if (fileCount == 0)
        return {.message = "Halvorn isn’t answering",
                .informativeText = "Halvorn is already running but didn’t come forward. Try again in a moment."};
    // Zero has returned above, so 1 reads "the file" and "it", 2 or more "the files" and "them".
    const bool one = fileCount == 1;
    return {.message = one ? "Halvorn couldn’t open the team file" : "Halvorn couldn’t open the team files",
            .informativeText = std::string("Halvorn is already running but didn’t take ") +
                               (one ? "the file" : "the files") + ". Try opening " + (one ? "it" : "them") +
                               " again in a moment."};
}

} // namespace halvorn
