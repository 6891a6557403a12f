#pragma once

#include <memory>
#include <optional>

namespace quenrow {

// GNOME's notification settings (GSettings schema org.gnome.desktop.notifications),
// read through GIO with whatever settings backend the session uses.
class GnomeNotificationSettings
{
public:
    GnomeNotificationSettings();
    ~GnomeNotificationSettings();

    // False when the schema or its "show-banners" key is not installed.
    bool isAvailable() const;
    // Whether notification banners are shown; none when not available.
    std::optional<bool> showBanners() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace quenrow
