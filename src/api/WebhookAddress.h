#pragma once

#include <QString>
#include <QUrl>

namespace quenrow {

// A webhook address kept as it was given. QUrl lower-cases the scheme, so the
// registry stores and the pane shows this text; QUrl is only for sending.
class WebhookAddress
{
public:
    WebhookAddress() = default;
    // An address that arrived parsed (the API's registration) keeps QUrl's text form.
    WebhookAddress(const QUrl &url)
        : m_text(url.toString())
    { }

    static WebhookAddress fromText(const QString &text)
    {
        WebhookAddress address;
        address.m_text = text;
        return address;
    }

    const QString &text() const { return m_text; }
    QUrl url() const { return QUrl(m_text, QUrl::StrictMode); }

    friend bool operator==(const WebhookAddress &, const WebhookAddress &) = default;

private:
    QString m_text;
};

} // namespace quenrow
