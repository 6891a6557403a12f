/*
 * Turns stored variants into typed settings by checking the variant's own type before any
 * conversion. The static exact functions hold the number rules; the strict readers and the integer
 * containers apply them to what UserDefaults returns, while the lenient readers rely on the
 * conversions of UserDefaults itself. An empty optional stands for missing and unusable alike, so
 * a caller adds its default with value_or(). The reader keeps only a reference to the defaults,
 * which must outlive it.
 */
#include "preferences/PreferenceReader.h"

#include "platform/defaults/UserDefaults.h"

#include <cmath>

namespace quenrow {

namespace {

// 2^63: the first double beyond qint64.
constexpr double int64Bound = 9223372036854775808.0;

} // namespace

PreferenceReader::PreferenceReader(const UserDefaults &defaults)
    : m_defaults(defaults)
{ }

std::optional<qint64> PreferenceReader::exactInteger(const QVariant &value)
{
    // QVariant would readily convert the text "12" or a Boolean to a number; testing the type
    // first keeps them out. An int variant is refused too, as only LongLong and Double pass.
    if (value.typeId() == QMetaType::LongLong)
        return value.toLongLong();
    if (value.typeId() != QMetaType::Double)
        return std::nullopt;
    const double real = value.toDouble();
    // NaN fails the first test because it differs from itself; the infinities fail the range. The
    // range is half open because -2^63 fits a qint64 and 2^63 does not, and casting a double
    // beyond it is undefined. So 3.0 gives 3, while 3.5 gives none.
    if (std::trunc(real) != real || real < -int64Bound || real >= int64Bound)
        return std::nullopt;
    return static_cast<qint64>(real);
}

std::optional<double> PreferenceReader::exactDouble(const QVariant &value)
{
    if (value.typeId() == QMetaType::Double)
        return value.toDouble();
    if (value.typeId() != QMetaType::LongLong)
        return std::nullopt;
    const qint64 integer = value.toLongLong();
    const double real = static_cast<double>(integer);
    // Beyond 2^53 a double cannot hold every integer: 9007199254740993 becomes 9007199254740992
    // and is refused. The bound is tested first because the largest qint64 rounds up to 2^63,
    // which must not be cast back.
    if (real >= int64Bound || static_cast<qint64>(real) != integer)
        return std::nullopt;
    return real;
}

std::optional<bool> PreferenceReader::exactBool(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    const auto integer = exactInteger(value);
    // An empty optional equals neither number, so the dereference below has a value. 1.0 counts as
    // true through exactInteger(); 2 gives none.
    if (integer == 0 || integer == 1)
        return *integer == 1;
    return std::nullopt;
}

std::optional<qint64> PreferenceReader::strictInteger(const QString &key) const
{
    return exactInteger(m_defaults.value(key));
}

std::optional<double> PreferenceReader::strictDouble(const QString &key) const
{
    return exactDouble(m_defaults.value(key));
}

std::optional<bool> PreferenceReader::strictBool(const QString &key) const
{
    return exactBool(m_defaults.value(key));
}

bool PreferenceReader::boolean(const QString &key) const
{
    return m_defaults.boolValue(key);
}

std::optional<QString> PreferenceReader::string(const QString &key) const
{
    return m_defaults.stringValue(key);
}

std::optional<QDateTime> PreferenceReader::date(const QString &key) const
{
    return m_defaults.dateValue(key);
}

std::optional<QStringList> PreferenceReader::stringArray(const QString &key) const
{
    const auto array = m_defaults.arrayValue(key);
    if (!array)
        return std::nullopt;
    // An empty stored array gives an empty list, not none, and callers treat the two differently.
    QStringList result;
    for (const QVariant &element : *array) {
        if (element.typeId() != QMetaType::QString)
            return std::nullopt;
        result.append(element.toString());
    }
    return result;
}

std::optional<QList<qint64>> PreferenceReader::integerArray(const QString &key) const
{
    const auto array = m_defaults.arrayValue(key);
    if (!array)
        return std::nullopt;
    QList<qint64> result;
    for (const QVariant &element : *array) {
        const auto integer = exactInteger(element);
        if (!integer)
            return std::nullopt;
        result.append(*integer);
    }
    return result;
}

std::optional<QMap<QString, QString>> PreferenceReader::stringDictionary(const QString &key) const
{
    const auto dictionary = m_defaults.dictionaryValue(key);
    if (!dictionary)
        return std::nullopt;
    QMap<QString, QString> result;
    for (auto it = dictionary->cbegin(); it != dictionary->cend(); ++it) {
        if (it.value().typeId() != QMetaType::QString)
            return std::nullopt;
        result.insert(it.key(), it.value().toString());
    }
    return result;
}

std::optional<QMap<QString, qint64>> PreferenceReader::integerDictionary(const QString &key) const
{
    const auto dictionary = m_defaults.dictionaryValue(key);
    if (!dictionary)
        return std::nullopt;
    QMap<QString, qint64> result;
    for (auto it = dictionary->cbegin(); it != dictionary->cend(); ++it) {
        const auto integer = exactInteger(it.value());
        if (!integer)
            return std::nullopt;
        result.insert(it.key(), *integer);
    }
    return result;
}

} // namespace quenrow
