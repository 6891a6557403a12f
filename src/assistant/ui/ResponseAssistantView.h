#pragma once

#include "assistant/ResponseAssistantPanel.h"
#include "assistant/ResponseAssistantViewModel.h"
#include "assistant/ui/ResponseMarkdownView.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVariantAnimation;

namespace quenrow {

class DiagnosticPane;
class PanelChip;
class ResponseAssistantSteering;
class StateBox;
class SteeringPresetList;
class UserPreferences;

// The whole content of the answer panel: the header with the generation badge,
// the diagnostic chips and the steering and dismiss buttons; the diagnostic
// pane; the body for the panel state; and, while steering is open, the
// composer with its preset list floating above it. It paints the panel's
// material, rounded shape and breathing accent border, and follows the state
// box and the steering model as they change.
class ResponseAssistantView : public QWidget
{
    Q_OBJECT

public:
    static constexpr double RestingBorderOpacity = 0.28;
    static constexpr double BrightBorderOpacity = 0.65;
    static constexpr int BreathDuration = 2000; // milliseconds each way
    static constexpr qreal CornerRadius = 14;
    static constexpr int ComposerHeight = 60;
    static constexpr int HeaderRowHeight = 20;

    struct Environment
    {
        UserPreferences &preferences;
        // The steering shortcut as the user reads it; none when cleared.
        std::function<std::optional<QString>()> steeringShortcut;
        // Asked when the view is first shown.
        std::function<bool()> reduceMotion;
        bool composited = true;
        // None: the desktop's handler.
        ResponseMarkdownView::LinkOpener openLink;
    };

    ResponseAssistantView(std::shared_ptr<StateBox> box, ResponseAssistantSteering &steering,
                          ResponseAssistantPanel::Actions actions, Environment environment,
                          QWidget *parent = nullptr);
    ~ResponseAssistantView() override;

    const ResponseAssistantViewModel &model() const { return m_model; }
    double borderOpacity() const { return m_borderOpacity; }
    QVariantAnimation *breathing() const { return m_breathing; }
    bool isHeaderCompact() const { return m_compact; }

    // The parts, for tests and the window.
    QWidget *header() const { return m_header; }
    PanelChip *generationChip() const { return m_generationChip; }
    PanelChip *latencyChip() const { return m_latencyChip; }
    PanelChip *effortChip() const { return m_effortChip; }
    PanelChip *contextChip() const { return m_contextChip; }
    QToolButton *steeringButton() const { return m_steeringButton; }
    QToolButton *dismissButton() const { return m_dismissButton; }
    QScrollArea *diagnosticArea() const { return m_diagnosticArea; }
    DiagnosticPane *diagnosticPane() const { return m_diagnosticPane; }
    QStackedWidget *body() const { return m_body; }
    QLabel *bodyLabel() const; // the idle, preparing or error text on screen
    QPushButton *retryButton() const { return m_retryButton; }
    ResponseMarkdownView *answerView() const { return m_answer; }
    QWidget *composer() const { return m_composer; }
    QToolButton *presetButton() const { return m_presetButton; }
    QLineEdit *steeringField() const { return m_field; }
    QToolButton *saveButton() const { return m_saveButton; }
    QToolButton *deleteButton() const { return m_deleteButton; }
    QToolButton *submitButton() const { return m_submitButton; }
    QLabel *statusLabel() const { return m_status; }
    SteeringPresetList *presetList() const { return m_presetList; }

public Q_SLOTS:
    void rebuild();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    class Header;
    class Spinner;

    // `fontSize`: the size being set, which the preferences announce before they hold it.
    void rebuildWith(std::optional<qint64> fontSize);
    void buildHeader();
    QWidget *buildBody();
    QWidget *buildComposer();
    void applyHeader();
    void applyBody();
    void applyComposer();
    void layOutHeader();
    void placePresetList();
    void startBreathing();

    std::shared_ptr<StateBox> m_box;
    ResponseAssistantSteering &m_steering;
    ResponseAssistantPanel::Actions m_actions;
    Environment m_environment;
    ResponseAssistantViewModel m_model;
    bool m_compact = false;
    bool m_shown = false;
    double m_borderOpacity = RestingBorderOpacity;
    QVariantAnimation *m_breathing = nullptr;

    QWidget *m_answerArea = nullptr;
    QWidget *m_header = nullptr;
    QLabel *m_sparkles = nullptr;
    PanelChip *m_generationChip = nullptr;
    PanelChip *m_latencyChip = nullptr;
    PanelChip *m_effortChip = nullptr;
    PanelChip *m_contextChip = nullptr;
    QToolButton *m_steeringButton = nullptr;
    QToolButton *m_dismissButton = nullptr;
    QWidget *m_headerDivider = nullptr;
    QScrollArea *m_diagnosticArea = nullptr;
    DiagnosticPane *m_diagnosticPane = nullptr;
    QWidget *m_diagnosticDivider = nullptr;
    QStackedWidget *m_body = nullptr;
    QLabel *m_idleLabel = nullptr;
    QLabel *m_preparingLabel = nullptr;
    QWidget *m_preparing = nullptr;
    QWidget *m_error = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_retryButton = nullptr;
    ResponseMarkdownView *m_answer = nullptr;
    QWidget *m_composer = nullptr;
    QToolButton *m_presetButton = nullptr;
    QLineEdit *m_field = nullptr;
    QToolButton *m_saveButton = nullptr;
    QToolButton *m_deleteButton = nullptr;
    QToolButton *m_submitButton = nullptr;
    QLabel *m_status = nullptr;
    SteeringPresetList *m_presetList = nullptr;
};

} // namespace quenrow
