/*
 * Answers time-zone lookups by calling a JavaScript function. The first zoneAt loads the script
 * and keeps its context and function in script_; later calls go straight to the function. A null
 * script_ with loaded_ set records a failed load, after which lookups are answered with nothing.
 */
#include "platform/timezones/BoundaryTimeZones.h"

#include "platform/glib/GlibHandles.h"

#include <jsc/jsc.h>

namespace halvorn::timezones {

using platform::GRef;
using platform::GUniquePtr;

// The script's context and the lookup function it defined there.
struct BoundaryTimeZones::Script {
    // Declared first, so the function is released before the context it lives in.
    GRef<JSCContext> context;
    GRef<JSCValue> lookup;
};

namespace {

constexpr const char* lookupFunction = "tzlookup";

// Whether the last call into the context threw; the exception is cleared, so
// that the next call starts clean.
bool threw(JSCContext* context)
{
    if (!jsc_context_get_exception(context))
        return false;
    jsc_context_clear_exception(context);
    return true;
}

} // namespace

BoundaryTimeZones::BoundaryTimeZones(std::filesystem::path script) : path_(std::move(script)) {}

// Defaulted here because unique_ptr can destroy a Script only where the type is complete.
BoundaryTimeZones::~BoundaryTimeZones() = default;

std::optional<std::string> BoundaryTimeZones::zoneAt(platform::Coordinate position)
{
    if (!loaded_) {
        // Set before anything can fail, so that a missing or broken script is not read again at
        // every lookup.
        loaded_ = true;
        gchar* code = nullptr;
        gsize length = 0;
        if (!g_file_get_contents(path_.c_str(), &code, &length, nullptr))
            return std::nullopt;
        const GUniquePtr<char> text(code);
        auto context = GRef<JSCContext>::adopt(jsc_context_new());
        const GUniquePtr<char> uri(g_filename_to_uri(path_.c_str(), nullptr, nullptr));
        const auto evaluated = GRef<JSCValue>::adopt(jsc_context_evaluate_with_source_uri(
            context.get(), text.get(), static_cast<gssize>(length), uri ? uri.get() : nullptr, 1));
        auto lookup = GRef<JSCValue>::adopt(jsc_context_get_value(context.get(), lookupFunction));
        // One check covers both calls above: an exception thrown while evaluating stays in the
        // context until it is cleared.
        if (threw(context.get()) || !lookup || !jsc_value_is_function(lookup.get()))
            return std::nullopt;
        script_ = std::make_unique<Script>(Script{.context = std::move(context), .lookup = std::move(lookup)});
    }
    if (!script_)
        return std::nullopt;

    // The script throws a RangeError for a position off the globe.
    const auto zone = GRef<JSCValue>::adopt(jsc_value_function_call(
        script_->lookup.get(), G_TYPE_DOUBLE, position.latitude, G_TYPE_DOUBLE, position.longitude, G_TYPE_NONE));
    if (threw(script_->context.get()) || !zone || !jsc_value_is_string(zone.get()))
        return std::nullopt;
    const GUniquePtr<char> name(jsc_value_to_string(zone.get()));
    if (!name || !*name.get())
        return std::nullopt;
    return std::string(name.get());
}

} // namespace halvorn::timezones
