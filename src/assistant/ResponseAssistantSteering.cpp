#include "assistant/ResponseAssistantSteering.h"

namespace quenrow {

ResponseAssistantSteering::ResponseAssistantSteering(SteeringPresetStore *presetStore,
                                                     QObject *parent)
    : QObject(parent)
    , m_presetStore(presetStore)
{ }

void ResponseAssistantSteering::setOpen(bool open)
{
    if (m_isOpen == open)
        return;
    m_isOpen = open;
    Q_EMIT isOpenChanged();
}

void ResponseAssistantSteering::editDraft(const QString &text)
{
    if (m_draft == text)
        return;
    m_draft = text;
    Q_EMIT draftChanged();
}

void ResponseAssistantSteering::openPresets()
{
    if (m_isPresetListOpen)
        return;
    m_isPresetListOpen = true;
    Q_EMIT isPresetListOpenChanged();
}

bool ResponseAssistantSteering::dismissPresets()
{
    if (!m_isPresetListOpen)
        return false;
    m_isPresetListOpen = false;
    Q_EMIT isPresetListOpenChanged();
    return true;
}

void ResponseAssistantSteering::beginMeeting(const QUuid &meetingID)
{
    m_meetingID = meetingID;
}

} // namespace quenrow
