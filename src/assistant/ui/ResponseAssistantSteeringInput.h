#pragma once

#include <QWidget>

namespace quenrow {

class ResponseAssistantSteering;
class ResponseAssistantSteeringTextField;

// The steering field bound to the composer's draft: every edit goes to
// editDraft, and a draft changed elsewhere (a loaded preset, a submission)
// replaces the text only when it differs, so caret and selection stay.
class ResponseAssistantSteeringInput : public QWidget
{
    Q_OBJECT

public:
    explicit ResponseAssistantSteeringInput(ResponseAssistantSteering &steering,
                                            QWidget *parent = nullptr);

    ResponseAssistantSteeringTextField *field() const { return m_field; }

private:
    void syncFromDraft();

    ResponseAssistantSteering &m_steering;
    ResponseAssistantSteeringTextField *m_field;
};

} // namespace quenrow
