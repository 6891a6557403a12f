/*
 * Shows the controller's phase as a dialog with a fixed header and a replaceable body and button
 * row. Each phaseChanged signal arrives in render(), which updates values in place while a
 * download or a recording goes on and otherwise rebuilds both parts. Buttons and the Return key
 * hand an Action to trigger(), which calls the controller; the sheet never sets a phase itself but
 * draws what the next signal brings. m_shown holds the phase last drawn, and the widget pointers
 * belong to the current body. Escape and the window's close request are refused while the phase is
 * blocking.
 */
#include "speakers/ui/VoiceEnrollmentSheet.h"

#include "platform/symbols/ui/SystemSymbol.h"
#include "platform/windows/ui/SheetPages.h"
#include "speakers/VoiceEnrollmentController.h"
#include "speakers/ui/LevelMeter.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace quenrow {

using Kind = VoiceEnrollmentSheetPhase::Kind;
using Action = VoiceEnrollmentSheet::Action;

namespace {

// The length the intro text, the timer and the progress bar show. It is for display: nothing in
// the sheet stops a recording at this mark.
constexpr double recordingSeconds = 12.0;
const QColor orange(0xff, 0x95, 0x00);
const QColor green(0x34, 0xc7, 0x59);
const QColor red(0xff, 0x3b, 0x30);

// Derived from the palette's text colour, so it suits light and dark themes alike.
QColor secondaryColour(const QWidget *widget)
{
    QColor colour = widget->palette().color(QPalette::WindowText);
    colour.setAlphaF(0.6);
    return colour;
}

QColor accentColour(const QWidget *widget)
{
    return widget->palette().color(QPalette::Highlight);
}

// Plain text is forced so that a message containing markup characters, such as a failure text,
// appears literally. An invalid colour keeps the palette's own text colour, and an empty name sets
// no object name.
QLabel *textLabel(const QString &text, int pixelSize, QFont::Weight weight, const QColor &colour,
                  QWidget *parent, const QString &name = {})
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    if (colour.isValid()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colour);
        label->setPalette(palette);
    }
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

// For labels whose digits change: equal widths keep them from shifting. setFont() replaces the
// whole font, so callers pass the size and weight again.
QFont monoFont(int pixelSize, QFont::Weight weight = QFont::Normal)
{
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(pixelSize);
    mono.setWeight(weight);
    return mono;
}

// The image is made for the parent's pixel ratio, while the label's fixed size is in logical
// pixels. The symbol's name also serves as the object name.
QLabel *symbolLabel(const QString &name, int size, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setPixmap(
        QPixmap::fromImage(SystemSymbol::image(name, size, colour, parent->devicePixelRatioF())));
    label->setFixedSize(size, size);
    return label;
}

// A thousand steps let the bar move by tenths of a percent: a fraction of 0.254 becomes 254.
QProgressBar *progressBar(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setRange(0, 1000);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    return bar;
}

} // namespace

// The controller is kept by reference and must outlive the sheet. onDismiss may be empty.
VoiceEnrollmentSheet::VoiceEnrollmentSheet(VoiceEnrollmentController &controller,
                                           std::function<void()> onDismiss, QWidget *parent)
    : QDialog(parent)
    , m_controller(controller)
    , m_onDismiss(std::move(onDismiss))
{
    setObjectName(QStringLiteral("voiceEnrollmentSheet"));
    setWindowTitle(QStringLiteral("Enroll your voice"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(Width);

    m_stack = new QVBoxLayout(this);
    // The strut below subtracts 48, the sum of the left and right margins here, so the two have to
    // change together.
    m_stack->setContentsMargins(24, 24, 24, 24);
    m_stack->setSpacing(18);
    m_stack->setSizeConstraint(QLayout::SetFixedSize);
    // The fixed-size layout sizes the dialog to its content: a strut holds the width,
    // which setFixedWidth() alone would not.
    m_stack->addItem(new QSpacerItem(Width - 48, 0, QSizePolicy::Fixed, QSizePolicy::Fixed));

    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(
        symbolLabel(QStringLiteral("person.wave.2.fill"), 26, accentColour(this), this));
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(
        textLabel(QStringLiteral("Enroll your voice"), 16, QFont::DemiBold, {}, this));
    titles->addWidget(
        textLabel(QStringLiteral("So Quenrow can tell you apart from other people on your calls."),
                  11, QFont::Normal, secondaryColour(this), this));
    header->addLayout(titles, 1);
    m_stack->addLayout(header);

    connect(&m_controller, &VoiceEnrollmentController::phaseChanged, this,
            &VoiceEnrollmentSheet::render);
    // The signal reports later changes, so the phase the controller is in now has to be drawn once
    // by hand.
    render(m_controller.phase());
}

VoiceEnrollmentSheet::~VoiceEnrollmentSheet() = default;

// Both the button row and the Return key take their actions from this list, so the default button
// and the key agree. The last value of each entry marks the default.
QList<VoiceEnrollmentSheet::Button>
VoiceEnrollmentSheet::buttons(const VoiceEnrollmentSheetPhase &phase)
{
    switch (phase.kind) {
    case Kind::intro:
        return {{QStringLiteral("Cancel"), Action::dismiss, false},
                {phase.alreadyEnrolled ? QStringLiteral("Re-record")
                                       : QStringLiteral("Start recording"),
                 Action::start, true}};
    case Kind::needsSortformer:
        return {{QStringLiteral("Close"), Action::dismiss, false},
                {QStringLiteral("Download model"), Action::downloadModel, true}};
    case Kind::installingSortformer:
        return {{QStringLiteral("Cancel"), Action::cancelDownload, false}};
    case Kind::sortformerInstallFailed:
        return {{QStringLiteral("Close"), Action::dismiss, false},
                {QStringLiteral("Retry"), Action::downloadModel, true}};
    // No default here, so a stray Return cannot cancel a running take.
    case Kind::countdown:
    case Kind::recording:
        return {{QStringLiteral("Cancel"), Action::cancel, false}};
    case Kind::failed:
        return {{QStringLiteral("Close"), Action::dismiss, false},
                {QStringLiteral("Try again"), Action::tryAgain, true}};
    // No buttons while the enrollment is being saved.
    case Kind::analyzing:
        return {};
    case Kind::saved:
        return {{QStringLiteral("Done"), Action::dismiss, true}};
    }
    // Reached when the kind matches no case. The switch has no default label, which lets the
    // compiler warn about a kind that was added but not handled.
    return {};
}

QString VoiceEnrollmentSheet::percentText(double fraction)
{
    // NaN is tested first because std::clamp() passes it through, and converting it to int is
    // undefined. Truncation keeps "100%" for the real end: 0.999 gives "99%".
    const double clamped = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    return QString::number(int(std::trunc(clamped * 100))) + u'%';
}

// 3.5 seconds give "3.5 / 12 s".
QString VoiceEnrollmentSheet::timerText(double elapsedSeconds)
{
    return QString::asprintf("%.1f / %.0f s", elapsedSeconds, recordingSeconds);
}

void VoiceEnrollmentSheet::render(const VoiceEnrollmentSheetPhase &phase)
{
    // Progress and level updates change a few labels; a new step rebuilds the body.
    const bool sameStep = m_built && phase.kind == m_shown.kind
        && (phase.kind == Kind::installingSortformer || phase.kind == Kind::recording);
    if (sameStep)
        update(phase);
    else if (!m_built || !(phase == m_shown))
        rebuild(phase);
    // Stored last, because the comparisons above need the phase drawn before. Outside the two
    // in-place steps, a phase equal to it changes nothing, so a repeated signal leaves the buttons
    // alone.
    m_shown = phase;
}

// Each of the two steps creates its widgets together, so a non-null m_bar stands for the others as
// well. For the other phases this does nothing.
void VoiceEnrollmentSheet::update(const VoiceEnrollmentSheetPhase &phase)
{
    if (phase.kind == Kind::installingSortformer && m_bar) {
        m_percent->setText(percentText(phase.fractionCompleted));
        // The same limits as in percentText(), but the bar rounds where the text truncates: 0.996
        // shows as "99%" with the bar at 996.
        const double fraction = std::isnan(phase.fractionCompleted)
            ? 0.0
            : std::clamp(phase.fractionCompleted, 0.0, 1.0);
        m_bar->setValue(int(std::lround(fraction * 1000)));
        // While installing, the phase's text names the current step; in the two failure phases the
        // same field holds the error message.
        m_stepText->setText(phase.text);
    } else if (phase.kind == Kind::recording && m_bar) {
        m_timer->setText(timerText(phase.elapsedSeconds));
        // 3 of 12 seconds set the bar to 250. A negative time counts as 0, and anything past 12
        // seconds keeps the bar full.
        const double fraction =
            std::min(std::max(phase.elapsedSeconds, 0.0) / recordingSeconds, 1.0);
        m_bar->setValue(int(std::lround(fraction * 1000)));
        m_meter->setLevel(phase.peakLevel);
    }
}

void VoiceEnrollmentSheet::rebuild(const VoiceEnrollmentSheetPhase &phase)
{
    m_built = true;
    // These point into the body about to be replaced. Clearing them first leaves null in the
    // phases that do not create them, which is what update() checks.
    m_percent = nullptr;
    m_bar = nullptr;
    m_stepText = nullptr;
    m_timer = nullptr;
    m_meter = nullptr;

    // m_content has to be the new body before the fill functions run, because they use it as the
    // parent of their widgets. The old one is kept aside for the swap below.
    QWidget *oldContent = std::exchange(m_content, new QWidget(this));
    m_content->setObjectName(QStringLiteral("body"));
    auto *layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    switch (phase.kind) {
    case Kind::intro:
        fillIntro(layout, phase.alreadyEnrolled);
        break;
    case Kind::needsSortformer:
        fillNeedsModel(layout);
        break;
    case Kind::installingSortformer:
        fillInstalling(layout);
        break;
    case Kind::sortformerInstallFailed:
        fillFailure(layout, QStringLiteral("Diarization model download failed"), phase.text);
        break;
    case Kind::countdown:
        fillCountdown(layout, phase.seconds);
        break;
    case Kind::recording:
        fillRecording(layout);
        break;
    case Kind::analyzing:
        fillAnalyzing(layout);
        break;
    case Kind::saved:
        fillSaved(layout);
        break;
    case Kind::failed:
        fillFailure(layout, QStringLiteral("Enrollment failed"), phase.text);
        break;
    }

    // Return is handled by the sheet itself, for the default button only.
    QWidget *oldFooter = std::exchange(
        m_footer,
        SheetPages::buttonRow(this, buttons(phase), [this](Action action) { trigger(action); }));
    // The swap waits until the new body and the new button row are both complete.
    SheetPages::replace(m_stack, oldContent, m_content);
    SheetPages::replace(m_stack, oldFooter, m_footer);
    // The installing and recording bodies are built with empty labels and bars; this gives them
    // their first values by the same path as later updates.
    update(phase);
    // Puts the keyboard focus on the sheet itself, so that Return arrives in keyPressEvent().
    setFocus();
}

// The length in the text comes from recordingSeconds, so it reads "about 12 seconds" and follows
// the constant.
void VoiceEnrollmentSheet::fillIntro(QVBoxLayout *layout, bool alreadyEnrolled)
{
    layout->setSpacing(10);
    auto *text = textLabel(
        alreadyEnrolled
            ? QStringLiteral("You're already enrolled. Recording again will replace your "
                             "existing enrollment.")
            : QStringLiteral("Read the prompt aloud in your normal speaking voice for about %1 "
                             "seconds. Quenrow stores a short audio sample locally, then uses it "
                             "during meetings to label transcripts and route nudges correctly.")
                  .arg(int(recordingSeconds)),
        12, QFont::Normal, secondaryColour(this), m_content, QStringLiteral("introText"));
    text->setWordWrap(true);
    layout->addWidget(text);
    const std::pair<const char *, QString> rows[] = {
        {"internaldrive",
         QStringLiteral("Stored locally in Quenrow's data folder. Never uploaded.")},
        {"waveform",
         QStringLiteral("Speak in your normal meeting voice — not exaggerated, not whispered.")},
        {"trash", QStringLiteral("Revocable at any time from Settings.")},
    };
    for (const auto &[symbol, info] : rows) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *icon = symbolLabel(QString::fromLatin1(symbol), 11, secondaryColour(this), m_content);
        // Widens the 11 pixels symbolLabel() fixed, so the icons share one column and each text
        // starts at 16 + 8 = 24 pixels.
        icon->setFixedWidth(16);
        icon->setAlignment(Qt::AlignCenter);
        // When the text wraps, the icon stays beside its first line.
        row->addWidget(icon, 0, Qt::AlignTop);
        auto *label = textLabel(info, 11, QFont::Normal, secondaryColour(this), m_content);
        label->setWordWrap(true);
        row->addWidget(label, 1);
        layout->addLayout(row);
    }
}

void VoiceEnrollmentSheet::fillNeedsModel(QVBoxLayout *layout)
{
    layout->setSpacing(8);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(symbolLabel(QStringLiteral("waveform.badge.magnifyingglass"), 13,
                               accentColour(this), m_content));
    row->addWidget(textLabel(QStringLiteral("Speaker-diarization model required"), 13,
                             QFont::DemiBold, {}, m_content),
                   1);
    layout->addLayout(row);
    auto *text = textLabel(
        QStringLiteral("Voice enrollment uses the same on-device diarization model as the "
                       "monologue nudge, about **470 MB** from HuggingFace. Downloads once and "
                       "stays local — nothing about your voice leaves your computer."),
        11, QFont::Normal, secondaryColour(this), m_content, QStringLiteral("needsModelText"));
    // Overrides the plain text set by textLabel(); otherwise the asterisks around the size would
    // be shown as they are.
    text->setTextFormat(Qt::MarkdownText);
    text->setWordWrap(true);
    layout->addWidget(text);
}

// Leaves the percentage, bar and step text without values: rebuild() calls update() once the body
// is in place.
void VoiceEnrollmentSheet::fillInstalling(QVBoxLayout *layout)
{
    layout->setSpacing(10);
    auto *row = new QHBoxLayout;
    row->addWidget(textLabel(QStringLiteral("Downloading diarization model"), 12, QFont::DemiBold,
                             secondaryColour(this), m_content));
    row->addStretch(1);
    m_percent = textLabel(QString(), 11, QFont::Normal, secondaryColour(this), m_content,
                          QStringLiteral("percent"));
    m_percent->setFont(monoFont(11));
    row->addWidget(m_percent);
    layout->addLayout(row);
    m_bar = progressBar(m_content);
    m_bar->setObjectName(QStringLiteral("installProgress"));
    layout->addWidget(m_bar);
    m_stepText = textLabel(QString(), 11, QFont::Normal, secondaryColour(this), m_content,
                           QStringLiteral("stepText"));
    // A long step name makes the sheet taller instead of wider.
    m_stepText->setWordWrap(true);
    layout->addWidget(m_stepText);
}

// Shared by the failed download and the failed enrollment. They differ in heading and in the retry
// action, which buttons() supplies.
void VoiceEnrollmentSheet::fillFailure(QVBoxLayout *layout, const QString &heading,
                                       const QString &message)
{
    layout->setSpacing(8);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(
        symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 13, orange, m_content));
    row->addWidget(
        textLabel(heading, 13, QFont::DemiBold, {}, m_content, QStringLiteral("heading")), 1);
    layout->addLayout(row);
    auto *text = textLabel(message, 11, QFont::Normal, secondaryColour(this), m_content,
                           QStringLiteral("failureText"));
    text->setWordWrap(true);
    layout->addWidget(text);
}

// The countdown is not updated in place: a phase with another number of seconds goes through
// rebuild() and gets a new body.
void VoiceEnrollmentSheet::fillCountdown(QVBoxLayout *layout, int seconds)
{
    layout->setSpacing(12);
    layout->addWidget(textLabel(QStringLiteral("Get ready…"), 13, QFont::Medium,
                                secondaryColour(this), m_content),
                      0, Qt::AlignHCenter);
    auto *number = textLabel(QString::number(seconds), 48, QFont::Thin, accentColour(this),
                             m_content, QStringLiteral("countdown"));
    number->setFont(monoFont(48, QFont::Thin));
    layout->addWidget(number, 0, Qt::AlignHCenter);
}

// Must set m_timer, m_bar and m_meter, since the recording branch of update() uses all three once
// m_bar is set.
void VoiceEnrollmentSheet::fillRecording(QVBoxLayout *layout)
{
    layout->setSpacing(14);
    layout->addWidget(textLabel(QStringLiteral("Read this aloud in your normal speaking voice:"),
                                11, QFont::Normal, secondaryColour(this), m_content));
    auto *prompt =
        textLabel(recordingPrompt, 13, QFont::Normal, {}, m_content, QStringLiteral("prompt"));
    // Starts from the label's own font, so the size and weight given above are kept.
    QFont italic = prompt->font();
    italic.setItalic(true);
    prompt->setFont(italic);
    prompt->setWordWrap(true);
    layout->addWidget(prompt);
    auto *row = new QHBoxLayout;
    row->addWidget(textLabel(QStringLiteral("Recording"), 11, QFont::DemiBold, red, m_content));
    row->addStretch(1);
    m_timer = textLabel(QString(), 11, QFont::Normal, secondaryColour(this), m_content,
                        QStringLiteral("timer"));
    m_timer->setFont(monoFont(11));
    row->addWidget(m_timer);
    layout->addLayout(row);
    m_bar = progressBar(m_content);
    m_bar->setObjectName(QStringLiteral("recordingProgress"));
    layout->addWidget(m_bar);
    m_meter = new LevelMeter(m_content);
    layout->addWidget(m_meter);
}

// This phase has no buttons and reports no progress, so a busy bar is its sign of activity.
void VoiceEnrollmentSheet::fillAnalyzing(QVBoxLayout *layout)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    auto *spinner = new QProgressBar(m_content);
    spinner->setRange(0, 0); // busy
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 10);
    row->addWidget(spinner);
    row->addWidget(textLabel(QStringLiteral("Saving enrollment…"), 12, QFont::Normal,
                             secondaryColour(this), m_content),
                   1);
    layout->addLayout(row);
}

// The way out is the Done button from buttons(); being the default, it also answers to Return.
void VoiceEnrollmentSheet::fillSaved(QVBoxLayout *layout)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(symbolLabel(QStringLiteral("checkmark.seal.fill"), 20, green, m_content));
    row->addWidget(textLabel(QStringLiteral("Enrolled. Quenrow will now identify you in "
                                            "transcripts."),
                             13, QFont::Medium, {}, m_content),
                   1);
    layout->addLayout(row);
}

// Apart from dismiss, the actions just call the controller, and the sheet is redrawn when
// phaseChanged comes back.
void VoiceEnrollmentSheet::trigger(Action action)
{
    switch (action) {
    case Action::dismiss:
        dismiss();
        return;
    case Action::start:
        m_controller.start();
        return;
    case Action::cancel:
        m_controller.cancel();
        return;
    case Action::tryAgain:
        // The failed attempt is cancelled before a new one starts. A phase change from either call
        // reaches render() through the signal.
        m_controller.cancel();
        m_controller.start();
        return;
    case Action::downloadModel:
        m_controller.downloadSortformer();
        return;
    case Action::cancelDownload:
        m_controller.cancelSortformerDownload();
        return;
    }
}

void VoiceEnrollmentSheet::dismiss()
{
    // The callback may itself try to dismiss the sheet; the flag makes that nested call return at
    // once.
    if (m_dismissing)
        return;
    m_dismissing = true;
    if (m_onDismiss)
        m_onDismiss();
    // Calls done() and not reject(), because the override of reject() below would lead back here.
    QDialog::done(QDialog::Rejected);
    m_dismissing = false;
}

// QDialog calls this for Escape. A blocking phase keeps the sheet open, while the sheet's own
// buttons go straight to dismiss() and skip this test.
void VoiceEnrollmentSheet::reject()
{
    if (m_controller.phase().isBlocking())
        return;
    dismiss();
}

void VoiceEnrollmentSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Runs on each showing, so a sheet that is shown again does not rely on the phase it last
    // drew. A change it causes arrives through phaseChanged.
    m_controller.refresh();
}

void VoiceEnrollmentSheet::closeEvent(QCloseEvent *event)
{
    // The same rule as in reject(), for the window's close button. Ignoring the event is what
    // keeps the window open.
    if (m_controller.phase().isBlocking()) {
        event->ignore();
        return;
    }
    if (!m_dismissing) {
        m_dismissing = true;
        if (m_onDismiss)
            m_onDismiss();
        m_dismissing = false;
    }
    QDialog::closeEvent(event);
}

// Looks up the default button of the controller's current phase and triggers it as a click would:
// in the intro phase Return starts the recording, in the failed phase it tries again.
void VoiceEnrollmentSheet::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        for (const Button &button : buttons(m_controller.phase())) {
            if (button.isDefault) {
                trigger(button.action);
                return;
            }
        }
        return; // no default button in this phase: Return does nothing
    }
    // Other keys keep QDialog's handling, including Escape, which ends in reject().
    QDialog::keyPressEvent(event);
}

} // namespace quenrow
