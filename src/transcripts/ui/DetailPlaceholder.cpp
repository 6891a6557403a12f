/*
 * Lays out a symbol and a text from a Look, and supplies the Looks for an empty detail and for a
 * transcript without speech. The widgets are built once in the constructor, and text() reads the
 * label back.
 */
#include "transcripts/ui/DetailPlaceholder.h"

#include "transcripts/TranscriptText.h"
#include "transcripts/ui/ViewerStyle.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quenrow {

DetailPlaceholder::DetailPlaceholder(const Look &look, QWidget *parent)
    : QWidget(parent)
    , m_symbol(look.symbol)
{
    const QColor secondary = ViewerStyle::secondary(this);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(look.spacing);
    // This stretch and the equal one after the text share the spare height, which keeps the pair
    // centred vertically.
    layout->addStretch(1);
    layout->addWidget(ViewerStyle::symbol(look.symbol, look.symbolSize, secondary, this), 0,
                      Qt::AlignHCenter);
    m_text = ViewerStyle::label(look.text, look.textSize, look.weight, this);
    m_text->setAlignment(Qt::AlignHCenter);
    m_text->setWordWrap(true);
    ViewerStyle::setTextColour(m_text, secondary);
    layout->addWidget(m_text, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

QString DetailPlaceholder::text() const
{
    return m_text->text();
}

DetailPlaceholder::Look DetailPlaceholder::emptyDetail()
{
    // The values follow the order of Look's fields, so reordering the struct means changing this
    // list and the one in noSpeech().
    return {
        QStringLiteral("waveform"), 42, QStringLiteral("Select a recording"), 14, QFont::Medium, 8};
}

DetailPlaceholder::Look DetailPlaceholder::noSpeech()
{
    return {
        QStringLiteral("waveform.slash"), 32, TranscriptText::noSpeechText, 13, QFont::Normal, 6};
}

} // namespace quenrow
