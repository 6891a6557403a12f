/*
 * Shows the answer panel's header, diagnostics, body and composer from one view model. The
 * connected signals of the state box, the steering model and the preferences lead to
 * rebuildWith(), which builds a new m_model, fixes the view's size and has applyHeader(),
 * applyBody() and applyComposer() copy the model into long-lived widgets. Input goes the other
 * way: clicks and edits call the box, the steering model or the actions, and the widgets follow at
 * the next rebuild. The border animation runs beside this and only asks for repaints.
 */
#include "assistant/ui/ResponseAssistantView.h"

#include "assistant/InlineMarkdown.h"
#include "assistant/ResponseAssistantSteering.h"
#include "assistant/StateBox.h"
#include "assistant/ui/AnswerScrollSurface.h"
#include "assistant/ui/DiagnosticPane.h"
#include "assistant/ui/PanelChip.h"
#include "assistant/ui/PanelStyle.h"
#include "assistant/ui/ResponseAssistantSteeringTextField.h"
#include "assistant/ui/SteeringPresetList.h"
#include "platform/symbols/ui/SystemSymbol.h"
#include "preferences/UserPreferences.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace quenrow {

namespace {

constexpr int HeaderSpacing = 6;
constexpr int ButtonSize = 20;
constexpr int ComposerButtonSize = 22;
// Diagnostics taller than this scroll inside their area, so the body keeps room for the answer.
constexpr int MaximumDiagnosticHeight = 120;
constexpr int SparklesSize = 16;

// The values serve as indexes into the stacked widget, so buildBody() has to insert the pages in
// this order.
enum BodyPage { idlePage, preparingPage, answerPage, errorPage };

QToolButton *iconButton(QSize size, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    // A click must not take the keyboard focus from the steering field.
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(size);
    // A first size until setSymbol() gives the symbol's own: a 20 by 22 button gets 14 pixels.
    button->setIconSize(QSize(std::min(size.width(), size.height()) - 6,
                              std::min(size.width(), size.height()) - 6));
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: none; }"));
    return button;
}

void setSymbol(QToolButton *button, const QString &name, int size, const QColor &colour)
{
    // Rendering an SVG on every streamed delta would cost more than the text.
    const QString key = name + u'/' + colour.name(QColor::HexArgb);
    // The key holds the name and the colour but not the size, so a button has to be given the same
    // size at each call. A button with no symbol yet yields an empty string and is drawn.
    if (button->property("symbol").toString() == key)
        return;
    button->setProperty("symbol", key);
    button->setIcon(PanelStyle::symbol(name, size, colour));
    button->setIconSize(QSize(size, size));
}

} // namespace

// Calls back when resized, so that the header can choose its form.
class ResponseAssistantView::Header : public QWidget
{
public:
    using QWidget::QWidget;
    // Empty until the owner sets it, so resizeEvent() checks it before calling.
    std::function<void()> resized;

protected:
    void resizeEvent(QResizeEvent *) override
    {
        if (resized)
            resized();
    }
};

// A small indeterminate spinner: an arc that turns while shown.
class ResponseAssistantView::Spinner : public QWidget
{
public:
    explicit Spinner(QWidget *parent)
        : QWidget(parent)
        , m_turn(new QVariantAnimation(this))
    {
        setFixedSize(16, 16);
        m_turn->setStartValue(0.0);
        m_turn->setEndValue(360.0);
        m_turn->setDuration(1000);
        // Minus one repeats until stop().
        m_turn->setLoopCount(-1);
        connect(m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

protected:
    // The turning is tied to visibility, so a spinner on a hidden page causes no repaints.
    void showEvent(QShowEvent *) override { m_turn->start(); }
    void hideEvent(QHideEvent *) override { m_turn->stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(
            QPen(palette().color(QPalette::PlaceholderText), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise. The minus sign makes the
        // arc turn clockwise: a quarter turn, 90, gives -1440.
        const int start = int(-m_turn->currentValue().toDouble() * 16);
        // Three quarters of a circle. The inset of 2 keeps the 2-pixel pen inside the widget.
        painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), start, 270 * 16);
    }

private:
    QVariantAnimation *m_turn;
};

ResponseAssistantView::ResponseAssistantView(std::shared_ptr<StateBox> box,
                                             ResponseAssistantSteering &steering,
                                             ResponseAssistantPanel::Actions actions,
                                             Environment environment, QWidget *parent)
    : QWidget(parent)
    , m_box(std::move(box))
    , m_steering(steering)
    , m_actions(std::move(actions))
    , m_environment(std::move(environment))
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    m_answerArea = new QWidget(this);
    // The answer part keeps its height whether or not the composer is shown; the composer adds its
    // own below.
    m_answerArea->setFixedHeight(ResponseAssistantViewModel::ClosedHeight);
    auto *answer = new QVBoxLayout(m_answerArea);
    answer->setContentsMargins(16, 10, 16, 16);
    answer->setSpacing(6);
    buildHeader();
    answer->addWidget(m_header);
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    m_headerDivider = PanelStyle::divider(secondary, m_answerArea);
    answer->addWidget(m_headerDivider);
    // Made without a parent because setWidget() below hands it to the scroll area, which then owns
    // it.
    m_diagnosticPane = new DiagnosticPane;
    m_diagnosticArea = new QScrollArea(m_answerArea);
    m_diagnosticArea->setFrameShape(QFrame::NoFrame);
    m_diagnosticArea->setWidgetResizable(true);
    m_diagnosticArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_diagnosticArea->viewport()->setAutoFillBackground(false);
    m_diagnosticArea->setWidget(m_diagnosticPane);
    m_diagnosticArea->setMaximumHeight(MaximumDiagnosticHeight);
    answer->addWidget(m_diagnosticArea);
    m_diagnosticDivider = PanelStyle::divider(secondary, m_answerArea);
    answer->addWidget(m_diagnosticDivider);
    // The stretch gives the body the height that the header and the diagnostics leave, so opening
    // the diagnostics shortens the answer, not the panel.
    answer->addWidget(buildBody(), 1);
    root->addWidget(m_answerArea);
    root->addWidget(buildComposer());
    root->addStretch(1);

    // A child of the view outside its layout, because it lies over the body; placePresetList()
    // positions it.
    m_presetList = new SteeringPresetList(m_steering, this);
    m_presetList->hide();

    // One layout per change of the box, or per batch of changes.
    connect(m_box.get(), &StateBox::changed, this, &ResponseAssistantView::rebuild);
    // The signals stand in one braced list and so must have the same type; one with other
    // parameters needs its own connect().
    for (auto signal :
         {&ResponseAssistantSteering::isOpenChanged, &ResponseAssistantSteering::draftChanged,
          &ResponseAssistantSteering::statusChanged, &ResponseAssistantSteering::isErrorChanged,
          &ResponseAssistantSteering::isPresetListOpenChanged,
          &ResponseAssistantSteering::highlightedPresetIDChanged,
          &ResponseAssistantSteering::loadedPresetIDChanged,
          &ResponseAssistantSteering::presetFilterChanged,
          &ResponseAssistantSteering::libraryChanged}) {
        connect(&m_steering, signal, this, &ResponseAssistantView::rebuild);
    }
    // The answer's font size shows at once; the other panel preferences at the next rebuild.
    connect(&m_environment.preferences, &UserPreferences::responseAssistantFontSizeChanged, this,
            [this](qint64 size) { rebuildWith(size); });
    // Comes last: the apply methods use the widgets made above without checking for null.
    rebuild();
}

ResponseAssistantView::~ResponseAssistantView() = default;

void ResponseAssistantView::buildHeader()
{
    auto *header = new Header(m_answerArea);
    // A change of width alone can switch between one and two rows, without a rebuild.
    header->resized = [this] { layOutHeader(); };
    m_header = header;
    m_sparkles = new QLabel(m_header);
    m_sparkles->setFixedSize(SparklesSize, SparklesSize);
    // Presses on the icon pass to the widgets beneath, so the panel can be dragged by it.
    m_sparkles->setAttribute(Qt::WA_TransparentForMouseEvents);

    m_latencyChip = new PanelChip(9, QMargins(5, 2, 5, 2), m_header);
    m_latencyChip->setClickable(true);
    // The box holds whether the diagnostics are open; the chip keeps no state, and the pane
    // follows at the next rebuild.
    connect(m_latencyChip, &PanelChip::clicked, this,
            [this] { m_box->setShowDiagnostics(!m_box->showDiagnostics()); });
    m_effortChip = new PanelChip(9, QMargins(5, 2, 5, 2), m_header);
    m_contextChip = new PanelChip(9, QMargins(5, 2, 5, 2), m_header);
    m_generationChip = new PanelChip(9, QMargins(5, 2, 5, 2), m_header);

    m_steeringButton = iconButton(QSize(ButtonSize, ButtonSize), m_header);
    m_steeringButton->setAccessibleName(QStringLiteral("Steer this meeting"));
    connect(m_steeringButton, &QToolButton::clicked, this, [this] {
        // An action may be left unset, in which case the click does nothing; the other action
        // buttons check in the same way.
        if (m_actions.toggleSteering)
            m_actions.toggleSteering();
    });
    m_dismissButton = iconButton(QSize(ButtonSize, ButtonSize), m_header);
    m_dismissButton->setToolTip(QStringLiteral("Dismiss"));
    m_dismissButton->setAccessibleName(QStringLiteral("Dismiss"));
    connect(m_dismissButton, &QToolButton::clicked, this, [this] {
        if (m_actions.dismiss)
            m_actions.dismiss();
    });
}

QWidget *ResponseAssistantView::buildBody()
{
    m_body = new QStackedWidget(m_answerArea);

    m_idleLabel = PanelStyle::plainLabel(PanelStyle::systemFont(14), m_body);
    m_idleLabel->setWordWrap(true);
    m_idleLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_body->insertWidget(idlePage, m_idleLabel);

    m_preparing = new QWidget(m_body);
    auto *preparing = new QHBoxLayout(m_preparing);
    preparing->setContentsMargins(0, 0, 0, 0);
    preparing->setSpacing(10);
    preparing->addWidget(new Spinner(m_preparing));
    m_preparingLabel = PanelStyle::plainLabel(PanelStyle::systemFont(14), m_preparing);
    m_preparingLabel->setWordWrap(true);
    preparing->addWidget(m_preparingLabel, 1);
    // The stack stretches a page to its whole area. The extra column with its stretch keeps the
    // spinner and its text at the top.
    auto *preparingPageWidget = new QWidget(m_body);
    auto *preparingColumn = new QVBoxLayout(preparingPageWidget);
    preparingColumn->setContentsMargins(0, 0, 0, 0);
    preparingColumn->addWidget(m_preparing);
    preparingColumn->addStretch(1);
    m_body->insertWidget(preparingPage, preparingPageWidget);

    m_answer = new ResponseMarkdownView(m_environment.openLink, m_body);
    m_body->insertWidget(answerPage, m_answer);
    // Keyboard scrolling follows the answer's scroll area, from what the answer
    // shows now and after each layout that changes it. Queued, so that the layout
    // has sized the document before a remembered offset is restored.
    auto *surface = new AnswerScrollSurface(m_answer->scrollArea());
    m_box->scrollController().setReduceMotion(m_environment.reduceMotion);
    const auto activate = [this, surface](const QUuid &key, double headroom) {
        // With the view as context, a queued call is dropped if the view is destroyed first. The
        // key and the headroom are captured by value, as the call runs after the signal's
        // arguments are gone.
        QMetaObject::invokeMethod(
            this,
            [this, surface, key, headroom] {
                m_box->scrollController().activate(surface, key, headroom);
            },
            Qt::QueuedConnection);
    };
    connect(
        m_answer, &ResponseMarkdownView::scrollViewResolved, this,
        [activate](QScrollArea *, const QUuid &key, double headroom) { activate(key, headroom); });
    activate(m_answer->key(), m_answer->headroom());

    m_error = new QWidget(m_body);
    auto *error = new QVBoxLayout(m_error);
    error->setContentsMargins(0, 0, 0, 0);
    error->setSpacing(10);
    auto *message = new QHBoxLayout;
    message->setSpacing(10);
    auto *warning = new QLabel(m_error);
    warning->setPixmap(QPixmap::fromImage(SystemSymbol::image(
        QStringLiteral("exclamationmark.triangle.fill"), 16,
        PanelStyle::color(ResponseAssistantViewModel::orange), devicePixelRatioF())));
    warning->setFixedSize(16, 16);
    message->addWidget(warning, 0, Qt::AlignTop);
    m_errorLabel = PanelStyle::plainLabel(PanelStyle::systemFont(13), m_error);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Lets the user copy the error. The label then handles the mouse itself, so the panel is not
    // dragged by this text.
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message->addWidget(m_errorLabel, 1);
    error->addLayout(message);
    m_retryButton = new QPushButton(QStringLiteral("Retry"), m_error);
    m_retryButton->setAutoDefault(false);
    m_retryButton->setFocusPolicy(Qt::NoFocus);
    m_retryButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Prominent: filled with the accent.
    QPalette prominent = m_retryButton->palette();
    // Taken from the button's own palette, so the accent and its text colour come as a matching
    // pair.
    prominent.setColor(QPalette::Button, prominent.color(QPalette::Highlight));
    prominent.setColor(QPalette::ButtonText, prominent.color(QPalette::HighlightedText));
    m_retryButton->setPalette(prominent);
    connect(m_retryButton, &QPushButton::clicked, this, [this] {
        if (m_actions.retry)
            m_actions.retry();
    });
    error->addWidget(m_retryButton, 0, Qt::AlignLeft);
    error->addStretch(1);
    m_body->insertWidget(errorPage, m_error);
    return m_body;
}

QWidget *ResponseAssistantView::buildComposer()
{
    m_composer = new QWidget(this);
    // placePresetList() subtracts the same constant to find the composer's top edge, so the two
    // must stay equal.
    m_composer->setFixedHeight(ComposerHeight);
    auto *column = new QVBoxLayout(m_composer);
    column->setContentsMargins(16, 0, 16, 0);
    column->setSpacing(0);
    column->addWidget(PanelStyle::divider(palette().color(QPalette::PlaceholderText), m_composer));
    auto *inner = new QVBoxLayout;
    inner->setContentsMargins(0, 8, 0, 8);
    inner->setSpacing(4);
    column->addLayout(inner);

    auto *row = new QHBoxLayout;
    row->setSpacing(5);
    m_presetButton = iconButton(QSize(ButtonSize, ComposerButtonSize), m_composer);
    m_presetButton->setToolTip(QStringLiteral("Browse saved presets (↑ or ↓)"));
    m_presetButton->setAccessibleName(QStringLiteral("Browse saved presets"));
    connect(m_presetButton, &QToolButton::clicked, this, [this] {
        // Makes the button a toggle: a true result means the click was used to close the list, and
        // only a false one opens it.
        if (!m_steering.dismissPresets())
            m_steering.openPresets();
    });
    row->addWidget(m_presetButton);

    m_field = new ResponseAssistantSteeringTextField(m_composer);
    m_field->setFixedHeight(ComposerButtonSize);
    m_field->setFrame(false);
    // textEdited reports the user's edits but not setText(), so a draft written by applyComposer()
    // does not come back as an edit.
    connect(m_field, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_steering.editDraft(text); });
    row->addWidget(m_field, 1);

    m_saveButton = iconButton(QSize(ComposerButtonSize, ComposerButtonSize), m_composer);
    m_saveButton->setToolTip(QStringLiteral("Save preset (Ctrl+Shift+Return)"));
    m_saveButton->setAccessibleName(QStringLiteral("Save steering preset"));
    connect(m_saveButton, &QToolButton::clicked, this, [this] { m_steering.savePreset(); });
    row->addWidget(m_saveButton);
    m_deleteButton = iconButton(QSize(ComposerButtonSize, ComposerButtonSize), m_composer);
    m_deleteButton->setToolTip(QStringLiteral("Delete loaded preset"));
    m_deleteButton->setAccessibleName(QStringLiteral("Delete loaded preset"));
    // The loaded preset as the view last showed it.
    connect(m_deleteButton, &QToolButton::clicked, this, [this] {
        // The button is hidden without such a preset; the check covers a click that comes with
        // none set.
        if (const auto id = m_model.deletablePresetID)
            m_steering.deletePreset(*id);
    });
    row->addWidget(m_deleteButton);
    m_submitButton = iconButton(QSize(ComposerButtonSize, ComposerButtonSize), m_composer);
    m_submitButton->setToolTip(QStringLiteral("Add direction (Ctrl+Return)"));
    m_submitButton->setAccessibleName(QStringLiteral("Add direction"));
    connect(m_submitButton, &QToolButton::clicked, this, [this] {
        if (m_actions.submitSteering)
            m_actions.submitSteering();
    });
    row->addWidget(m_submitButton);
    inner->addLayout(row);

    m_status = PanelStyle::plainLabel(PanelStyle::systemFont(10), m_composer);
    // The text's width is ignored by the layout, so a long status cannot ask for a wider panel;
    // applyComposer() elides it to fit.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    inner->addWidget(m_status);
    return m_composer;
}

QLabel *ResponseAssistantView::bodyLabel() const
{
    switch (m_body->currentIndex()) {
    case idlePage:
        return m_idleLabel;
    case preparingPage:
        return m_preparingLabel;
    case errorPage:
        return m_errorLabel;
    // The answer page shows a markdown view and no label, so a caller has to expect null.
    default:
        return nullptr;
    }
}

void ResponseAssistantView::rebuild()
{
    rebuildWith(std::nullopt);
}

void ResponseAssistantView::rebuildWith(std::optional<qint64> fontSize)
{
    // The palette and the shortcut are read at each rebuild, so a change to either shows the next
    // time one runs.
    const ResponseAssistantViewModel::Environment environment {
        PanelStyle::palette(palette()), m_environment.composited,
        m_environment.steeringShortcut ? m_environment.steeringShortcut() : std::nullopt};
    auto preferences = ResponseAssistantViewModel::Preferences::from(m_environment.preferences);
    // The size from the signal replaces the one just read and is kept within 12 to 28: 8 becomes
    // 12 and 40 becomes 28.
    if (fontSize)
        preferences.fontSize = std::clamp<qint64>(*fontSize, 12, 28);
    // Replaced as a whole before a widget is touched, so the apply methods and the delete button
    // read one consistent state.
    m_model = ResponseAssistantViewModel::build(
        *m_box, ResponseAssistantViewModel::Composer::from(m_steering), preferences, environment);
    const QSize size(m_model.width, m_model.height);
    // The minimum is compared too: a view may have the right size by chance without being fixed to
    // it yet.
    if (size != this->size() || size != minimumSize()) {
        setFixedSize(size);
        // Lay out now, so that the header chooses its form for the width it has.
        layout()->activate();
    }
    applyHeader();
    applyBody();
    applyComposer();
    // The background and the border are painted by the view from m_model, and no child's change
    // would repaint them.
    update();
}

void ResponseAssistantView::applyHeader()
{
    const QColor accent = PanelStyle::color(m_model.border);
    // The colour last drawn is kept on the label, so the symbol is rendered again only when it
    // changes. Before the first pass the property gives an invalid colour, which differs from a
    // real accent.
    if (m_sparkles->property("colour").value<QColor>() != accent) {
        m_sparkles->setProperty("colour", accent);
        m_sparkles->setPixmap(QPixmap::fromImage(SystemSymbol::image(
            QStringLiteral("sparkles"), SparklesSize, accent, devicePixelRatioF())));
    }
    m_generationChip->setChip(m_model.generation);
    const std::pair<PanelChip *, const std::optional<ResponseAssistantViewModel::Chip> *> chips[] =
        {{m_latencyChip, &m_model.latency},
         {m_effortChip, &m_model.effort},
         {m_contextChip, &m_model.context}};
    for (const auto &[chip, value] : chips) {
        // A chip without a value keeps its old content but is hidden, and layOutHeader() leaves
        // hidden chips out.
        if (*value)
            chip->setChip(**value);
        chip->setVisible(value->has_value());
    }
    setSymbol(m_steeringButton, m_model.steeringSymbol, 13,
              PanelStyle::color(m_model.steeringColour));
    m_steeringButton->setToolTip(m_model.steeringToolTip);
    setSymbol(m_dismissButton, QStringLiteral("xmark"), 10,
              palette().color(QPalette::PlaceholderText));
    // Runs after the chips have their texts and visibility, since both decide the widths and the
    // form.
    layOutHeader();

    const bool pane = m_model.diagnostics.has_value();
    if (pane) {
        m_diagnosticPane->setDiagnostics(*m_model.diagnostics,
                                         palette().color(QPalette::WindowText),
                                         palette().color(QPalette::PlaceholderText));
        // A pane that asks for 90 pixels gets 90; one that asks for 160 gets 120 and scrolls.
        m_diagnosticArea->setFixedHeight(
            std::min(m_diagnosticPane->sizeHint().height(), MaximumDiagnosticHeight));
    }
    m_diagnosticArea->setVisible(pane);
    m_diagnosticDivider->setVisible(pane);
}

// Places the header's children by hand, in one of two forms. The wide form has the icon, the
// diagnostic chips, the generation chip and the two buttons in one row. The compact form keeps the
// icon, the generation chip and the buttons there and moves the diagnostic chips to a second row.
void ResponseAssistantView::layOutHeader()
{
    const int width = m_header->width();
    const QList<PanelChip *> diagnostic = [this] {
        QList<PanelChip *> shown;
        for (PanelChip *chip : {m_latencyChip, m_effortChip, m_contextChip}) {
            // isHidden() tells what setVisible() asked for. isVisible() would be false for all
            // chips until the panel itself is on screen, and the first layout would leave them
            // out.
            if (!chip->isHidden())
                shown.append(chip);
        }
        return shown;
    }();
    const auto chipHeight = [](PanelChip *chip) {
        return std::min(chip->sizeHint().height(), HeaderRowHeight);
    };
    const auto place = [](QWidget *widget, int x, int y, int w, int h) {
        // Centres the widget in a header row that starts at y.
        widget->setGeometry(x, y + (HeaderRowHeight - h) / 2, w, h);
    };
    const int buttons = 2 * ButtonSize + HeaderSpacing;
    // With a generation chip of 120 and one diagnostic chip of 60, this is 16 + 6 + 120 + 6 + 46 =
    // 194, and the loop adds 66 to make 260. A header of 260 still takes the wide form; one of 259
    // is compact.
    int wide = SparklesSize + HeaderSpacing + m_generationChip->sizeHint().width() + HeaderSpacing
        + buttons;
    for (PanelChip *chip : diagnostic)
        wide += chip->sizeHint().width() + HeaderSpacing;
    m_compact = wide > width;

    int x = 0;
    place(m_sparkles, x, 0, SparklesSize, SparklesSize);
    x += SparklesSize + HeaderSpacing;
    if (!m_compact) {
        for (PanelChip *chip : diagnostic) {
            place(chip, x, 0, chip->sizeHint().width(), chipHeight(chip));
            x += chip->sizeHint().width() + HeaderSpacing;
        }
    }
    // What the generation chip may use before the buttons. In a compact header of 180 it is 180 -
    // 22 - 6 - 46 = 106, so a chip that wants 120 is elided to 106. The lower bound of 0 prevents
    // a negative width.
    const int room = std::max(width - x - HeaderSpacing - buttons, 0);
    const int generationWidth = std::min(m_generationChip->sizeHint().width(), room);
    place(m_generationChip, x, 0, generationWidth, chipHeight(m_generationChip));
    place(m_steeringButton, width - buttons, 0, ButtonSize, ButtonSize);
    place(m_dismissButton, width - ButtonSize, 0, ButtonSize, ButtonSize);

    // Without a response the compact header stays one row high.
    const bool secondRow = m_compact && m_model.hasResponse;
    if (secondRow) {
        x = 0;
        // The gap of 4 between the rows is counted again in the height set at the end.
        const int y = HeaderRowHeight + 4;
        for (PanelChip *chip : diagnostic) {
            place(chip, x, y, chip->sizeHint().width(), chipHeight(chip));
            x += chip->sizeHint().width() + HeaderSpacing;
        }
    }
    // This can resize the header and so call this method again. The form depends on the width
    // alone, so the second pass reaches the same height and the calls end.
    m_header->setFixedHeight(secondRow ? 2 * HeaderRowHeight + 4 : HeaderRowHeight);
}

void ResponseAssistantView::applyBody()
{
    const QColor colour = PanelStyle::color(m_model.bodyColour);
    // Only the page about to be shown is filled, and it is switched to last, so a page's old
    // content does not appear first.
    switch (m_model.body) {
    case ResponseAssistantViewModel::Body::idle:
        m_idleLabel->setText(m_model.bodyText);
        PanelStyle::setTextColour(m_idleLabel, colour);
        m_body->setCurrentIndex(idlePage);
        break;
    case ResponseAssistantViewModel::Body::preparing:
        m_preparingLabel->setText(m_model.bodyText);
        PanelStyle::setTextColour(m_preparingLabel, colour);
        m_body->setCurrentIndex(preparingPage);
        break;
    case ResponseAssistantViewModel::Body::answer:
        m_answer->setColours(colour, palette().color(QPalette::PlaceholderText));
        m_answer->setContent(m_model.answer, m_model.doubleClickAnswer, m_model.fontSize,
                             m_model.scrollPositionKey);
        m_body->setCurrentIndex(answerPage);
        break;
    case ResponseAssistantViewModel::Body::error:
        m_errorLabel->setText(InlineMarkdown::displayable(m_model.bodyText));
        PanelStyle::setTextColour(m_errorLabel, colour);
        m_body->setCurrentIndex(errorPage);
        break;
    }
    // The preset list lies over the body and takes its clicks.
    m_body->setAttribute(Qt::WA_TransparentForMouseEvents, m_model.presetListVisible);
}

void ResponseAssistantView::applyComposer()
{
    m_composer->setVisible(m_model.composerVisible);
    // The list belongs to the composer and closes with it. The hidden controls keep their old
    // state until a rebuild shows them again.
    if (!m_model.composerVisible) {
        m_presetList->hide();
        return;
    }
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    const QColor accent = PanelStyle::color(m_model.border);
    setSymbol(m_presetButton, m_model.presetBrowserSymbol, 12, secondary);
    setSymbol(m_saveButton, QStringLiteral("bookmark"), 14, secondary);
    setSymbol(m_deleteButton, QStringLiteral("trash"), 14, secondary);
    setSymbol(m_submitButton, QStringLiteral("arrow.up"), 13,
              m_model.submitEnabled ? accent : secondary);
    // setText() moves the caret to the end and clears the undo history, so an equal text must not
    // be set again while the user types.
    if (m_field->text() != m_model.draft)
        m_field->setText(m_model.draft);
    m_deleteButton->setVisible(m_model.deletablePresetID.has_value());
    m_submitButton->setEnabled(m_model.submitEnabled);

    // The 32 are the composer's side margins of 16 each: a panel of 480 leaves 448 for the text.
    // The tooltip below carries the status without elision.
    m_status->setText(m_status->fontMetrics().elidedText(
        InlineMarkdown::displayable(m_model.statusText), Qt::ElideRight, m_model.width - 32));
    PanelStyle::setTextColour(m_status, PanelStyle::color(m_model.statusColour));
    m_status->setToolTip(InlineMarkdown::plainTooltip(m_model.statusText));
    m_status->setAccessibleName(m_model.statusAccessibleName);

    if (m_model.presetListVisible) {
        m_presetList->setPresets(m_model.presets, m_model.isLibraryEmpty, m_model.presetListHeight,
                                 secondary);
        // Placed once it has its presets and height, then raised, as it shares its parent with the
        // answer area it must cover.
        placePresetList();
        m_presetList->show();
        m_presetList->raise();
    } else {
        m_presetList->hide();
    }
}

void ResponseAssistantView::placePresetList()
{
    // Leaves 12 pixels free at either side; the last value is where the bottom ComposerHeight
    // pixels of the view begin.
    m_presetList->place(12, width() - 12, height() - ComposerHeight);
}

void ResponseAssistantView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The last argument in placePresetList() depends on the view's height, so the list is placed
    // anew even while hidden.
    placePresetList();
}

void ResponseAssistantView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget gets a show event each time it is shown again; the flag keeps a second one from
    // starting another animation.
    if (m_shown)
        return;
    m_shown = true;
    // An unset callback counts as motion allowed.
    if (!(m_environment.reduceMotion && m_environment.reduceMotion()))
        startBreathing();
}

void ResponseAssistantView::startBreathing()
{
    // 0 → 2 with no easing; each half is one 2-second sway, eased in and out.
    m_breathing = new QVariantAnimation(this);
    m_breathing->setStartValue(0.0);
    m_breathing->setEndValue(2.0);
    m_breathing->setDuration(2 * BreathDuration);
    m_breathing->setLoopCount(-1);
    connect(m_breathing, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const double phase = value.toDouble();
        // The second half runs backwards: phases 0.5 and 1.5 both give a sway of 0.5, and 1 gives
        // the peak. Phase 2 folds to 0, where the next loop begins, so the repeat shows no jump.
        const double sway =
            QEasingCurve(QEasingCurve::InOutSine).valueForProgress(phase <= 1 ? phase : 2 - phase);
        // A sway of 0 gives the resting opacity and 1 the bright one.
        m_borderOpacity =
            RestingBorderOpacity + (BrightBorderOpacity - RestingBorderOpacity) * sway;
        update();
    });
    m_breathing->start();
}

void ResponseAssistantView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), CornerRadius, CornerRadius);
    // Source mode writes the background with its own alpha instead of blending it with what is
    // there, so a translucent panel keeps the exact opacity of its colour. The border needs
    // blending again, hence the switch back.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillPath(shape, PanelStyle::color(m_model.background));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QColor border = PanelStyle::color(m_model.border);
    border.setAlphaF(float(m_borderOpacity));
    painter.setPen(QPen(border, 1));
    // The half-pixel inset puts the 1-pixel line fully inside the edge instead of half outside it.
    // The radius shrinks by the same half, so the line runs parallel to the filled shape.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), CornerRadius - 0.5,
                            CornerRadius - 0.5);
}

} // namespace quenrow
