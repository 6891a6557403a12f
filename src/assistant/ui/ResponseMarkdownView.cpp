/*
 * Shows an answer and an optional second text as columns of rows in one scroll area, with a row
 * for each line of text. setContent brings the text in: it updates the rows in place, works out
 * the headroom again and, for a new key, arranges the opening scroll position. The headroom is
 * half of what the viewport leaves beyond one line of text; it pads the document above and below,
 * and is also the position a new key opens at. Resizes run the same calculation, and
 * scrollViewResolved announces a changed result. Link clicks are checked against m_links, which
 * has to stay in step with the labels on show.
 */
#include "assistant/ui/ResponseMarkdownView.h"

#include "assistant/InlineMarkdown.h"
#include "assistant/ui/PanelStyle.h"
#include "platform/apps/ApplicationLauncher.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace quenrow {

ResponseMarkdownView::LinkOpener ResponseMarkdownView::defaultOpener()
{
    // The handler's result is dropped, so the click that led here gets no report of how the launch
    // went.
    return [](const QUrl &url) { (void)ApplicationLauncher::openWithDefaultHandler(url); };
}

double ResponseMarkdownView::lineHeight(const QFont &font)
{
    const QFontMetricsF metrics(font);
    // With an ascent of 12, a descent of 3 and a leading of 1, this gives 20.
    return metrics.ascent() + metrics.descent() + metrics.leading() + 4;
}

// An empty opener is replaced by the default one, so openLink can call m_opener without a check.
// The document starts without a parent and belongs to the scroll area from setWidget on.
ResponseMarkdownView::ResponseMarkdownView(LinkOpener opener, QWidget *parent)
    : QWidget(parent)
    , m_opener(opener ? std::move(opener) : defaultOpener())
    , m_scroll(new QScrollArea(this))
    , m_document(new QWidget)
    , m_codeFamily(QFontDatabase::systemFont(QFontDatabase::FixedFont).family())
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_document->setAutoFillBackground(false);

    m_documentLayout = new QVBoxLayout(m_document);
    m_documentLayout->setSpacing(ColumnSpacing);
    for (Column *column : {&m_answer, &m_doubleClick}) {
        column->widget = new QWidget(m_document);
        column->layout = new QVBoxLayout(column->widget);
        column->layout->setContentsMargins(0, 0, 0, 0);
        column->layout->setSpacing(LineSpacing);
    }
    m_doubleClickDivider =
        PanelStyle::divider(palette().color(QPalette::PlaceholderText), m_document);
    m_doubleClickHeading =
        PanelStyle::plainLabel(PanelStyle::systemFont(11, QFont::DemiBold), m_document);
    m_doubleClickHeading->setText(QStringLiteral("Double Click"));
    m_doubleClickHeading->setAccessibleName(QStringLiteral("Double Click"));
    m_documentLayout->addWidget(m_answer.widget);
    m_documentLayout->addWidget(m_doubleClickDivider);
    m_documentLayout->addWidget(m_doubleClickHeading);
    m_documentLayout->addWidget(m_doubleClick.widget);
    // The stretch takes up spare height, so a short answer stays at the top of its space instead
    // of spreading out.
    m_documentLayout->addStretch(1);
    for (QWidget *part : {m_doubleClickDivider, static_cast<QWidget *>(m_doubleClickHeading),
                          m_doubleClick.widget}) {
        part->hide();
    }
    m_scroll->setWidget(m_document);
    m_scroll->viewport()->installEventFilter(this);
    // The scroll range grows only when the document has been laid out, so a pending opening
    // position is tried again at each change of range.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            &ResponseMarkdownView::openAtFirstLine);
    // This comes last because it colours the heading and walks both columns, which must exist by
    // then.
    setColours(palette().color(QPalette::WindowText), palette().color(QPalette::PlaceholderText));
}

void ResponseMarkdownView::setColours(const QColor &primary, const QColor &secondary)
{
    const auto colours = std::make_tuple(primary, secondary, palette().color(QPalette::Highlight));
    // The highlight colour is part of the comparison, so a changed accent gets through even when
    // both arguments are the same as before.
    if (m_applied == colours)
        return;
    m_applied = colours;
    PanelStyle::setTextColour(m_document, primary);
    // Links take the accent, as the panel's other active elements do.
    QPalette links = m_document->palette();
    links.setColor(QPalette::Link, palette().color(QPalette::Highlight));
    m_document->setPalette(links);
    // Kept for makeRow, which gives it to the markers of bullets created later; the loop below
    // recolours those already there.
    m_secondary = secondary;
    PanelStyle::setTextColour(m_doubleClickHeading, secondary);
    for (Column *column : {&m_answer, &m_doubleClick}) {
        for (const Row &row : std::as_const(column->rows)) {
            // Only bullet rows have a child of this name; text and gap rows yield null and are
            // passed over.
            if (auto *marker = row.widget->findChild<QLabel *>(QStringLiteral("marker")))
                PanelStyle::setTextColour(marker, secondary);
        }
    }
}

void ResponseMarkdownView::setContent(const QString &answer,
                                      const std::optional<QString> &doubleClick, int fontSize,
                                      const QUuid &key)
{
    if (fontSize != m_fontSize) {
        m_fontSize = fontSize;
        // Every row takes the document's font; code spans change only the family.
        m_document->setFont(PanelStyle::systemFont(fontSize));
        m_doubleClickHeading->setFont(PanelStyle::systemFont(11, QFont::DemiBold));
    }
    updateColumn(m_answer, answer);
    // Having a value is what counts, not having text: an empty string still shows the divider and
    // heading.
    const bool shows = doubleClick.has_value();
    updateColumn(m_doubleClick, doubleClick.value_or(QString()));
    for (QWidget *part : {m_doubleClickDivider, static_cast<QWidget *>(m_doubleClickHeading),
                          m_doubleClick.widget}) {
        part->setVisible(shows);
    }
    // The key is stored before updateHeadroom, which sends it with the signal, and the headroom
    // must be fresh before openAtFirstLine uses it as its target.
    const bool opened = key != m_key;
    m_key = key;
    updateHeadroom();
    if (opened) {
        // A new generation opens with its first line at the top edge, once the
        // document is tall enough to scroll there.
        m_openAtFirstLine = true;
        openAtFirstLine();
    }
}

void ResponseMarkdownView::openAtFirstLine()
{
    QScrollBar *bar = m_scroll->verticalScrollBar();
    const int target = int(std::lround(m_headroom));
    // While the range is too short the request stays pending. Once met it is cleared, so text that
    // arrives later under the same key does not move the reader's position.
    if (!m_openAtFirstLine || bar->maximum() < target)
        return;
    m_openAtFirstLine = false;
    bar->setValue(target);
}

// Compares old and new lines by position, so unchanged rows keep their widgets. Going from text A,
// text B, gap to text A, bullet C leaves the first row alone, replaces the second and drops the
// third.
void ResponseMarkdownView::updateColumn(Column &column, const QString &text)
{
    const QList<AnswerLine> lines = AnswerText::lines(text);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const AnswerLine &line = lines[i];
        if (i < column.rows.size()) {
            Row &row = column.rows[i];
            if (row.line == line)
                continue;
            if (row.line.kind == line.kind) {
                // Gap rows have no label, so there is nothing to rewrite.
                if (row.text)
                    setLineText(row.text, line.body);
                row.line = line;
                continue;
            }
            Row replacement = makeRow(line, column.widget);
            // replaceWidget hands back the old layout item, which the caller must delete; the old
            // widget is separate and goes through discard.
            delete column.layout->replaceWidget(row.widget, replacement.widget);
            discard(row);
            row = replacement;
            continue;
        }
        Row row = makeRow(line, column.widget);
        column.layout->addWidget(row.widget);
        column.rows.append(row);
    }
    while (column.rows.size() > lines.size()) {
        const Row row = column.rows.takeLast();
        column.layout->removeWidget(row.widget);
        discard(row);
    }
}

void ResponseMarkdownView::discard(const Row &row)
{
    // The map is keyed by the label's pointer, so the entry must go before the label does. A gap's
    // null pointer has no entry.
    m_links.remove(row.text);
    // Destroyed once the event is over: a new answer's first text drops the
    // rows of the one before, and should show before they are torn down.
    row.widget->hide();
    row.widget->deleteLater();
}

// Builds the row's widget under the given parent but leaves placing it in the layout to
// updateColumn. Row.text stays null for a gap, is the row's widget itself for plain text, and is a
// child beside the marker for a bullet.
ResponseMarkdownView::Row ResponseMarkdownView::makeRow(const AnswerLine &line, QWidget *parent)
{
    Row row {line, nullptr, nullptr};
    if (line.kind == AnswerLine::Kind::gap) {
        row.widget = new QWidget(parent);
        row.widget->setObjectName(QStringLiteral("gap"));
        row.widget->setFixedHeight(GapHeight);
        return row;
    }
    auto *label = new QLabel;
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // QLabel then emits linkActivated instead of opening the link itself, which puts openLink in
    // charge of every click.
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    label->setObjectName(QStringLiteral("line"));
    connect(label, &QLabel::linkActivated, this,
            [this, label](const QString &href) { openLink(label, href); });
    row.text = label;
    setLineText(label, line.body);
    if (line.kind == AnswerLine::Kind::text) {
        label->setParent(parent);
        row.widget = label;
        return row;
    }
    row.widget = new QWidget(parent);
    row.widget->setObjectName(QStringLiteral("bullet"));
    auto *layout = new QHBoxLayout(row.widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(BulletSpacing);
    auto *marker = new QLabel(QStringLiteral("•"), row.widget);
    marker->setTextFormat(Qt::PlainText);
    marker->setObjectName(QStringLiteral("marker"));
    PanelStyle::setTextColour(marker, m_secondary);
    layout->addWidget(marker, 0, Qt::AlignTop);
    label->setParent(row.widget);
    layout->addWidget(label, 1);
    return row;
}

void ResponseMarkdownView::setLineText(QLabel *label, const QString &body)
{
    const QList<InlineRun> runs = InlineMarkdown::parse(body);
    QList<QUrl> links;
    for (const InlineRun &run : runs) {
        if (!run.link.isEmpty() && !links.contains(run.link))
            links.append(run.link);
    }
    // Runs again whenever a label's text changes, so targets from its previous text do not linger.
    if (links.isEmpty())
        m_links.remove(label);
    else
        m_links.insert(label, links);
    label->setText(InlineMarkdown::toHtml(runs, m_codeFamily, WrappedLineSpacing));
}

void ResponseMarkdownView::openLink(QLabel *label, const QString &href)
{
    // Only a target this line's own Markdown produced, and only a safe one.
    for (const QUrl &url : m_links.value(label)) {
        // The match is on the percent-encoded form, in which é reads %C3%A9, so the Latin-1
        // conversion loses nothing. An href that matches no stored target does nothing.
        if (QString::fromLatin1(url.toEncoded()) == href && InlineMarkdown::isOpenableLink(url)) {
            m_opener(url);
            return;
        }
    }
}

QList<QWidget *> ResponseMarkdownView::answerRows() const
{
    QList<QWidget *> rows;
    for (const Row &row : m_answer.rows)
        rows.append(row.widget);
    return rows;
}

QList<QWidget *> ResponseMarkdownView::doubleClickRows() const
{
    QList<QWidget *> rows;
    // Rows may exist while the section is hidden, so they are reported only when it shows.
    if (!showsDoubleClick())
        return rows;
    for (const Row &row : m_doubleClick.rows)
        rows.append(row.widget);
    return rows;
}

bool ResponseMarkdownView::showsDoubleClick() const
{
    // isHidden reflects the explicit hide or show, so the answer is right even while the view
    // itself is not on screen.
    return !m_doubleClickHeading->isHidden();
}

void ResponseMarkdownView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateHeadroom();
}

bool ResponseMarkdownView::eventFilter(QObject *watched, QEvent *event)
{
    // The viewport can change size apart from the view, so its own resizes are watched too. The
    // event is passed on, since the scroll area needs it as well.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        updateHeadroom();
    return QWidget::eventFilter(watched, event);
}

void ResponseMarkdownView::updateHeadroom()
{
    const double line = lineHeight(m_document->font());
    const double viewport = m_scroll->viewport()->height();
    const double headroom = (viewport - line) * 0.5;
    // A viewport shorter than a line would give a negative value: 10 high with a line of 20 gives
    // -5, which becomes 0.
    m_headroom = std::isfinite(headroom) && headroom > 0 ? headroom : 0;
    const int band = int(std::lround(m_headroom));
    // For a viewport of 400 and a line of 20 the band is 190, so at scroll position 0 the first
    // line fills 190 to 210, the middle. The minimum height becomes 590, which leaves a range of
    // 190, just enough to bring that line to the top edge. openAtFirstLine rounds the same way, so
    // its target matches the band.
    m_documentLayout->setContentsMargins(0, band, 0, band);
    // At least one headroom taller than the viewport, so that it always scrolls by it.
    m_document->setMinimumHeight(int(viewport) + band);
    const auto report = std::make_tuple(m_scroll, m_key, m_headroom);
    if (m_reported == report)
        return;
    // Stored before the signal goes out, so a slot that leads back here with nothing changed does
    // not set it off again.
    m_reported = report;
    Q_EMIT scrollViewResolved(m_scroll, m_key, m_headroom);
}

} // namespace quenrow
