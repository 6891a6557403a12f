#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <map>
#include <optional>

namespace quenrow {

// One preset as stored: live with its text, or a tombstone without one, kept so
// that a deletion reaches the other computers and is never undone by them.
struct SteeringPresetRecord
{
    QUuid id;
    std::optional<QString> text;
    bool deleted = true; // exactly when there is no text

    bool operator==(const SteeringPresetRecord &) const = default;

    static SteeringPresetRecord make(const QUuid &id, const std::optional<QString> &text)
    {
        return {id, text, !text.has_value()};
    }
};

// Every record of a library by the canonical upper-case text of its id, which
// is also the order of the document.
using SteeringPresetRecords = std::map<QString, SteeringPresetRecord>;

// The library's JSON document, the same bytes in the local file and the shared
// settings: {"records":[{"deleted":false,"id":"...","text":"..."}],"version":1},
// compact with sorted keys, so one record set gives the same bytes everywhere.
class SteeringPresetDocument
{
public:
    SteeringPresetDocument() = delete;

    static QByteArray encode(const SteeringPresetRecords &records);
    // Throws SteeringPresetError: invalidData for another version or a record that
    // breaks the rules, a description of its own for malformed JSON.
    static SteeringPresetRecords decode(const QByteArray &bytes);
};

} // namespace quenrow
