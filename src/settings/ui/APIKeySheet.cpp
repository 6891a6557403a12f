/*
 * Runs a dialog that collects an API key and leaves saving and cancelling to two callbacks. Typing
 * drives updateSaveEnabled(), which decides whether Save can be pressed. A press calls the save
 * callback and leaves the dialog open, so its owner can close it or report a problem through
 * setErrorMessage(). When the dialog finishes, forget() empties the field and the error before the
 * next opening.
 */
#include "settings/ui/APIKeySheet.h"

#include "settings/AssistantPaneTexts.h"
#include "settings/PaneValues.h"
#include "settings/ui/PaneWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace quenrow {

APIKeySheet::APIKeySheet(std::function<void()> onSave, std::function<void()> onCancel,
                         QWidget *parent)
    : QDialog(parent)
    , m_onSave(std::move(onSave))
    , m_onCancel(std::move(onCancel))
{
    setObjectName(QStringLiteral("apiKeySheet"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(420);

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(14);

    m_title = PaneWidgets::text(QString(), 15, QFont::DemiBold, this);
    m_title->setObjectName(QStringLiteral("title"));
    stack->addWidget(m_title);

    m_caption = PaneWidgets::markdownCaption(QString(), 11, this);
    m_caption->setObjectName(QStringLiteral("caption"));
    stack->addWidget(m_caption);

    m_input = new QLineEdit(this);
    m_input->setObjectName(QStringLiteral("key"));
    m_input->setEchoMode(QLineEdit::Password);
    // No completion, spell check or input method sees the key.
    m_input->setAttribute(Qt::WA_InputMethodEnabled, false);
    stack->addWidget(m_input);

    m_errorLabel = PaneWidgets::text(QString(), 11, QFont::Normal, this);
    m_errorLabel->setObjectName(QStringLiteral("error"));
    m_errorLabel->setWordWrap(true);
    PaneWidgets::setColour(m_errorLabel, PaneWidgets::red());
    m_errorLabel->hide();
    stack->addWidget(m_errorLabel);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(AssistantPaneTexts::sheetCancel, this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    // An auto-default button becomes the default while it has focus, so Return would then press
    // Cancel.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &APIKeySheet::reject);
    buttons->addWidget(m_cancel);
    m_save = new QPushButton(AssistantPaneTexts::sheetSave, this);
    m_save->setObjectName(QStringLiteral("save"));
    m_save->setAutoDefault(false);
    // QDialog presses the default button on Return, and only while it is enabled.
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, [this] {
        if (m_save->isEnabled() && m_onSave)
            m_onSave();
    });
    buttons->addWidget(m_save);
    stack->addLayout(buttons);

    connect(m_input, &QLineEdit::textChanged, this, &APIKeySheet::updateSaveEnabled);
    connect(this, &QDialog::finished, this, &APIKeySheet::forget);
    // Fills the texts for the initial provider, so they are not blank when the sheet opens without
    // an earlier setProvider() call.
    setProvider(m_provider);
    // The empty field has emitted no textChanged yet, so Save gets its first state here.
    updateSaveEnabled();
}

void APIKeySheet::setProvider(ResponseAssistantProvider provider)
{
    m_provider = provider;
    const QString heading = AssistantPaneTexts::keySection(provider);
    setWindowTitle(heading);
    m_title->setText(heading);
    m_caption->setText(PaneValues::markdownCaption(AssistantPaneTexts::sheetCaption(provider)));
    m_input->setPlaceholderText(AssistantPaneTexts::keyPlaceholder(provider));
}

void APIKeySheet::setErrorMessage(const std::optional<QString> &message)
{
    m_error = message;
    // Visibility follows whether a message is present, not its length: an empty string still shows
    // the label.
    m_errorLabel->setText(message.value_or(QString()));
    m_errorLabel->setVisible(message.has_value());
}

void APIKeySheet::reject()
{
    // The callback must not call reject() on this sheet, because this override would run the
    // callback again without end.
    if (m_onCancel)
        m_onCancel();
    // The owner's cancel closes the sheet; without one, it closes here.
    if (isVisible())
        QDialog::reject();
}

void APIKeySheet::updateSaveEnabled()
{
    // Only the test trims: a field of three spaces keeps Save disabled, while the text itself
    // stays as typed.
    m_save->setEnabled(!m_input->text().trimmed().isEmpty());
}

void APIKeySheet::forget()
{
    // Clearing a filled field emits textChanged, which disables Save again.
    m_input->clear();
    setErrorMessage(std::nullopt);
}

} // namespace quenrow
