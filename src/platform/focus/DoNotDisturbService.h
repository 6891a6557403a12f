#pragma once

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace quenrow {

// The desktop's Do Not Disturb switch, read-only.
class DoNotDisturbService
{
public:
    virtual ~DoNotDisturbService() = default;

    // Looks for a desktop whose Do Not Disturb state can be read; true when one
    // was found. Each call looks again.
    virtual QCoro::Task<bool> probe() = 0;
    // Whether Do Not Disturb is on now; none when no desktop was found by the
    // last probe or the state could not be read.
    virtual std::optional<bool> isOn() = 0;

    // The user's desktop session: KDE Plasma through the notification server's
    // "Inhibited" property, GNOME through its "show-banners" setting.
    static std::unique_ptr<DoNotDisturbService> createForSession();
};

} // namespace quenrow
