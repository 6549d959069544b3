#pragma once

#include "platform/glib/GlibHandles.h"

#include <gio/gio.h>

namespace halvorn::platform {

// The cancellable of an owner's asynchronous calls, cancelled when the owner
// goes. GIO still calls back after a cancellation, with G_IO_ERROR_CANCELLED;
// a callback that sees it must return without touching its owner, which is
// gone. Nothing else cancels, so every other answer finds its owner alive.
class Cancellable {
public:
    Cancellable() : cancellable_(GRef<GCancellable>::adopt(g_cancellable_new())) {}
    Cancellable(const Cancellable&) = delete;
    Cancellable& operator=(const Cancellable&) = delete;
    ~Cancellable() { g_cancellable_cancel(cancellable_.get()); }

    GCancellable* get() const { return cancellable_.get(); }

    static bool wasCancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

private:
    GRef<GCancellable> cancellable_;
};

} // namespace halvorn::platform
