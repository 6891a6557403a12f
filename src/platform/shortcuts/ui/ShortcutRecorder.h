#pragma once

#include <QKeyCombination>
#include <QString>
#include <QWidget>

class QKeySequenceEdit;
class QLabel;

namespace quenrow {

class ShortcutRegistry;

// The settings' row for one global shortcut: its title and a key-sequence field.
// Clicking the field and pressing a combination stores it in the registry at once;
// Backspace, Delete or the clear button remove it, Escape keeps what was there.
// Combinations that would take a plain key from every app, or that another
// shortcut already has, are refused with a note under the field, which also says
// when the registry cannot use the combination (another program holds it).
class ShortcutRecorder : public QWidget
{
    Q_OBJECT

public:
    ShortcutRecorder(ShortcutRegistry &registry, const QString &name, const QString &title,
                     QWidget *parent = nullptr);
    ~ShortcutRecorder() override;

    QString name() const { return m_name; }
    QString title() const;
    QKeySequenceEdit *editor() const;
    // The note under the field; empty when there is nothing to say.
    QString message() const;

    // The note for a recorded combination that cannot be stored, else empty.
    static QString refusal(const ShortcutRegistry &registry, const QString &name,
                           QKeyCombination combination);

private:
    class Editor;

    void record(QKeyCombination combination);
    void clearCombination();
    void showCombination();
    void showMessage();
    void setRecording(bool recording);

    ShortcutRegistry &m_registry;
    const QString m_name;
    QLabel *m_title;
    Editor *m_editor;
    QLabel *m_message;
    QString m_refusal;
    bool m_recording = false;
    bool m_updating = false;
};

} // namespace quenrow
