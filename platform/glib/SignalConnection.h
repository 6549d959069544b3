/*
 * Ties a GObject signal handler to the lifetime of a C++ object, using the handler's id and a weak
 * reference to the instance. An id of zero means there is nothing to disconnect, and a move takes
 * the id along, so one object at a time answers for the handler.
 */
#pragma once

#include <glib-object.h>

#include <utility>

namespace halvorn::platform {

// A signal handler that is disconnected when its owner dies. The instance is
// held weakly: an instance that went first took its handlers with it.
class SignalConnection {
public:
    SignalConnection() { g_weak_ref_init(&instance_, nullptr); }
    SignalConnection(gpointer instance, const char* signal, GCallback callback, gpointer data,
                     GConnectFlags flags = GConnectFlags(0))
        : id_(g_signal_connect_data(instance, signal, callback, data, nullptr, flags))
    {
        g_weak_ref_init(&instance_, instance);
    }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    SignalConnection(SignalConnection&& other) noexcept : id_(std::exchange(other.id_, 0))
    {
        // GObject keeps track of a weak reference by its address, so it cannot be moved bytewise;
        // a new one is pointed at the same instance.
        g_weak_ref_init(&instance_, nullptr);
        gpointer instance = g_weak_ref_get(&other.instance_);
        g_weak_ref_set(&instance_, instance);
        if (instance)
            g_object_unref(instance);
    }
    SignalConnection& operator=(SignalConnection&& other) noexcept
    {
        if (this != &other) {
            // The handler held so far goes first; once its id is overwritten, nothing could
            // disconnect it.
            disconnect();
            id_ = std::exchange(other.id_, 0);
            gpointer instance = g_weak_ref_get(&other.instance_);
            g_weak_ref_set(&instance_, instance);
            if (instance)
                g_object_unref(instance);
        }
        return *this;
    }
    ~SignalConnection()
    {
        disconnect();
        g_weak_ref_clear(&instance_);
    }

    void disconnect()
    {
        if (id_ == 0)
            return;
        // The strong reference taken here keeps the instance alive during the call.
        if (gpointer instance = g_weak_ref_get(&instance_)) {
            g_signal_handler_disconnect(instance, id_);
            g_object_unref(instance);
        }
        id_ = 0;
        g_weak_ref_set(&instance_, nullptr);
    }

private:
    gulong id_ = 0;
    GWeakRef instance_;
};

} // namespace halvorn::platform
