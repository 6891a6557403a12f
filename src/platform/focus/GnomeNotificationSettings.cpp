/*
 * Looks up the schema and its key once, in the constructor, and keeps a GSettings object only if
 * both exist and the key holds a boolean, so that availability stays fixed for the object's life.
 */
#include "platform/focus/GnomeNotificationSettings.h"

#include <gio/gio.h>

namespace quenrow {

namespace {
constexpr char schemaId[] = "org.gnome.desktop.notifications";
constexpr char showBannersKey[] = "show-banners";
} // namespace

struct GnomeNotificationSettings::Private
{
    GSettings *settings = nullptr;
};

GnomeNotificationSettings::GnomeNotificationSettings()
    : d(std::make_unique<Private>())
{
    // GSettings aborts the process for an unknown schema, so look it up first.
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    // GIO returns null here when no schemas are installed at all.
    if (!source)
        return;
    GSettingsSchema *schema = g_settings_schema_source_lookup(source, schemaId, TRUE);
    if (!schema)
        return;
    if (g_settings_schema_has_key(schema, showBannersKey)) {
        GSettingsSchemaKey *key = g_settings_schema_get_key(schema, showBannersKey);
        // Reading a key of another type with g_settings_get_boolean is a programming error in GIO,
        // so such a key counts as unavailable.
        if (g_variant_type_equal(g_settings_schema_key_get_value_type(key), G_VARIANT_TYPE_BOOLEAN))
            d->settings = g_settings_new_full(schema, nullptr, nullptr);
        g_settings_schema_key_unref(key);
    }
    // The settings object holds its own reference to the schema, so ours can go.
    g_settings_schema_unref(schema);
}

GnomeNotificationSettings::~GnomeNotificationSettings()
{
    if (d->settings)
        g_object_unref(d->settings);
}

bool GnomeNotificationSettings::isAvailable() const
{
    return d->settings != nullptr;
}

std::optional<bool> GnomeNotificationSettings::showBanners() const
{
    if (!d->settings)
        return std::nullopt;
    return g_settings_get_boolean(d->settings, showBannersKey) != FALSE;
}

} // namespace quenrow
