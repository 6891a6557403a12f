#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariant>

#include <optional>

namespace quenrow {

class UserDefaults;

// The read rules of the preferences: how a stored value of whatever kind becomes
// a setting's value, or counts as missing so that the setting takes its default.
class PreferenceReader
{
public:
    explicit PreferenceReader(const UserDefaults &defaults);

    // Strict: only a number that converts without loss; a Boolean, a text or
    // anything else is missing.
    std::optional<qint64> strictInteger(const QString &key) const;
    std::optional<double> strictDouble(const QString &key) const;
    // Strict: a Boolean, or the number 0 or 1.
    std::optional<bool> strictBool(const QString &key) const;

    // The lenient readings of the user defaults.
    bool boolean(const QString &key) const;
    std::optional<QString> string(const QString &key) const;
    std::optional<QDateTime> date(const QString &key) const;

    // One element or value of another kind makes the whole container missing.
    std::optional<QStringList> stringArray(const QString &key) const;
    std::optional<QList<qint64>> integerArray(const QString &key) const;
    std::optional<QMap<QString, QString>> stringDictionary(const QString &key) const;
    std::optional<QMap<QString, qint64>> integerDictionary(const QString &key) const;

    // String reading, then an exact raw value of the enumeration.
    template<typename Enum>
    std::optional<Enum> enumeration(const QString &key,
                                    std::optional<Enum> (*fromRawValue)(QStringView)) const
    {
        const auto text = string(key);
        return text ? fromRawValue(*text) : std::nullopt;
    }

    static std::optional<qint64> exactInteger(const QVariant &value);
    static std::optional<double> exactDouble(const QVariant &value);
    static std::optional<bool> exactBool(const QVariant &value);

private:
    const UserDefaults &m_defaults;
};

} // namespace quenrow
