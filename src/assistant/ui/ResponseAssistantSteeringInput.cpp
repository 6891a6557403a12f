/*
 * Keeps a line edit and the steering model's draft equal in both directions. Each side is copied
 * to the other only when they differ, which ends the exchange of change signals once both hold the
 * same text.
 */
#include "assistant/ui/ResponseAssistantSteeringInput.h"

#include "assistant/ResponseAssistantSteering.h"
#include "assistant/ui/ResponseAssistantSteeringTextField.h"

#include <QVBoxLayout>

namespace quenrow {

ResponseAssistantSteeringInput::ResponseAssistantSteeringInput(ResponseAssistantSteering &steering,
                                                               QWidget *parent)
    : QWidget(parent)
    , m_steering(steering)
    , m_field(new ResponseAssistantSteeringTextField(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_field);
    // Focus given to this wrapper goes on to the field.
    setFocusProxy(m_field);
    // Filled before the connection below, so the first text is not sent back as an edit.
    m_field->setText(steering.draft());
    // textChanged also reports setText: the model's own draft comes back equal.
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (text != m_steering.draft())
            m_steering.editDraft(text);
    });
    connect(&steering, &ResponseAssistantSteering::draftChanged, this,
            &ResponseAssistantSteeringInput::syncFromDraft);
}

void ResponseAssistantSteeringInput::syncFromDraft()
{
    if (m_field->text() != m_steering.draft())
        m_field->setText(m_steering.draft());
}

} // namespace quenrow
