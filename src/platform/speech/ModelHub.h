#pragma once

#include "platform/speech/ModelManifest.h"

#include <QString>
#include <QUrl>

namespace quenrow {

class UserDefaults;

// The model hub the installers download from: a setting of its own in the user
// defaults (not one of the synced preferences), "https://huggingface.co" by default.
class ModelHub
{
public:
    static const QString baseURLKey;
    static const QString defaultBaseURL;

    // The setting when it is an absolute http(s) address, else the default.
    static QUrl baseURL(const UserDefaults &defaults);
    static QString hostName(const UserDefaults &defaults);
    // {base}/{repository}/resolve/{revision}/{file}
    static QUrl fileURL(const QUrl &base, const ModelFile &file);
    // Redirects are followed to the hub's file store, never from https down to http.
    static bool allowsRedirect(const QUrl &from, const QUrl &to);

    ModelHub() = delete;
};

} // namespace quenrow
