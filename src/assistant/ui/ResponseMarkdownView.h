#pragma once

#include "assistant/AnswerText.h"

#include <QHash>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quenrow {

// The answer and its secondary answer, a row per line (bullets, gaps and inline
// Markdown), selectable, in a scroll area with a band of headroom above and
// below so that the first and the last line can be scrolled to the middle.
// Rows are kept by index: while an answer streams in, only the lines that
// changed are set again.
class ResponseMarkdownView : public QWidget
{
    Q_OBJECT

public:
    // Opens a link the user activated; it only ever receives http, https and
    // mailto targets that the answer spelled out.
    using LinkOpener = std::function<void(const QUrl &)>;

    static constexpr int ColumnSpacing = 12;
    static constexpr int LineSpacing = 6;
    static constexpr int GapHeight = 4;
    static constexpr int BulletSpacing = 8;
    static constexpr int WrappedLineSpacing = 4;

    // The desktop's handler for the link (a browser, a mail client).
    static LinkOpener defaultOpener();
    // Ascent + descent + leading + 4 of the font.
    static double lineHeight(const QFont &font);

    explicit ResponseMarkdownView(LinkOpener opener = {}, QWidget *parent = nullptr);

    void setColours(const QColor &primary, const QColor &secondary);
    // `key` names the generation shown; a new key opens at the first line.
    void setContent(const QString &answer, const std::optional<QString> &doubleClick, int fontSize,
                    const QUuid &key);

    QScrollArea *scrollArea() const { return m_scroll; }
    double headroom() const { return m_headroom; }
    // The generation shown.
    QUuid key() const { return m_key; }
    QList<QWidget *> answerRows() const;
    // Empty when there is no secondary answer.
    QList<QWidget *> doubleClickRows() const;
    // The divider and the "Double Click" heading exist.
    bool showsDoubleClick() const;

Q_SIGNALS:
    // After each layout that changed the scroll area, the generation or the
    // headroom: what keyboard scrolling works on.
    void scrollViewResolved(QScrollArea *scrollArea, const QUuid &key, double headroom);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Row
    {
        AnswerLine line;
        QWidget *widget = nullptr;
        QLabel *text = nullptr; // none for a gap
    };

    struct Column
    {
        QWidget *widget = nullptr;
        QVBoxLayout *layout = nullptr;
        QList<Row> rows;
    };

    void updateColumn(Column &column, const QString &text);
    Row makeRow(const AnswerLine &line, QWidget *parent);
    void discard(const Row &row);
    void setLineText(QLabel *label, const QString &body);
    void openLink(QLabel *label, const QString &href);
    void updateHeadroom();
    void openAtFirstLine();

    LinkOpener m_opener;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_document = nullptr;
    QVBoxLayout *m_documentLayout = nullptr;
    Column m_answer;
    QWidget *m_doubleClickDivider = nullptr;
    QLabel *m_doubleClickHeading = nullptr;
    Column m_doubleClick;
    QColor m_secondary;
    // The colours last applied: setting a palette walks every row, and the panel
    // sets them on each change while an answer streams.
    std::optional<std::tuple<QColor, QColor, QColor>> m_applied;
    int m_fontSize = 0;
    QString m_codeFamily;
    QHash<QLabel *, QList<QUrl>> m_links;
    double m_headroom = 0;
    QUuid m_key;
    bool m_openAtFirstLine = false;
    std::optional<std::tuple<QScrollArea *, QUuid, double>> m_reported;
};

} // namespace quenrow
