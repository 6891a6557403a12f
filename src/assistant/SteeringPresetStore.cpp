/*
 * Keeps records by id and derives from them the visible list, in which equal texts appear once. A
 * change is built on a copy of the records, passed to persist(), which writes the file before
 * touching memory and then republishes, and followed by reconcile(), which merges the mirror's
 * copy and uploads the result. Both sides are compared through m_encoded, so it has to change
 * together with m_records. A local copy that could not be read stops saving, deleting and syncing
 * alike.
 */
#include "assistant/SteeringPresetStore.h"

#include "assistant/CodePointOrder.h"
#include "assistant/SharedSteeringPresetKeyValueStore.h"
#include "assistant/SteeringPresetFilePersistence.h"
#include "assistant/SteeringPresetSharedCopy.h"
#include "assistant/SteeringPresetText.h"
#include "base/Uuid.h"
#include "platform/paths/DataFolders.h"
#include "platform/sharedkv/SharedKeyValueStore.h"

#include <QDir>
#include <QPointer>
#include <QSet>

#include <algorithm>

namespace quenrow {

SteeringPresetStore::SteeringPresetStore(std::unique_ptr<SteeringPresetPersistence> persistence,
                                         std::unique_ptr<SteeringPresetCloud> cloud,
                                         qint64 maxCloudBytes, QObject *parent)
    : QObject(parent)
    , m_persistence(std::move(persistence))
    , m_cloud(std::move(cloud))
    , m_maxCloudBytes(maxCloudBytes)
{
    try {
        if (const std::optional<QByteArray> bytes = m_persistence->read())
            m_records = decode(*bytes);
    } catch (const SteeringPresetError &) {
        // Whatever went wrong, the file stays untouched for this whole process:
        // it may hold presets that a newer version or a repair can still read.
        m_records.clear();
        m_localReadable = false;
        m_syncStatus = description(StoreError::localUnavailable);
    }
    if (m_localReadable) {
        // Encoded afresh instead of keeping the bytes just read, since later passes compare the
        // mirror with what encode() yields now.
        m_encoded = encode(m_records);
        publish();
    }
    // The guarded pointer turns a callback that arrives after the store is gone into a no-op.
    m_cloud->start([self = QPointer<SteeringPresetStore>(this)] {
        if (self)
            self->reconcile();
    });
    reconcile();
}

SteeringPresetStore &SteeringPresetStore::shared()
{
    static SteeringPresetStore *const instance = [] {
        QString folder;
        try {
            folder = DataFolders::supportDirectory();
        } catch (const std::exception &) {
            folder = QDir::tempPath();
        }
        // The shared copy holds this object by reference only, so it has to live as long as the
        // store; both are kept until the process ends.
        auto *keyValueStore =
            new SharedSteeringPresetKeyValueStore(SharedKeyValueStore::standard(folder));
        return new SteeringPresetStore(std::make_unique<SteeringPresetFilePersistence>(
                                           SteeringPresetFilePersistence::standardPath()),
                                       std::make_unique<SteeringPresetSharedCopy>(*keyValueStore),
                                       sharedMaxCloudBytes);
    }();
    return *instance;
}

void SteeringPresetStore::throwWhenFrozen() const
{
    if (!m_localReadable)
        throw SteeringPresetError(StoreError::localUnavailable);
}

SteeringPreset SteeringPresetStore::save(const QString &text)
{
    throwWhenFrozen();
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        throw SteeringPresetError(StoreError::empty);
    // The limit counts UTF-8 bytes, not characters: 8,192 ASCII letters fit, while 4,097 letters
    // of two bytes each make 8,194 and are refused.
    if (trimmed.toUtf8().size() > SteeringPresetText::maximumUtf8Bytes)
        throw SteeringPresetError(StoreError::textTooLong);

    for (const SteeringPreset &preset : std::as_const(m_presets)) {
        if (SteeringPresetText::equal(preset.text, trimmed)) {
            // A copy, because reconcile() can republish and replace m_presets, which would leave
            // the loop's reference dangling.
            const SteeringPreset existing = preset;
            reconcile();
            return existing;
        }
    }

    const SteeringPreset preset {Uuid::create(), trimmed};
    Records candidate = m_records;
    candidate.insert_or_assign(Uuid::toString(preset.id), Record::make(preset.id, preset.text));
    // Tested on the candidate before persist(), so a library that would grow too large leaves
    // memory and file as they were.
    if (encode(candidate).size() > m_maxCloudBytes)
        throw SteeringPresetError(StoreError::libraryFull);
    persist(candidate);
    // The preset is already stored locally here; trouble with the mirror shows up in syncStatus
    // and does not make the save fail.
    reconcile();
    return preset;
}

void SteeringPresetStore::deletePreset(const QUuid &id)
{
    throwWhenFrozen();
    const auto found = m_records.find(Uuid::toString(id));
    // A record without text is a tombstone, so deleting it again has nothing to do.
    if (found == m_records.end() || !found->second.text)
        return;
    const QString text = *found->second.text;
    Records next = m_records;
    // Records hidden as duplicates are turned into tombstones too; otherwise publish() would bring
    // the same text back under another id.
    for (auto &[idText, record] : next) {
        if (record.text && SteeringPresetText::equal(*record.text, text))
            record = Record::make(record.id, std::nullopt);
    }
    persist(next);
    reconcile();
}

void SteeringPresetStore::publish()
{
    QSet<QString> visible;
    for (const SteeringPreset &preset : std::as_const(m_presets))
        visible.insert(Uuid::toString(preset.id));

    // While one record of a repeated text is shown it stays the shown one, so an
    // id the composer holds stays valid; otherwise the smallest id wins, on every
    // computer alike. The map is already in id order.
    QList<const Record *> order;
    for (const auto &[idText, record] : m_records) {
        if (visible.contains(idText))
            order.append(&record);
    }
    for (const auto &[idText, record] : m_records) {
        if (!visible.contains(idText))
            order.append(&record);
    }

    struct Candidate
    {
        QString composed;
        QString idText;
        SteeringPreset preset;
    };
    QList<Candidate> candidates;
    QSet<QString> composedTexts;
    // The first live record of each NFC text is taken. If ids 1 and 2 hold the same text and 2 is
    // on screen, the order is 2, 1 and 2 stays; with neither on screen, 1 is taken.
    for (const Record *record : std::as_const(order)) {
        if (!record->text)
            continue;
        QString composed = record->text->normalized(QString::NormalizationForm_C);
        if (composedTexts.contains(composed))
            continue;
        composedTexts.insert(composed);
        candidates.append(
            {std::move(composed), Uuid::toString(record->id), {record->id, *record->text}});
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        const int byText = compareCodePoints(a.composed, b.composed);
        return byText != 0 ? byText < 0 : a.idText < b.idText;
    });
    QList<SteeringPreset> taken;
    taken.reserve(candidates.size());
    for (const Candidate &candidate : std::as_const(candidates))
        taken.append(candidate.preset);
    // Passes that change nothing visible, such as a merge that adds only tombstones, emit no
    // signal.
    if (taken == m_presets)
        return;
    m_presets = std::move(taken);
    Q_EMIT presetsChanged();
}

// The file is written before memory changes: if write() throws, m_records, m_encoded and the
// visible list still match the last state stored.
void SteeringPresetStore::persist(const Records &records)
{
    if (records == m_records)
        return;
    QByteArray bytes = encode(records);
    m_persistence->write(bytes);
    m_records = records;
    m_encoded = std::move(bytes);
    publish();
}

void SteeringPresetStore::reconcile()
{
    if (!m_localReadable)
        return;
    try {
        const std::optional<QByteArray> shared = m_cloud->read();
        Records merged = m_records;
        // Checked before decoding. The throw also skips the upload below, so an oversized shared
        // copy is neither merged nor overwritten.
        if (shared && shared->size() > m_maxCloudBytes)
            throw SteeringPresetError(StoreError::invalidData);
        // The same bytes decode to the same records, which merge to themselves.
        if (shared && *shared != m_encoded) {
            for (const auto &[idText, remote] : decode(*shared)) {
                const auto local = merged.find(idText);
                if (local == merged.end()) {
                    merged.insert({idText, remote});
                    continue;
                }
                if (local->second == remote)
                    continue;
                // A tombstone on either side wins; two texts settle on the lesser,
                // the same on every computer.
                std::optional<QString> text;
                if (local->second.text && remote.text) {
                    const QString &a = *local->second.text;
                    const QString &b = *remote.text;
                    // Texts with the same NFC form tie in less(), so their raw code points decide.
                    // With U+00E9 here and "e" plus U+0301 there, the remote text wins because
                    // U+0065 is lower; the other computer, with the sides swapped, picks the same
                    // one.
                    const bool remoteFirst = SteeringPresetText::less(b, a)
                        || (!SteeringPresetText::less(a, b) && codePointLess(b, a));
                    text = remoteFirst ? b : a;
                }
                local->second = Record::make(remote.id, text);
            }
        }
        persist(merged);

        // Two libraries that each fit can be too large once merged: with a limit of 512 KiB, two
        // separate ones of 300 KiB give about 600. The union is then kept locally but not
        // uploaded.
        if (m_encoded.size() > m_maxCloudBytes)
            throw SteeringPresetError(StoreError::libraryFull);
        // An empty library uploads nothing, and equal bytes are not written again, which keeps
        // computers from answering each other's writes without end.
        if (!m_records.empty() && (!shared || *shared != m_encoded))
            m_cloud->write(m_encoded);
        setSyncStatus(m_cloud->syncIssue());
    } catch (const SteeringPresetError &error) {
        setSyncStatus(error.description());
    }
}

void SteeringPresetStore::setSyncStatus(const std::optional<QString> &status)
{
    if (status == m_syncStatus)
        return;
    m_syncStatus = status;
    Q_EMIT syncStatusChanged();
}

} // namespace quenrow
