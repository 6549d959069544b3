#pragma once

namespace halvorn::platform {

// Raises the soft limit of open descriptors to the hard limit. The web
// engine holds many (its processes' sockets, shared memory, the page's
// files), and a soft limit of a few dozen would abort it inside its
// process launcher with no word; a program that opens few is not harmed by
// a higher one.
void raiseDescriptorLimit();

} // namespace halvorn::platform
