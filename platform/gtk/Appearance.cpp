#include "platform/gtk/Appearance.h"

#include <gtk/gtk.h>

#include <string>

namespace halvorn::gtk {

namespace {

constexpr const char* appearanceNamespace = "org.freedesktop.appearance";
constexpr const char* colorSchemeKey = "color-scheme";
constexpr guint32 preferDark = 1;
constexpr guint32 preferLight = 2;
constexpr const char* preferDarkSetting = "gtk-application-prefer-dark-theme";
constexpr const char* themeSetting = "gtk-theme-name";

// Whether the portal's colour scheme asks for dark colours; none when it
// states no preference. The portal wraps the value in one or two variants
// depending on its version.
std::optional<bool> darkFrom(GVariant* value)
{
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* unboxed = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = unboxed;
    }
    std::optional<bool> dark;
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
        const auto scheme = g_variant_get_uint32(inner);
        if (scheme == preferDark || scheme == preferLight)
            dark = scheme == preferDark;
    }
    g_variant_unref(inner);
    return dark;
}

} // namespace

Appearance::Appearance(std::function<void(bool dark)> changed)
    : changed_(std::move(changed)), cancellable_(g_cancellable_new())
{
    const auto gtkChanged = G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
        auto* self = static_cast<Appearance*>(data);
        if (!self->settingGtk_)
            self->changed_(self->isDark());
    });
    for (const char* setting : {preferDarkSetting, themeSetting})
        settingsSignals_.emplace_back(gtk_settings_get_default(), (std::string("notify::") + setting).c_str(),
                                      gtkChanged, this);
    // The portal is asked without blocking start-up; until it answers, GTK's
    // own setting decides.
    g_dbus_proxy_new_for_bus(
        G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START_AT_CONSTRUCTION, nullptr,
        "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
        cancellable_,
        [](GObject*, GAsyncResult* result, gpointer self) {
            GError* error = nullptr;
            GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, &error);
            if (!proxy) {
                g_error_free(error);
                return;
            }
            static_cast<Appearance*>(self)->portalReady(proxy);
        },
        this);
}

Appearance::~Appearance()
{
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
}

bool Appearance::gtkDark()
{
    // A theme named for its dark variant ("Adwaita-dark", "Breeze-Dark", as
    // desktops without a colour scheme of their own set it) draws dark
    // whatever the preference says.
    gboolean dark = FALSE;
    char* theme = nullptr;
    g_object_get(gtk_settings_get_default(), preferDarkSetting, &dark, themeSetting, &theme, nullptr);
    const platform::GUniquePtr<char> held(theme);
    const platform::GUniquePtr<char> name(theme ? g_ascii_strdown(theme, -1) : nullptr);
    return dark || (name && g_str_has_suffix(name.get(), "-dark"));
}

void Appearance::portalReady(GDBusProxy* proxy)
{
    portal_ = platform::GRef<GDBusProxy>::adopt(proxy);
    // Connected before the read is sent, so that a change made in between is not missed.
    portalSignal_ = platform::SignalConnection(
        proxy, "g-signal",
        G_CALLBACK(+[](GDBusProxy*, const char*, const char* signal, GVariant* parameters, gpointer data) {
            if (g_strcmp0(signal, "SettingChanged") != 0)
                return;
            const char* space = nullptr;
            const char* key = nullptr;
            GVariant* value = nullptr;
            // The two strings are borrowed from the parameters, but the value comes with a
            // reference that must be released, also when another setting changed.
            g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
            auto* self = static_cast<Appearance*>(data);
            if (g_strcmp0(space, appearanceNamespace) == 0 && g_strcmp0(key, colorSchemeKey) == 0) {
                self->portalDark_ = darkFrom(value);
                self->update();
            }
            g_variant_unref(value);
        }),
        this);
    g_dbus_proxy_call(
        proxy, "Read", g_variant_new("(ss)", appearanceNamespace, colorSchemeKey), G_DBUS_CALL_FLAGS_NONE, -1,
        cancellable_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &error);
            // A failed read leaves portalDark_ as it was, so GTK's setting goes on deciding unless
            // a change signal has filled it.
            if (!reply) {
                g_error_free(error);
                return;
            }
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            auto* self = static_cast<Appearance*>(data);
            self->portalDark_ = darkFrom(value);
            self->update();
            g_variant_unref(value);
            g_variant_unref(reply);
        },
        this);
}

void Appearance::update()
{
    // GTK's widgets (title bar, menu bar, labels, dialogs) take the portal's
    // scheme too, so their text stays readable on the paper. Without a stated
    // scheme GTK's setting is the desktop's again.
    GtkSettings* settings = gtk_settings_get_default();
    settingGtk_ = true;
    if (portalDark_)
        g_object_set(settings, preferDarkSetting, gboolean(*portalDark_), nullptr);
    else
        gtk_settings_reset_property(settings, preferDarkSetting);
    settingGtk_ = false;
    changed_(isDark());
}

} // namespace halvorn::gtk
