#pragma once

#include "preferences/ResponseAssistantProvider.h"

#include <QDialog>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quenrow {

// The window-modal sheet in which the user pastes a provider's API key. The key
// lives only in its masked field while the sheet is open: every way the sheet
// closes empties the field and the error. Saving and cancelling are the owner's;
// the sheet only asks for them. Nothing here is logged.
class APIKeySheet : public QDialog
{
    Q_OBJECT

public:
    APIKeySheet(std::function<void()> onSave, std::function<void()> onCancel,
                QWidget *parent = nullptr);

    // Fixed while the sheet is open: Save stores under this provider.
    ResponseAssistantProvider provider() const { return m_provider; }
    void setProvider(ResponseAssistantProvider provider);

    QLineEdit *input() const { return m_input; }
    QLabel *title() const { return m_title; }
    QLabel *caption() const { return m_caption; }
    QLabel *errorLabel() const { return m_errorLabel; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }

    std::optional<QString> errorMessage() const { return m_error; }
    // Shown in red under the field; none hides it.
    void setErrorMessage(const std::optional<QString> &message);

    // Runs the owner's cancel, as Escape and the window's close button do.
    void reject() override;

private:
    void updateSaveEnabled();
    void forget();

    const std::function<void()> m_onSave;
    const std::function<void()> m_onCancel;
    ResponseAssistantProvider m_provider = ResponseAssistantProvider::anthropic;
    std::optional<QString> m_error;

    QLabel *m_title = nullptr;
    QLabel *m_caption = nullptr;
    QLineEdit *m_input = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_save = nullptr;
};

} // namespace quenrow
