#pragma once

#include "assistant/SteeringPresetPersistence.h"

#include <QString>

namespace quenrow {

// The library in one file, replaced atomically so a reader never sees half of it.
class SteeringPresetFilePersistence : public SteeringPresetPersistence
{
public:
    explicit SteeringPresetFilePersistence(const QString &path);

    // "Quenrow/steering-presets-v1.json" in the user's own data folder.
    static QString standardPath();

    QString path() const { return m_path; }
    std::optional<QByteArray> read() override;
    // Creates the folder first.
    void write(const QByteArray &bytes) override;

private:
    QString m_path;
};

} // namespace quenrow
