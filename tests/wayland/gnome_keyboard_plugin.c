/*
 * The keyboard part of GNOME Shell for the headless Mutter session of the tests (loaded with
 * `mutter --mutter-plugin=`). Mutter takes its layouts only from the shell embedding it; this
 * plugin does what the shell's keyboard manager does: it reads the input sources from
 * org.gnome.desktop.input-sources, appends the locale's layout (us here) behind them, sets the
 * keymap and locks the first group. Everything else is Mutter's own default plugin, which this one
 * extends. Only the few Mutter functions it calls are declared, so it builds without Mutter's
 * development files.
 */
#define _GNU_SOURCE /* dladdr */
#include <dlfcn.h>
#include <gio/gio.h>
#include <glib-object.h>
#include <string.h>

typedef struct _MetaBackend MetaBackend;
extern MetaBackend* meta_get_backend(void);
extern void meta_backend_set_keymap(MetaBackend* backend, const char* layouts, const char* variants,
                                    const char* options);
extern void meta_backend_lock_layout_group(MetaBackend* backend, guint index);

/* The locale's layout GNOME Shell appends to every group (en_US and C: us). */
#define LOCALE_LAYOUT "us"

static void (*parent_start)(gpointer plugin);
static GSettings* sources_settings;

static void apply_sources(GSettings* settings)
{
    GVariant* sources = g_settings_get_value(settings, "sources");
    GPtrArray* layouts = g_ptr_array_new_with_free_func(g_free);
    GPtrArray* variants = g_ptr_array_new_with_free_func(g_free);
    GVariantIter iter;
    const char* type = NULL;
    const char* id = NULL;
    g_variant_iter_init(&iter, sources);
    while (g_variant_iter_next(&iter, "(&s&s)", &type, &id)) {
        if (strcmp(type, "xkb") == 0) { /* "ru", "us+dvorak" */
            const char* plus = strchr(id, '+');
            g_ptr_array_add(layouts, plus ? g_strndup(id, (gsize)(plus - id)) : g_strdup(id));
            g_ptr_array_add(variants, g_strdup(plus ? plus + 1 : ""));
        }
    }
    g_variant_unref(sources);
    g_ptr_array_add(layouts, g_strdup(LOCALE_LAYOUT));
    g_ptr_array_add(variants, g_strdup(""));
    g_ptr_array_add(layouts, NULL);
    g_ptr_array_add(variants, NULL);
    char* layout_list = g_strjoinv(",", (char**)layouts->pdata);
    char* variant_list = g_strjoinv(",", (char**)variants->pdata);
    MetaBackend* backend = meta_get_backend();
    meta_backend_set_keymap(backend, layout_list, variant_list, "");
    meta_backend_lock_layout_group(backend, 0);
    g_message("keyboard: layouts \"%s\", variants \"%s\"", layout_list, variant_list);
    g_free(layout_list);
    g_free(variant_list);
    g_ptr_array_free(layouts, TRUE);
    g_ptr_array_free(variants, TRUE);
}

static void on_sources_changed(GSettings* settings, const char* key, gpointer data)
{
    (void)key;
    (void)data;
    apply_sources(settings);
}

static void keyboard_start(gpointer plugin)
{
    parent_start(plugin);
    sources_settings = g_settings_new("org.gnome.desktop.input-sources");
    g_signal_connect(sources_settings, "changed::sources", G_CALLBACK(on_sources_changed), NULL);
    apply_sources(sources_settings);
}

static void keyboard_class_init(gpointer klass, gpointer data)
{
    (void)data;
    /* MetaPluginClass: GObjectClass, then `start` first among the plugin's functions. */
    void (**start)(gpointer) = (void (**)(gpointer))((char*)klass + sizeof(GObjectClass));
    parent_start = *start;
    *start = keyboard_start;
}

G_MODULE_EXPORT GType meta_plugin_register_type(GTypeModule* module);

G_MODULE_EXPORT GType meta_plugin_register_type(GTypeModule* module)
{
    /* Mutter's default plugin sits beside libmutter: <libdir>/mutter-N/plugins/libdefault.so. */
    Dl_info info;
    if (!dladdr((void*)meta_get_backend, &info) || !info.dli_fname) {
        return G_TYPE_INVALID;
    }
    char* libdir = g_path_get_dirname(info.dli_fname);
    char* base = g_path_get_basename(info.dli_fname); /* libmutter-11.so.0 */
    char* version = g_strndup(base + strlen("lib"), strcspn(base + strlen("lib"), "."));
    char* path = g_build_filename(libdir, version, "plugins", "libdefault.so", NULL);
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        g_warning("keyboard: cannot load %s: %s", path, dlerror());
    }
    g_free(path);
    g_free(version);
    g_free(base);
    g_free(libdir);
    GType (*register_default)(GTypeModule*) = handle ? (GType(*)(GTypeModule*))dlsym(handle, "meta_plugin_register_type") : NULL;
    if (!register_default) {
        return G_TYPE_INVALID;
    }
    const GType parent = register_default(module);
    /* GLib tells no sizes of a type from a module: take MetaPlugin's, with room for the default
     * plugin's few fields on top (a larger size than the parent's is what GLib asks for). */
    g_type_class_ref(parent);
    GTypeQuery query;
    g_type_query(g_type_parent(parent), &query);
    if (query.type == 0) {
        return G_TYPE_INVALID;
    }
    const GTypeInfo type_info = {
        .class_size = (guint16)(query.class_size + 256),
        .class_init = keyboard_class_init,
        .instance_size = (guint16)(query.instance_size + 256),
    };
    return g_type_module_register_type(module, parent, "LexiwardTestKeyboardPlugin", &type_info, 0);
}
