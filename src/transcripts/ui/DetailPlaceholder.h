#pragma once

#include <QFont>
#include <QWidget>

class QLabel;

namespace quenrow {

// A symbol over one line of secondary text, centred in the space it is given: the
// detail without a meeting, and a transcript without speech.
class DetailPlaceholder : public QWidget
{
    Q_OBJECT

public:
    struct Look
    {
        QString symbol;
        int symbolSize = 0;
        QString text;
        int textSize = 0;
        QFont::Weight weight = QFont::Normal;
        int spacing = 0;
    };

    explicit DetailPlaceholder(const Look &look, QWidget *parent = nullptr);

    QString text() const;
    QString symbol() const { return m_symbol; }

    // "Select a recording" under "waveform".
    static Look emptyDetail();
    // "No speech detected in this recording." under "waveform.slash".
    static Look noSpeech();

private:
    QString m_symbol;
    QLabel *m_text = nullptr;
};

} // namespace quenrow
