/*
 * Ties GLib values and GObjects to C++ scope, so that early returns release them too. Plain values
 * have a single owner and a deleter chosen by type at compile time. GObjects are shared by count:
 * each non-null handle holds one reference and gives it back when destroyed or reassigned.
 */
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace halvorn::platform {

// Frees GLib-allocated values with the right function for their type.
template <typename T> struct GlibDeleter;
template <> struct GlibDeleter<char> { void operator()(char* p) const { g_free(p); } };
// The pointee is char*, so this frees a null-terminated array together with its strings; all of
// them must be owned.
template <> struct GlibDeleter<char*> { void operator()(char** p) const { g_strfreev(p); } };
template <> struct GlibDeleter<GUri> { void operator()(GUri* p) const { g_uri_unref(p); } };
template <> struct GlibDeleter<GError> { void operator()(GError* p) const { g_error_free(p); } };
template <> struct GlibDeleter<GBytes> { void operator()(GBytes* p) const { g_bytes_unref(p); } };
template <> struct GlibDeleter<GVariant> { void operator()(GVariant* p) const { g_variant_unref(p); } };
template <> struct GlibDeleter<GKeyFile> { void operator()(GKeyFile* p) const { g_key_file_unref(p); } };
template <> struct GlibDeleter<GDateTime> { void operator()(GDateTime* p) const { g_date_time_unref(p); } };
template <> struct GlibDeleter<GChecksum> { void operator()(GChecksum* p) const { g_checksum_free(p); } };
template <> struct GlibDeleter<GMainLoop> { void operator()(GMainLoop* p) const { g_main_loop_unref(p); } };

template <typename T> using GUniquePtr = std::unique_ptr<T, GlibDeleter<T>>;

// A counted reference to a GObject. The choice between taking over a reference
// the caller already owns (adopt) and taking a new one (retain) is explicit.
template <typename T> class GRef {
public:
    GRef() = default;
    // Adds no count: the caller's reference now belongs to the handle and must not be released
    // again.
    static GRef adopt(T* object) { return GRef(object); }
    static GRef retain(T* object) { return GRef(object ? static_cast<T*>(g_object_ref(object)) : nullptr); }

    GRef(const GRef& other) : object_(other.object_ ? static_cast<T*>(g_object_ref(other.object_)) : nullptr) {}
    GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    // Taking the argument by value makes the copy or move first; after the swap it releases the
    // old object, so self-assignment keeps the count.
    GRef& operator=(GRef other) noexcept
    {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GRef()
    {
        if (object_)
            g_object_unref(object_);
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    // Private, so that a raw pointer comes in only through adopt or retain.
    explicit GRef(T* object) : object_(object) {}
    T* object_ = nullptr;
};

} // namespace halvorn::platform
