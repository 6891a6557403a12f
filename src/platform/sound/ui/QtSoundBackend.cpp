#include "platform/sound/ui/QtSoundBackend.h"

#include "base/Logging.h"
#include "platform/modules/LoadableModule.h"

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcSoundBackend, "Sound")

void QtSoundBackend::chooseMediaBackend()
{
    // Qt 6.4's GStreamer media backend blocks the main thread when GStreamer's
    // base plugins are missing; the FFmpeg one decodes every supported format
    // with libraries Qt Multimedia already depends on.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

QtSoundBackend::QtSoundBackend()
{
    chooseMediaBackend();
    const auto entry = LoadableModule::symbol("quenrow_sound", "quenrowCreateSoundBackend");
    if (entry)
        m_module.reset(reinterpret_cast<QuenrowCreateSoundBackend *>(*entry)());
    else
        qCWarning(lcSoundBackend).noquote() << "Sounds are off:" << entry.error();
}

QtSoundBackend::~QtSoundBackend() = default;

std::unique_ptr<SoundBackend::Sound> QtSoundBackend::load(const QUrl &source)
{
    return m_module ? m_module->load(source) : nullptr;
}

} // namespace quenrow
