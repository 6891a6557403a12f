/*
 * Turns preset store failures into exceptions that carry a text for the user. A known code gets
 * its fixed sentence from description(), while other() takes a text of its own and leaves the code
 * empty, so a handler can tell the two kinds apart by whether there is a code.
 */
#include "assistant/SteeringPresetError.h"

namespace quenrow {

QString description(SteeringPresetStoreError error)
{
    switch (error) {
    case SteeringPresetStoreError::empty:
        return QStringLiteral("Enter a direction before saving a preset.");
    case SteeringPresetStoreError::textTooLong:
        return QStringLiteral("A preset can contain at most 8,192 UTF-8 bytes.");
    case SteeringPresetStoreError::libraryFull:
        return QStringLiteral("The preset library is full. Delete presets before saving another.");
    case SteeringPresetStoreError::invalidData:
        return QStringLiteral(
            "Preset data is unreadable or from a newer version. Existing presets are preserved.");
    case SteeringPresetStoreError::localUnavailable:
        return QStringLiteral(
            "The local preset library could not be read. Existing data is preserved.");
    case SteeringPresetStoreError::cloudQuota:
        return QStringLiteral("The shared settings in your synced folder are full. Your presets "
                              "remain saved on this computer.");
    }
    // A value that matches no case above gives an empty text.
    return QString();
}

SteeringPresetError::SteeringPresetError(SteeringPresetStoreError code)
    : SteeringPresetError(code, quenrow::description(code))
{ }

SteeringPresetError::SteeringPresetError(std::optional<SteeringPresetStoreError> code,
                                         const QString &description)
    : std::runtime_error(description.toStdString())
    , m_code(code)
{ }

SteeringPresetError SteeringPresetError::other(const QString &description)
{
    return SteeringPresetError(std::nullopt, description);
}

} // namespace quenrow
