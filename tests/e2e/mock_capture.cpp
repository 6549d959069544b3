// Preloaded into halvorn by the camera scenario (LD_PRELOAD): wherever
// Halvorn turns on media streams in its web view's settings, WebKit's mock
// capture devices (a fake camera and microphone) come on with them, so the
// page's requests reach Halvorn's permission answer on a machine with no
// camera or microphone. WebKit offers the switch only as a setting.
//
// It links nothing but the C library: the server and WebKit's helper
// processes inherit the preload too, and never call this.

#include <dlfcn.h>
#include <webkit/webkit.h>

namespace {

template <typename Function>
Function* followingDefinition(const char* name)
{
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

} // namespace

void webkit_settings_set_enable_media_stream(WebKitSettings* settings, gboolean enabled)
{
    followingDefinition<decltype(webkit_settings_set_enable_media_stream)>(
        "webkit_settings_set_enable_media_stream")(settings, enabled);
    followingDefinition<decltype(webkit_settings_set_enable_mock_capture_devices)>(
        "webkit_settings_set_enable_mock_capture_devices")(settings, enabled);
}
