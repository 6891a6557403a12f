/*
 * Drives the answer panel through its life: show() builds a state box and a panel, the setters
 * feed the box, and hide() lets both go. The state, action and generation id are written to
 * members first and to the box only if there is one, so work that runs while the panel is hidden
 * reaches the next showing when show() copies them in. Finished answers go through the timeline,
 * whose selection is pushed back into the box after it moves. beginGeneration() has to come before
 * completeGeneration(), which files the answer under the id stored there. Steering changes the
 * panel's height, its keys and who holds the keyboard focus.
 */
#include "assistant/ResponseAssistantWindow.h"

#include "assistant/DragPersistenceDelegate.h"
#include "assistant/StateBox.h"
#include "base/Logging.h"
#include "base/Uuid.h"
#include "platform/screens/ScreenList.h"
#include "platform/windows/FocusHandoff.h"
#include "preferences/UserPreferences.h"

#include <cmath>

QUENROW_LOGGING_CATEGORY(lcResponseAssistantWindow, "ResponseAssistantWindow")

namespace quenrow {

namespace {

// Calls the action of a window that may be gone, or whose action is unset.
template<typename Member>
std::function<void()> forward(QPointer<ResponseAssistantWindow> window, Member member)
{
    // The window is looked up when the action runs, not when it is made, so a panel that outlives
    // the window can still call it.
    return [window, member] {
        if (window)
            std::invoke(member, *window);
    };
}

} // namespace

// m_steering reads the store from m_services because the parameter has been moved from by then.
// This relies on m_services being declared before m_steering in the class.
ResponseAssistantWindow::ResponseAssistantWindow(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_steering(m_services.presetStore)
    , m_latestGenerationID(Uuid::create())
    , m_latestAction(StateBox::defaultAction())
{ }

ResponseAssistantWindow::~ResponseAssistantWindow()
{
    // Deletes the panel while m_steering, which it was created with, still exists. The pointer is
    // null if the panel is already gone or was handed to dismiss() by hide(), and deleting null
    // does nothing.
    delete m_panel.data();
}

QSize ResponseAssistantWindow::panelSize() const
{
    return QSize(int(m_services.preferences.responseAssistantPanelWidth()), ClosedHeight);
}

void ResponseAssistantWindow::show(std::function<void()> onDismiss,
                                   std::function<void()> onRetrigger)
{
    // The two callbacks differ: an empty onDismiss replaces the old one, while an empty
    // onRetrigger leaves the last one in place for retry().
    m_onDismiss = std::move(onDismiss);
    if (onRetrigger)
        m_onRetrigger = std::move(onRetrigger);
    // A panel that is up needs only the new callbacks, since its box has received each change as
    // it was made.
    if (m_panel) {
        qCInfo(lcResponseAssistantWindow).noquote()
            << "ResponseAssistantWindow.show: panel already up, reusing";
        return;
    }

    auto box = std::make_shared<StateBox>();
    box->setLatestAction(m_latestAction);
    box->setState(m_latestState);
    box->setLatestGenerationID(m_latestGenerationID);
    // The window keeps no copy of the latency, diagnostics, effort tier or file count, so a new
    // box takes them from the newest history entry. That happens only for a finished answer; in
    // other states they would describe an older answer than the one on screen.
    if (m_latestState.kind == State::Kind::done && !m_timeline.entries().isEmpty()) {
        const ResponseAssistantGenerationSnapshot &newest = m_timeline.entries().constLast();
        box->setLastTTFBMillis(newest.ttfbMillis);
        box->setLastDiagnostics(newest.diagnostics);
        box->setLastEffortTier(newest.effortTier);
        box->setLastContextFileCount(newest.contextFileCount);
        box->setLatestGenerationID(newest.id);
        box->setDoubleClickContent(newest.doubleClickContent);
    }
    // The timeline is not touched by hide(), so an entry selected there is selected again in the
    // new box.
    box->setHistoricalSnapshot(m_timeline.selectedSnapshot());
    m_stateBox = box;

    // The actions hold a weak pointer and read the callback members when clicked. A steering
    // callback set after show() therefore works in a panel already on screen.
    const QPointer<ResponseAssistantWindow> self(this);
    ResponseAssistantPanel::Actions actions;
    actions.toggleSteering = [self] {
        if (self && self->m_onToggleSteering)
            self->m_onToggleSteering();
    };
    actions.submitSteering = [self] {
        if (self && self->m_onSubmitSteering)
            self->m_onSubmitSteering();
    };
    actions.dismiss = [self] {
        // A copy: the action may show the panel again, which replaces the callbacks.
        if (const auto dismiss = self ? self->m_onDismiss : nullptr)
            dismiss();
    };
    actions.retry = forward(self, &ResponseAssistantWindow::retry);

    ResponseAssistantPanel *panel =
        m_services.createPanel(box, m_steering, std::move(actions), panelSize());
    const QString screenName = place(*panel);

    // Attached after the placement, so that the placement is never stored.
    m_dragDelegate =
        std::make_unique<DragPersistenceDelegate>(m_services.clock, m_services.preferences);
    // The delegate is the receiver of both connections, so they end when a later show() replaces
    // it, and a panel from an earlier showing can no longer report moves to it.
    DragPersistenceDelegate *drag = m_dragDelegate.get();
    connect(panel, &ResponseAssistantPanel::movedByUser, drag,
            &DragPersistenceDelegate::windowDidMove);
    connect(panel, &ResponseAssistantPanel::dragEnded, drag, &DragPersistenceDelegate::moveEnded);

    panel->present();
    m_panel = panel;

    const QRect frame = panel->frame();
    qCInfo(lcResponseAssistantWindow).noquote()
        << QString::asprintf("ResponseAssistantWindow panel created + ordered front: "
                             "origin=(%f, %f) size=(%f, %f) screen=%s",
                             double(frame.x()), double(frame.y()), double(frame.width()),
                             double(frame.height()), qPrintable(screenName));
    // Has to follow the assignment of m_panel, as it does nothing without a panel.
    installKeyMonitor();
}

// Uses the stored origin only if both coordinates exist and enough of the panel would be visible
// there; otherwise falls back to the top centre. The returned name is only for the log line in
// show().
QString ResponseAssistantWindow::place(ResponseAssistantPanel &panel)
{
    const auto x = m_services.preferences.responseAssistantPanelOriginX();
    const auto y = m_services.preferences.responseAssistantPanelOriginY();
    const QSize size = panel.frame().size();
    if (!x || !y || !pointIsOnScreen(QPointF(*x, *y), size, m_services.screens))
        return positionTopCenter(panel);
    panel.setFrame(QRect(QPoint(qRound(*x), qRound(*y)), size));
    const auto screen = currentScreen();
    return screen ? m_services.screens.screens().at(*screen).name : QStringLiteral("?");
}

void ResponseAssistantWindow::hide()
{
    if (m_stateBox)
        m_stateBox->scrollController().cancel();
    // Work in flight falls back to idle so that the next showing doesn't open on a half-finished
    // answer. A finished answer stays in m_latestState and is shown again.
    if (m_latestState.kind == State::Kind::streaming
        || m_latestState.kind == State::Kind::preparing)
        setState(State::idle());
    // Steering and the key router are closed while m_panel is still set: giving the focus back
    // needs the panel's native window, and the router is removed through the panel.
    setSteeringOpen(false);
    removeKeyMonitor();
    if (!m_panel)
        return;
    // Cleared at once: a show during the fade builds a new panel beside the
    // fading one, which keeps its box until it is gone.
    ResponseAssistantPanel *panel = m_panel;
    m_panel = nullptr;
    m_stateBox.reset();
    panel->dismiss();
}

// The steering model's meeting is compared separately from the timeline's, because either can
// already be on this meeting. Returns true only if the timeline changed; otherwise the state and
// the box are left alone.
bool ResponseAssistantWindow::beginMeeting(const QUuid &meetingID)
{
    const bool changed = m_timeline.beginMeeting(meetingID);
    if (m_steering.meetingID() != meetingID) {
        setSteeringOpen(false);
        m_steering.beginMeeting(meetingID);
    }
    if (!changed)
        return false;
    if (m_stateBox)
        m_stateBox->scrollController().cancel();
    // A fresh id makes completeDoubleClick() refuse late content that still carries the previous
    // meeting's generation id.
    m_latestGenerationID = Uuid::create();
    m_latestState = State::idle();
    if (m_stateBox) {
        m_stateBox->setState(State::idle());
        m_stateBox->setHistoricalSnapshot(std::nullopt);
        m_stateBox->setLatestGenerationID(m_latestGenerationID);
        m_stateBox->setDoubleClickContent(std::nullopt);
    }
    return true;
}

// The action and the preparing state are stored even while hidden, for show() to copy. Without a
// meeting id the steering model stays on the meeting it has.
void ResponseAssistantWindow::beginGeneration(const std::optional<QUuid> &meetingID,
                                              const ResponseAssistantActionReference &action,
                                              const QUuid &generationID)
{
    m_latestGenerationID = generationID;
    if (m_stateBox)
        m_stateBox->scrollController().cancel();
    m_timeline.beginGeneration(meetingID);
    if (meetingID && m_steering.meetingID() != *meetingID) {
        setSteeringOpen(false);
        m_steering.beginMeeting(*meetingID);
    }
    m_latestAction = action;
    m_latestState = State::preparing();
    if (!m_stateBox)
        return;
    // Groups the writes below, so the old answer's figures and history selection are cleared
    // together with the move to preparing.
    const StateBox::Batch batch(m_stateBox.get());
    m_stateBox->setHistoricalSnapshot(std::nullopt);
    m_stateBox->setLatestGenerationID(generationID);
    m_stateBox->setDoubleClickContent(std::nullopt);
    m_stateBox->setLatestAction(action);
    m_stateBox->setState(State::preparing());
    m_stateBox->setLastTTFBMillis(std::nullopt);
    m_stateBox->setLastDiagnostics(std::nullopt);
    m_stateBox->setLastEffortTier(std::nullopt);
    m_stateBox->setLastContextFileCount(std::nullopt);
    m_stateBox->setShowDiagnostics(false);
}

// If the timeline refuses the binding, the box keeps its selection and its scrolling.
void ResponseAssistantWindow::bindGeneration(const QUuid &meetingID)
{
    if (!m_timeline.bindGeneration(meetingID) || !m_stateBox)
        return;
    m_stateBox->scrollController().cancel();
    m_stateBox->setHistoricalSnapshot(std::nullopt);
}

void ResponseAssistantWindow::setState(const State &state)
{
    m_latestState = state;
    if (m_stateBox)
        m_stateBox->setState(state);
}

// The changes run even while the panel is hidden; the batch is then given a null box.
void ResponseAssistantWindow::changeTogether(const std::function<void()> &changes)
{
    // The box may be replaced inside: a batch only holds the one it began on.
    const StateBox::Batch batch(m_stateBox.get());
    changes();
}

// The id in the caller's snapshot is ignored in favour of the current generation's. If the
// timeline refuses the entry, the state on screen stays as it was and the result is false.
bool ResponseAssistantWindow::completeGeneration(
    const ResponseAssistantGenerationSnapshot &snapshot, const QUuid &meetingID)
{
    // The entry and the generation on screen share one id, and so one scroll offset.
    ResponseAssistantGenerationSnapshot entry = snapshot;
    entry.id = m_latestGenerationID;
    if (!m_timeline.complete(entry, meetingID, HistoryCapacity))
        return false;
    setState(State::done(entry.responseContent));
    syncTimelineSelection();
    return true;
}

void ResponseAssistantWindow::completeDoubleClick(const QString &content, const QUuid &generationID,
                                                  const QUuid &meetingID)
{
    // Content that comes after the panel was hidden, or after a newer generation or meeting
    // replaced the id, is dropped.
    if (!isVisible() || generationID != m_latestGenerationID)
        return;
    if (!m_timeline.completeDoubleClick(content, generationID, meetingID))
        return;
    if (m_stateBox)
        m_stateBox->setDoubleClickContent(content);
    // The box was given the selected entry earlier, so it is read again from the timeline to pick
    // up the new content.
    syncTimelineSelection();
}

void ResponseAssistantWindow::syncTimelineSelection()
{
    if (m_stateBox)
        m_stateBox->setHistoricalSnapshot(m_timeline.selectedSnapshot());
}

void ResponseAssistantWindow::showPreviousGeneration()
{
    if (!m_stateBox)
        return;
    // Scrolling stops before the entry changes, so that a running scroll doesn't carry on into the
    // next one.
    m_stateBox->scrollController().cancel();
    m_timeline.moveBackward();
    syncTimelineSelection();
}

void ResponseAssistantWindow::showNextGeneration()
{
    if (!m_stateBox)
        return;
    m_stateBox->scrollController().cancel();
    m_timeline.moveForward();
    syncTimelineSelection();
}

void ResponseAssistantWindow::scroll(ResponseAssistantScrollDirection direction)
{
    if (m_stateBox)
        m_stateBox->scrollController().scroll(direction);
}

void ResponseAssistantWindow::endScroll(ResponseAssistantScrollDirection direction)
{
    if (m_stateBox)
        m_stateBox->scrollController().endScroll(direction);
}

// This value and the three set below live only in the box. Without a panel the call is dropped,
// and show() later takes them from the newest history entry.
void ResponseAssistantWindow::setLastTTFBMillis(std::optional<qint64> millis)
{
    if (m_stateBox)
        m_stateBox->setLastTTFBMillis(millis);
}

void ResponseAssistantWindow::setLastDiagnostics(
    const std::optional<ResponseDiagnostics> &diagnostics)
{
    if (m_stateBox)
        m_stateBox->setLastDiagnostics(diagnostics);
}

void ResponseAssistantWindow::setLastEffortTier(std::optional<ResponseEffort> tier)
{
    if (m_stateBox)
        m_stateBox->setLastEffortTier(tier);
}

void ResponseAssistantWindow::setLastContextFileCount(std::optional<qint64> count)
{
    if (m_stateBox)
        m_stateBox->setLastContextFileCount(count);
}

void ResponseAssistantWindow::setOnToggleSteering(std::function<void()> action)
{
    m_onToggleSteering = std::move(action);
}

void ResponseAssistantWindow::setOnSubmitSteering(std::function<void()> action)
{
    m_onSubmitSteering = std::move(action);
}

void ResponseAssistantWindow::retry()
{
    // A copy: a retrigger shows the panel again, which replaces m_onRetrigger.
    if (const auto retrigger = m_onRetrigger)
        retrigger();
}

void ResponseAssistantWindow::installKeyMonitor()
{
    removeKeyMonitor();
    if (!m_panel)
        return;
    const QPointer<ResponseAssistantWindow> self(this);
    // Once the window is gone the router answers false, which leaves the key unconsumed.
    m_panel->setKeyRouter([self](const ResponseAssistantKeyPress &press) {
        return self && self->routeSteeringKey(press);
    });
}

void ResponseAssistantWindow::removeKeyMonitor()
{
    if (m_panel)
        m_panel->setKeyRouter({});
}

bool ResponseAssistantWindow::routeSteeringKey(const ResponseAssistantKeyPress &press)
{
    using Key = ResponseAssistantKeyPress::Key;
    using Modifier = ResponseAssistantKeyPress::Modifier;
    using Modifiers = ResponseAssistantKeyPress::Modifiers;

    // The input method gets every key while it composes.
    if (press.composing)
        return false;
    // Escape works wherever the focus is in the panel, and each press closes one layer: the first
    // that is open ends the handling. It is consumed even if no dismiss callback is set.
    if (press.key == Key::escape && press.modifiers == Modifiers()) {
        if (m_steering.dismissPresets())
            return true;
        if (m_steering.isOpen()) {
            setSteeringOpen(false);
            return true;
        }
        // A copy: dismissing hides the panel, which may replace the callbacks.
        if (const auto dismiss = m_onDismiss)
            dismiss();
        return true;
    }
    if (!m_steering.isOpen() || !press.inSteeringField)
        return false;
    if (press.key == Key::returnKey || press.key == Key::enter) {
        // Modifiers are compared exactly, so Ctrl+Alt+Return matches neither shortcut and is
        // passed on. Ctrl+Return is consumed even when no submit action is set.
        if (press.modifiers == Modifier::ctrl) {
            if (const auto submit = m_onSubmitSteering)
                submit();
            return true;
        }
        if (press.modifiers == (Modifier::ctrl | Modifier::shift)) {
            m_steering.savePreset();
            return true;
        }
        if (press.modifiers != Modifiers())
            return false;
        if (m_steering.isPresetListOpen()) {
            m_steering.loadHighlightedPreset();
            return true;
        }
        // The field handles a plain Return itself.
        return false;
    }
    // An arrow with a modifier, such as Shift+Down, is left to the field. Plain Up and Down are
    // consumed without checking whether the preset list is open.
    if (press.modifiers != Modifiers())
        return false;
    if (press.key == Key::down) {
        m_steering.movePresetHighlight(+1);
        return true;
    }
    if (press.key == Key::up) {
        m_steering.movePresetHighlight(-1);
        return true;
    }
    return false;
}

void ResponseAssistantWindow::setSteeringOpen(bool open)
{
    // Callers such as hide() close steering without asking whether it is open; this check keeps
    // the focus from being taken or returned twice.
    if (open == m_steering.isOpen())
        return;
    m_steering.setOpen(open);
    if (open)
        m_steering.presetStore();
    else
        m_steering.dismissPresets();
    // Without a panel only the steering model changes; there is no frame to resize and no focus to
    // move.
    if (!m_panel)
        return;

    const QRect frame = m_panel->frame();
    // If the panel reports no available area, 500 pixels around its frame stand in for one. That
    // is enough room for the 60 pixels of growth from 280 to 340, so the position doesn't change.
    const QRect visible = m_panel->availableArea().value_or(frame.adjusted(-500, -500, 500, 500));
    const QRect target = frameForSteering(open, frame, visible);
    // The resize may also shift the panel to keep it visible; persistence is off meanwhile so that
    // this shift isn't stored as a place the user chose. m_dragDelegate exists whenever m_panel
    // does, since show() creates it first.
    m_dragDelegate->suppressPersistence = true;
    m_panel->setFrame(target);
    m_dragDelegate->suppressPersistence = false;

    if (open) {
        // The panel must accept focus before it can be given any. Closing goes in reverse: focus
        // is returned first, then refused.
        m_panel->setAcceptsFocus(true);
        m_services.focus.takeFocus(m_panel->nativeWindow());
        return;
    }
    m_services.focus.returnFocus(m_panel->nativeWindow());
    m_panel->setAcceptsFocus(false);
}

void ResponseAssistantWindow::resetPanelPosition()
{
    if (!m_panel)
        return;
    positionTopCenter(*m_panel);
    // The delegate is told of the move directly, and then of its end, the same order as in a real
    // drag.
    m_dragDelegate->windowDidMove(m_panel->frame().topLeft());
    m_dragDelegate->moveEnded();
}

std::optional<int> ResponseAssistantWindow::currentScreen() const
{
    const QList<ScreenInfo> screens = m_services.screens.screens();
    if (screens.isEmpty())
        return std::nullopt;
    const QString focused = m_services.screens.focusedWindowScreen();
    const QPoint pointer = m_services.screens.pointerPosition();
    int underPointer = -1;
    for (int i = 0; i < screens.size(); ++i) {
        // A match on the focused screen returns at once, even if an earlier screen holds the
        // pointer: with the pointer on screen 0 and the focus on screen 1, the result is 1. An
        // empty name is skipped, so it can't match a screen that has no name.
        if (!focused.isEmpty() && screens.at(i).name == focused)
            return i;
        if (underPointer < 0 && screens.at(i).frame.contains(pointer))
            underPointer = i;
    }
    return underPointer >= 0 ? underPointer : 0;
}

QString ResponseAssistantWindow::positionTopCenter(ResponseAssistantPanel &panel)
{
    const auto index = currentScreen();
    const QSize size = panel.frame().size();
    if (!index) {
        panel.setFrame(QRect(QPoint(0, 0), size));
        return QStringLiteral("?");
    }
    const ScreenInfo screen = m_services.screens.screens().at(*index);
    const QRect available = screen.available.isValid() ? screen.available : screen.frame;
    // No clamping: a panel wider than the screen overhangs both sides equally.
    const double x = available.x() + available.width() / 2.0 - size.width() / 2.0;
    // For a 480 wide panel on a 1920 wide area at 0, x is 960 - 240 = 720; a 2000 wide panel gets
    // -40. Rounding down keeps half pixels going left at negative positions too, where a plain
    // cast would go right.
    panel.setFrame(QRect(QPoint(int(std::floor(x)), available.y() + TopMargin), size));
    return screen.name;
}

QRect ResponseAssistantWindow::frameForSteering(bool open, const QRect &frame, const QRect &visible)
{
    const int height = open ? SteeringHeight : ClosedHeight;
    const int width = frame.width();
    // Adds x and width because QRect::right() is one less than that sum.
    const int right = visible.x() + visible.width();
    const int bottom = visible.y() + visible.height();
    const int x = std::max(visible.x(), std::min(right - width, frame.x()));
    // On a 1080 high area, a panel at y 780 opens to 340 and moves up to 1080 - 340 = 740. Closing
    // leaves it at 740, since 280 fits there and the old y isn't remembered.
    const int y = std::max(visible.y(), std::min(bottom - height, frame.y()));
    return QRect(x, y, width, height);
}

bool ResponseAssistantWindow::pointIsOnScreen(QPointF origin, QSizeF panelSize,
                                              const ScreenList &screens)
{
    const QRectF panel(origin, panelSize);
    for (const ScreenInfo &screen : screens.screens()) {
        const QRectF area = screen.available.isValid() ? screen.available : screen.frame;
        const QRectF inside = panel.intersected(area);
        // Each screen is tested alone, and parts on two screens are not added up. On a single 1920
        // wide screen a panel at x 1820 shows 100 pixels and counts, while one at 1821 shows 99
        // and doesn't.
        if (inside.width() >= MinimumVisible && inside.height() >= MinimumVisible)
            return true;
    }
    return false;
}

} // namespace quenrow
