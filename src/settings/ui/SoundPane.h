#pragma once

#include "settings/ui/SettingsPane.h"

#include <QPointer>
#include <QStringList>

class QComboBox;
class QFileDialog;
class QPushButton;

namespace quenrow {

class AudioEngine;

// The Sound category: which tone the alert plays, how often it repeats and when
// it stops; previews, imports and deletes tones. Every change of the tone while
// the pane is shown plays the new one; showing the pane plays nothing.
class SoundPane : public SettingsPane
{
    Q_OBJECT

public:
    SoundPane(UserPreferences &preferences, AudioEngine &audio, QWidget *parent = nullptr);

    QComboBox *soundBox() const { return m_sound; }
    QComboBox *repeatBox() const { return m_repeat; }
    QComboBox *stopBox() const { return m_stop; }
    QPushButton *deleteButton() const { return m_delete; }
    QFileDialog *importDialog() const;
    const QStringList &customSounds() const { return m_customSounds; }

    // Asks for a file to import; the import runs once one is chosen.
    void chooseSoundToImport();
    // Imports the file at `path`, selects it and plays it; a failure is logged to
    // the console and changes nothing.
    void importSound(const QString &path);
    // Deletes the selected imported tone (a failure is ignored) and selects "Submarine".
    void deleteCurrentCustom();

protected:
    void refresh() override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildTone();
    QWidget *buildButtons();
    void readCustomSounds();
    void fillSoundBox();
    void soundNameChanged(const QString &soundName);

    AudioEngine &m_audio;
    QStringList m_customSounds;
    QComboBox *m_sound = nullptr;
    QComboBox *m_repeat = nullptr;
    QComboBox *m_stop = nullptr;
    QPushButton *m_delete = nullptr;
    QPointer<QFileDialog> m_dialog;
};

} // namespace quenrow
