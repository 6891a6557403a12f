/*
 * Lets the user record, clear or cancel the combination of one shortcut and keeps the field in
 * step with the registry. The nested editor turns raw key and focus events into callbacks, which
 * the recorder maps to registry calls. Focus marks the recording: gaining it begins one, and
 * storing, clearing or cancelling ends by dropping it. The field is refilled from the registry
 * each time, so it shows what is stored and not what was typed.
 */
#include "platform/shortcuts/ui/ShortcutRecorder.h"

#include "platform/shortcuts/KeyCombinationText.h"
#include "platform/shortcuts/ShortcutRegistry.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLabel>

#include <functional>

namespace quenrow {

// Takes one combination per recording instead of QKeySequenceEdit's sequences of up
// to four, and gives Escape, Backspace and Delete their editing meaning.
class ShortcutRecorder::Editor : public QKeySequenceEdit
{
public:
    using QKeySequenceEdit::QKeySequenceEdit;

    // The handlers below call these without a check, and an empty std::function throws, so the
    // recorder's constructor sets all four.
    std::function<void(QKeyCombination)> onRecorded;
    std::function<void()> onCleared;
    std::function<void()> onCancelled;
    std::function<void(bool)> onFocusChanged;

protected:
    // Does not call the base class, so its own collecting of several keys never starts. Modifier
    // keys pressed alone are ignored and the recording goes on.
    void keyPressEvent(QKeyEvent *event) override
    {
        event->accept();
        auto key = Qt::Key(event->key());
        if (key == 0 || key == Qt::Key_unknown || KeyCombinationText::isModifierKey(key))
            return;
        // Drops other flags, such as the keypad one, which would make the same combination compare
        // as different.
        Qt::KeyboardModifiers modifiers = event->modifiers()
            & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        // Qt reports Shift+Tab as Backtab; it is stored as Tab with Shift.
        if (key == Qt::Key_Backtab) {
            key = Qt::Key_Tab;
            modifiers |= Qt::ShiftModifier;
        }
        // Only the bare key cancels: Ctrl+Escape goes on to onRecorded as a combination. The same
        // holds for Backspace and Delete below.
        if (modifiers == Qt::NoModifier && key == Qt::Key_Escape) {
            onCancelled();
            return;
        }
        if (modifiers == Qt::NoModifier && (key == Qt::Key_Backspace || key == Qt::Key_Delete)) {
            onCleared();
            return;
        }
        onRecorded(QKeyCombination(modifiers, key));
    }
    // Kept from the base class, which uses releases to time the end of a sequence.
    void keyReleaseEvent(QKeyEvent *event) override { event->accept(); }
    void focusInEvent(QFocusEvent *event) override
    {
        QKeySequenceEdit::focusInEvent(event);
        onFocusChanged(true);
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QKeySequenceEdit::focusOutEvent(event);
        onFocusChanged(false);
    }
};

ShortcutRecorder::ShortcutRecorder(ShortcutRegistry &registry, const QString &name,
                                   const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_registry(registry)
    , m_name(name)
    , m_title(new QLabel(title, this))
    , m_editor(new Editor(this))
    , m_message(new QLabel(this))
{
    m_editor->setClearButtonEnabled(true);
    // Listening starts with a click, never because the window opened: while the
    // field listens, every shortcut of the app is off and the next key is taken.
    m_editor->setFocusPolicy(Qt::ClickFocus);
    m_editor->setAccessibleName(title);
    m_editor->setMinimumWidth(180);
    m_title->setBuddy(m_editor);
    m_message->setWordWrap(true);
    m_message->setForegroundRole(QPalette::PlaceholderText);

    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_title, 0, 0);
    layout->addWidget(m_editor, 0, 1);
    layout->addWidget(m_message, 1, 0, 1, 2);
    layout->setColumnStretch(0, 1);

    m_editor->onRecorded = [this](QKeyCombination combination) { record(combination); };
    m_editor->onCleared = [this] { clearCombination(); };
    m_editor->onCancelled = [this] {
        showCombination();
        m_editor->clearFocus();
    };
    m_editor->onFocusChanged = [this](bool focused) { setRecording(focused); };
    // The clear button of the field.
    connect(m_editor, &QKeySequenceEdit::keySequenceChanged, this,
            [this](const QKeySequence &sequence) {
                if (!m_updating && sequence.isEmpty())
                    clearCombination();
            });
    connect(&m_registry, &ShortcutRegistry::combinationChanged, this, [this](const QString &n) {
        if (n == m_name)
            showCombination();
    });
    connect(&m_registry, &ShortcutRegistry::problemChanged, this, [this](const QString &n) {
        if (n == m_name)
            showMessage();
    });
    showCombination();
    showMessage();
}

// Ends a recording that is still running, or the registry would stay in its recording state after
// the row is gone.
ShortcutRecorder::~ShortcutRecorder()
{
    setRecording(false);
}

QString ShortcutRecorder::title() const
{
    return m_title->text();
}

QKeySequenceEdit *ShortcutRecorder::editor() const
{
    return m_editor;
}

QString ShortcutRecorder::message() const
{
    return m_message->text();
}

// Checks run from the key itself to its conflicts, and the first that fails gives the note. Shift
// does not count as a command modifier, so Shift+A is refused while Ctrl+A and a bare F5 pass this
// step. `name` goes to the lookup so that a shortcut does not clash with itself.
QString ShortcutRecorder::refusal(const ShortcutRegistry &registry, const QString &name,
                                  QKeyCombination combination)
{
    if (!KeyCombinationText::format(combination))
        return tr("This key cannot be used for a global shortcut.");
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    const bool hasCommandModifier =
        modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // A bare key would be taken from every app.
    if (!hasCommandModifier && !KeyCombinationText::isFunctionKey(combination.key()))
        return tr("Add Ctrl, Alt or Super to this key.");
    if (const std::optional<QString> other = registry.nameUsing(combination, name))
        return tr("Already used by “%1”.").arg(registry.description(*other));
    return {};
}

// A refused combination leaves the stored one in place: the field returns to it and the note says
// why. Dropping the focus comes last and ends the recording through setRecording.
void ShortcutRecorder::record(QKeyCombination combination)
{
    m_refusal = refusal(m_registry, m_name, combination);
    if (m_refusal.isEmpty())
        m_registry.setCombination(m_name, combination);
    showCombination();
    showMessage();
    m_editor->clearFocus();
}

void ShortcutRecorder::clearCombination()
{
    m_refusal.clear();
    m_registry.setCombination(m_name, std::nullopt);
    showCombination();
    showMessage();
    m_editor->clearFocus();
}

void ShortcutRecorder::showCombination()
{
    const std::optional<QKeyCombination> combination = m_registry.combination(m_name);
    // setKeySequence emits keySequenceChanged. Without this flag, showing a shortcut that has no
    // combination would look like a press of the clear button and call clearCombination.
    m_updating = true;
    m_editor->setKeySequence(combination ? QKeySequence(*combination) : QKeySequence());
    m_updating = false;
}

// A refusal of the latest input hides the registry's problem until a later recording or clearing
// resets it.
void ShortcutRecorder::showMessage()
{
    QString text = m_refusal;
    if (text.isEmpty()) {
        if (const std::optional<QString> problem = m_registry.problem(m_name)) {
            // Makes a sentence of the reason: "another program holds this combination" becomes
            // "Another program holds this combination."
            text = problem->left(1).toUpper() + problem->mid(1) + u'.';
        }
    }
    m_message->setText(text);
    m_message->setVisible(!text.isEmpty());
}

// Acts on changes only, so beginRecording and endRecording stay paired even when the destructor
// calls this with no recording running.
void ShortcutRecorder::setRecording(bool recording)
{
    if (recording == m_recording)
        return;
    m_recording = recording;
    if (recording)
        m_registry.beginRecording();
    else
        m_registry.endRecording();
}

} // namespace quenrow
