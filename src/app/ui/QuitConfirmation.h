#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QMessageBox;

namespace quenrow {

// Asks before "Quit Quenrow" cuts a recording or a transcript short. The
// question opens and returns at once, so the app goes on running (and recording)
// while it waits; only "Quit" goes on to quit.
class QuitConfirmation : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~QuitConfirmation() override;

    // Shows `question` with "Quit" and "Cancel" (the default, and Escape), or
    // brings the one already shown to the front with the new text; `quit` runs
    // once, when the user chooses "Quit".
    void ask(const QString &question, std::function<void()> quit);

    // The question shown, if any.
    QMessageBox *box() const;

private:
    QPointer<QMessageBox> m_box;
    std::function<void()> m_quit;
};

} // namespace quenrow
