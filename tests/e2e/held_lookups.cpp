// Preloaded into halvorn by the better-dictation scenarios (LD_PRELOAD): the
// host E2E_HELD_HOST stands for the loopback address, and while the file
// E2E_HELD_LOOKUPS exists, a blocking lookup of it waits until the file is
// removed, heeding no cancellable, as the lookups of some GLib releases do
// on a network whose name server is slow to answer. It writes "<file>.held"
// when a lookup starts waiting. Other names, and other programs, are left
// alone.
//
// The process's default resolver is replaced by a subclass of its own type
// that holds the one host and leaves every other lookup to its parent.

#include <gio/gio.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

GResolverClass* systemResolver = nullptr;

bool isHeld(const char* name)
{
    const char* held = getenv("E2E_HELD_HOST");
    return held && name && std::strcmp(name, held) == 0;
}

GList* loopbackAfterTheHold()
{
    const char* file = getenv("E2E_HELD_LOOKUPS");
    if (file && access(file, F_OK) == 0) {
        g_file_set_contents((std::string(file) + ".held").c_str(), "", 0, nullptr);
        // The file goes when the scenario ends; the scenario's own timeout bounds the wait.
        while (access(file, F_OK) == 0)
            g_usleep(20'000);
    }
    return g_list_append(nullptr, g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
}

GList* lookUp(GResolver* resolver, const char* name, GCancellable* cancellable, GError** error)
{
    return isHeld(name) ? loopbackAfterTheHold() : systemResolver->lookup_by_name(resolver, name, cancellable, error);
}

GList* lookUpWithFlags(GResolver* resolver, const char* name, GResolverNameLookupFlags flags,
                       GCancellable* cancellable, GError** error)
{
    return isHeld(name) ? loopbackAfterTheHold()
                        : systemResolver->lookup_by_name_with_flags(resolver, name, flags, cancellable, error);
}

__attribute__((constructor)) void holdLookupsInHalvorn()
{
    if (std::strcmp(program_invocation_short_name, "halvorn") != 0 || !getenv("E2E_HELD_HOST"))
        return;
    GResolver* system = g_resolver_get_default();
    GTypeQuery query;
    g_type_query(G_OBJECT_TYPE(system), &query);
    const GType held = g_type_register_static_simple(
        G_OBJECT_TYPE(system), "E2eHeldResolver", query.class_size,
        [](gpointer klass, gpointer) {
            systemResolver = G_RESOLVER_CLASS(g_type_class_peek_parent(klass));
            G_RESOLVER_CLASS(klass)->lookup_by_name = lookUp;
            G_RESOLVER_CLASS(klass)->lookup_by_name_with_flags = lookUpWithFlags;
        },
        query.instance_size, nullptr, GTypeFlags{});
    GResolver* resolver = G_RESOLVER(g_object_new(held, nullptr));
    g_resolver_set_default(resolver);
    g_object_unref(resolver);
    g_object_unref(system);
}

} // namespace
