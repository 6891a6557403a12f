/*
 * Shows the state of the model installs and lets the user start, cancel or dismiss them. The
 * installers hold the real state: each stateChanged signal leads to refresh(), which resolves both
 * states into one phase and either updates the progress widgets or rebuilds the content and footer
 * below a fixed header. Button presses and the Return key meet in trigger(), which starts or
 * cancels the installs or reports through the dismiss callback. The install coroutine runs apart
 * from the sheet and shares only a cancellation flag with it.
 */
#include "transcription/ui/ModelInstallSheet.h"

#include "base/FileSystemError.h"
#include "base/Logging.h"
#include "platform/paths/DataFolders.h"
#include "platform/paths/XdgPaths.h"
#include "platform/symbols/ui/SystemSymbol.h"
#include "platform/windows/ui/SheetPages.h"
#include "transcription/ParakeetInstaller.h"
#include "transcription/SortformerInstaller.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <qcoro/qcorotask.h>

#include <utility>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcModelInstallSheet, "ModelInstallSheet")

using Kind = ModelInstallPhase::Kind;
using Action = ModelInstallPhase::Action;

// One of these is made for each start(). The coroutine shares ownership of it, so the flag can
// still be read after the sheet is gone.
struct ModelInstallSheet::StartTask
{
    bool cancelled = false;
};

namespace {

QColor secondaryColour(const QWidget *widget)
{
    QColor colour = widget->palette().color(QPalette::WindowText);
    colour.setAlphaF(0.6);
    return colour;
}

// A secondary label takes its faded colour from the parent's palette once, when it is made.
QLabel *textLabel(const QString &text, int pixelSize, QFont::Weight weight, bool secondary,
                  QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    if (secondary) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, secondaryColour(parent));
        label->setPalette(palette);
    }
    return label;
}

QLabel *symbolLabel(const QString &name, int size, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    const qreal ratio = parent->devicePixelRatioF();
    QImage image = SystemSymbol::image(name, size, colour, ratio);
    label->setPixmap(QPixmap::fromImage(image));
    label->setFixedSize(size, size);
    return label;
}

// The intro only displays this path, so when the folder cannot be had, the path carried by the
// error is shown instead of failing the sheet.
QString dataRoot()
{
    try {
        return DataFolders::supportDirectory();
    } catch (const FileSystemError &error) {
        return error.path();
    }
}

// Installs the speech model, then the diarizer when required. Touches nothing of the
// sheet, which may be gone by the time an install ends.
QCoro::Task<> runInstalls(ParakeetInstaller &installer, SortformerInstaller &sortformer,
                          bool requiresSortformer, std::shared_ptr<bool> cancelled)
{
    // Both installers are held by reference and must outlive the coroutine. The flag is a
    // shared_ptr taken by value, so the coroutine's own copy keeps it alive.
    try {
        co_await installer.ensureInstalled();
        // Covers a cancel that arrives when the first install still ends normally. If that install
        // throws instead, control goes to the catch and the diarizer is not started either.
        if (!requiresSortformer || *cancelled)
            co_return;
        co_await sortformer.ensureInstalled();
    } catch (const ModelInstallError &) {
        // The installers publish their failures themselves.
    }
}

} // namespace

// The header is built once here; content and footer are first made by the closing refresh() and
// replaced from then on, which is why the layout is kept in m_stack.
ModelInstallSheet::ModelInstallSheet(ParakeetInstaller &installer,
                                     SortformerInstaller &sortformerInstaller,
                                     bool requiresSortformer, std::function<void(bool)> onDismiss,
                                     const QString &hubHost, QWidget *parent)
    : QWidget(parent)
    , m_installer(installer)
    , m_sortformerInstaller(sortformerInstaller)
    , m_requiresSortformer(requiresSortformer)
    , m_onDismiss(std::move(onDismiss))
    , m_hubHost(hubHost)
{
    setObjectName(QStringLiteral("modelInstallSheet"));
    setFocusPolicy(Qt::StrongFocus);
    setFixedWidth(480);

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(18);

    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(symbolLabel(QStringLiteral("waveform.badge.mic"), 26,
                                  palette().color(QPalette::Highlight), this));
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(textLabel(ModelInstallPhase::title(), 16, QFont::DemiBold, false, this));
    auto *subtitle = textLabel(ModelInstallPhase::subtitle(), 11, QFont::Normal, true, this);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    stack->addLayout(header);

    m_stack = stack;

    connect(&m_installer, &ModelInstaller::stateChanged, this, &ModelInstallSheet::refresh);
    connect(&m_sortformerInstaller, &ModelInstaller::stateChanged, this,
            &ModelInstallSheet::refresh);
    refresh();
}

ModelInstallSheet::~ModelInstallSheet() = default;

ModelInstallPhase ModelInstallSheet::currentPhase() const
{
    return resolve(m_installer.state(), m_sortformerInstaller.state(), m_requiresSortformer,
                   downloadInFlight());
}

// While the same model is downloading, only the percentage, bar and phase text change, so frequent
// progress signals neither recreate widgets nor move the focus. A change of model needs a rebuild
// because updateProgress() does not touch the title. A phase equal to the one shown changes
// nothing.
void ModelInstallSheet::refresh()
{
    const ModelInstallPhase phase = currentPhase();
    if (m_built && phase.kind == Kind::downloading && m_shown.kind == Kind::downloading
        && phase.model == m_shown.model) {
        updateProgress(phase.progress);
        m_shown = phase;
        return;
    }
    if (m_built && phase == m_shown)
        return;
    rebuild(phase);
}

void ModelInstallSheet::rebuild(const ModelInstallPhase &phase)
{
    m_built = true;
    m_shown = phase;
    // These point into the content about to be replaced. Only fillDownloading() sets them again,
    // so in the other phases they stay null.
    m_percent = nullptr;
    m_bar = nullptr;
    m_phaseText = nullptr;
    // Fresh content and footer replace the old ones whole, so nothing of the previous
    // phase lingers and the new widgets show at once.
    QWidget *oldContent = std::exchange(m_content, new QWidget(this));
    auto *layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    switch (phase.kind) {
    case Kind::intro:
        fillIntro(layout);
        break;
    case Kind::downloading:
        fillDownloading(layout, phase);
        break;
    case Kind::transitioning:
        fillTransitioning(layout);
        break;
    case Kind::installed:
        fillInstalled(layout);
        break;
    case Kind::failed:
        fillFailed(layout, phase);
        break;
    }

    QWidget *oldFooter = std::exchange(
        m_footer,
        SheetPages::buttonRow(this, phase.buttons(), [this](auto action) { trigger(action); }));
    SheetPages::replace(m_stack, oldContent, m_content);
    SheetPages::replace(m_stack, oldFooter, m_footer);
    // Replacing the footer can remove the button that had the focus. With the focus on the sheet
    // itself, Return reaches keyPressEvent(). The height is then fitted to the new phase.
    setFocus();
    adjustSize();
}

void ModelInstallSheet::fillIntro(QVBoxLayout *layout)
{
    layout->setSpacing(10);
    auto *intro = textLabel(ModelInstallPhase::introMessage(m_requiresSortformer), 12,
                            QFont::Normal, true, m_content);
    intro->setObjectName(QStringLiteral("introMessage"));
    intro->setTextFormat(Qt::MarkdownText);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    for (const auto &info : ModelInstallPhase::infoRows(dataRoot(), XdgPaths::home(), m_hubHost)) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *icon = symbolLabel(info.symbol, 11, secondaryColour(this), m_content);
        // Wider than the 11-pixel symbol, so that the texts of all rows start at the same x.
        icon->setFixedWidth(16);
        icon->setAlignment(Qt::AlignCenter);
        row->addWidget(icon, 0, Qt::AlignTop);
        auto *text = textLabel(info.text, 11, QFont::Normal, true, m_content);
        text->setWordWrap(true);
        row->addWidget(text, 1);
        layout->addLayout(row);
    }
}

void ModelInstallSheet::fillDownloading(QVBoxLayout *layout, const ModelInstallPhase &phase)
{
    layout->setSpacing(10);
    auto *row = new QHBoxLayout;
    auto *title =
        textLabel(ModelInstallPhase::modelTitle(phase.model), 12, QFont::DemiBold, true, m_content);
    title->setObjectName(QStringLiteral("modelTitle"));
    row->addWidget(title);
    row->addStretch(1);
    m_percent = textLabel(QString(), 11, QFont::Normal, true, m_content);
    m_percent->setObjectName(QStringLiteral("percent"));
    // Fixed-pitch digits keep the percentage from jittering as it counts up.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    m_percent->setFont(mono);
    row->addWidget(m_percent);
    layout->addLayout(row);

    m_bar = new QProgressBar(m_content);
    // A thousand steps let the bar move by tenths of a percent: updateProgress() turns a bar
    // fraction of 0.4567 into 457.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    layout->addWidget(m_bar);
    m_phaseText = textLabel(QString(), 11, QFont::Normal, true, m_content);
    m_phaseText->setObjectName(QStringLiteral("phaseText"));
    layout->addWidget(m_phaseText);
    auto *note = textLabel(QStringLiteral("Leave this window open. Recording starts when you "
                                          "press Continue once every model has installed."),
                           11, QFont::Normal, true, m_content);
    note->setObjectName(QStringLiteral("downloadingNote"));
    note->setWordWrap(true);
    layout->addWidget(note);
    updateProgress(phase.progress);
}

// m_bar stands for all three progress widgets, since fillDownloading() sets them together and
// rebuild() clears them together.
void ModelInstallSheet::updateProgress(const ModelInstallProgress &progress)
{
    if (!m_bar)
        return;
    m_percent->setText(ModelInstallPhase::percentText(progress.fractionCompleted));
    m_bar->setValue(qRound(ModelInstallPhase::barFraction(progress.fractionCompleted) * 1000));
    m_phaseText->setText(progress.phase);
}

void ModelInstallSheet::fillTransitioning(QVBoxLayout *layout)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    auto *spinner = new QProgressBar(m_content);
    spinner->setRange(0, 0); // busy
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 10);
    row->addWidget(spinner);
    auto *text = textLabel(QStringLiteral("Preparing speaker-diarization download…"), 12,
                           QFont::Normal, true, m_content);
    text->setObjectName(QStringLiteral("transitioningText"));
    row->addWidget(text, 1);
    layout->addLayout(row);
}

// Reaching this phase does not close the sheet; the callback hears of success only through the
// dismissInstalled action.
void ModelInstallSheet::fillInstalled(QVBoxLayout *layout)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(symbolLabel(QStringLiteral("checkmark.seal.fill"), 20, QColor(0x34, 0xc7, 0x59),
                               m_content));
    auto *text = textLabel(QStringLiteral("Installed. Recording is ready."), 13, QFont::Medium,
                           false, m_content);
    text->setObjectName(QStringLiteral("installedText"));
    row->addWidget(text, 1);
    layout->addLayout(row);
}

void ModelInstallSheet::fillFailed(QVBoxLayout *layout, const ModelInstallPhase &phase)
{
    layout->setSpacing(8);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 13,
                               QColor(0xff, 0x95, 0x00), m_content));
    row->addWidget(
        textLabel(QStringLiteral("Install failed"), 13, QFont::DemiBold, false, m_content), 1);
    layout->addLayout(row);
    auto *message = textLabel(phase.message, 11, QFont::Normal, true, m_content);
    message->setObjectName(QStringLiteral("failureText"));
    // Keeps the message literal. QLabel's default format guesses, and could take angle brackets in
    // an error text for markup.
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    layout->addWidget(message);
}

void ModelInstallSheet::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Looks at the phase on screen and not at a newly resolved one, so Return does what the
        // visible default button does.
        for (const auto &button : m_shown.buttons()) {
            if (button.isDefault) {
                trigger(button.action);
                return;
            }
        }
        return; // no default action in this phase: Return does nothing
    }
    QWidget::keyPressEvent(event);
}

// The callback's argument tells whether the models are installed: true comes only from
// dismissInstalled, while dismiss and cancel both report false.
void ModelInstallSheet::trigger(Action action)
{
    switch (action) {
    case Action::dismiss:
        m_onDismiss(false);
        return;
    case Action::dismissInstalled:
        m_onDismiss(true);
        return;
    case Action::start:
        start();
        return;
    case Action::cancel:
        cancelAll();
        return;
    }
}

void ModelInstallSheet::start()
{
    qCInfo(lcModelInstallSheet).noquote()
        << QStringLiteral("ModelInstallSheet.start invoked (requiresSortformer=%1, "
                          "parakeet=%2, sortformer=%3)")
               .arg(m_requiresSortformer ? QStringLiteral("true") : QStringLiteral("false"),
                    m_installer.state().description(), m_sortformerInstaller.state().description());
    // Pressing start again flags the previous run, so that it does not go on to the diarizer
    // beside the new one.
    if (m_downloadTask)
        m_downloadTask->cancelled = true;
    m_downloadTask = std::make_shared<StartTask>();
    // Points at the flag but shares ownership of the whole StartTask, so runInstalls() needs to
    // know nothing of that type.
    auto cancelled = std::shared_ptr<bool>(m_downloadTask, &m_downloadTask->cancelled);
    // Not awaited: a QCoro task starts running at once and goes on after this handle is gone.
    // Progress and failures come back through the installers' signals.
    [[maybe_unused]] auto running =
        runInstalls(m_installer, m_sortformerInstaller, m_requiresSortformer, cancelled);
    refresh();
}

// Both installers are told to stop, whichever is running, and the flag covers the step between
// them in runInstalls(). The callback comes last, so no member of the sheet is used after it.
void ModelInstallSheet::cancelAll()
{
    m_installer.cancel();
    m_sortformerInstaller.cancel();
    if (m_downloadTask)
        m_downloadTask->cancelled = true; // it stays stored
    m_onDismiss(false);
}

} // namespace quenrow
