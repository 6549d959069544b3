#pragma once

#include "platform/glib/GlibHandles.h"
#include "platform/glib/SignalConnection.h"

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <vector>

namespace halvorn::gtk {

// Whether the desktop wants dark colours, followed live: the desktop
// portal's colour scheme when it states one, else GTK's own settings (its
// prefer-dark setting or a dark theme). GTK's own widgets are given the
// same answer.
class Appearance {
public:
    explicit Appearance(std::function<void(bool dark)> changed);
    Appearance(const Appearance&) = delete;
    Appearance& operator=(const Appearance&) = delete;
    ~Appearance();

    bool isDark() const { return portalDark_.value_or(gtkDark()); }

private:
    static bool gtkDark();
    void portalReady(GDBusProxy* proxy);
    void update();

    std::function<void(bool)> changed_;
    std::optional<bool> portalDark_;
    bool settingGtk_ = false; // GTK's setting is being changed from here
    GCancellable* cancellable_;
    platform::GRef<GDBusProxy> portal_;
    platform::SignalConnection portalSignal_;
    std::vector<platform::SignalConnection> settingsSignals_;
};

} // namespace halvorn::gtk
