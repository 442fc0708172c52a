#pragma once
// The full-window sample editor of one audio clip of the arrangement: an app bar with the edit
// commands, the options bar, the editing surface (ruler, waveform with its overlay, overview) and
// the status line. Edits go through the audio edit controller into the arrangement's history.

#include "audio_editor/audio_edit_controller.h"
#include "audio_editor/audio_editor_view.h"
#include "audio_editor/selection_playback.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSlider;
class QTimer;
class QmButton;
class QmDialogRoute;

namespace qm::audio_editor {

class AudioEditorSurface;

class AudioEditorPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTickMs = 33;

    AudioEditorPage(std::shared_ptr<timeline_panel::TimelinePanelController> panel, std::int64_t clipId, std::shared_ptr<AudioEditLink> link = {},
                    QWidget* parent = nullptr);
    ~AudioEditorPage() override;

    QString title() const;
    QString statusText() const;
    AudioEditorView& view() { return view_; }
    AudioEditController& edit() { return edit_; }
    SelectionPlayback& playback() { return playback_; }
    AudioEditorSurface* surface() const { return surface_; }
    QLineEdit* selectionField(bool start) const { return start ? startField_ : endField_; }
    QCheckBox* option(const QString& label) const;
    QmButton* action(const QString& tooltip) const;
    bool loop() const { return loop_; }
    // The last transient notification the page showed.
    const QString& lastNotice() const { return lastNotice_; }

    // The commands of the bar, the keys and the options.
    void cut();
    void copy();
    void paste();
    void deleteRange();
    void normalize();
    void reverse();
    void selectAll();
    void togglePlaySelection(bool isRepeat = false);
    // Makes the spectrogram when "Spectrogram" is switched on; done runs once it settled.
    void loadSpectrogram(std::function<void()> done = {});
    const QImage& spectrogramImage() const { return spectroImage_; }
    void undo();
    void redo();
    void fitClip();
    void zoomToSelection();
    // Advances the page's clock by one tick (the 33 ms timer calls it).
    void tick();
    // Calls back once the page has closed.
    std::function<void()> onClose;
    void closePage();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class AudioEditorSurface;
    void say(std::optional<QString> text);
    void rebuild();
    void syncFields();
    double snap(double t, bool alt);
    double toZeroCrossing(double t);
    bool hasRange() const { return view_.selection && !view_.selection->isCursor(); }
    void setSelectionFromField(bool start, const QString& text);
    void step(int direction, Qt::KeyboardModifiers modifiers);
    bool spaceFromGlobal(bool isRepeat);

    std::shared_ptr<timeline_panel::TimelinePanelController> panel_;
    std::int64_t clipId_;
    AudioEditController edit_;
    AudioEditorView view_;
    SelectionPlayback playback_;
    QElapsedTimer clock_;
    bool loop_ = false;
    bool ripple_ = false;
    bool snapGrid_ = false;
    bool snapZero_ = false;
    bool showSpectro_ = false;
    bool spectroLoading_ = false;
    QImage spectroImage_;
    QString spectroKey_;
    double edgeFadeMs_ = 5.0;
    std::optional<QString> status_;
    QString lastNotice_;
    double lastPlayhead_ = 0.0;
    bool closed_ = false;
    bool fitted_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    QLabel* title_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QLineEdit* startField_ = nullptr;
    QLineEdit* endField_ = nullptr;
    QSlider* fadeIn_ = nullptr;
    QSlider* fadeOut_ = nullptr;
    QLabel* fadeInLabel_ = nullptr;
    QLabel* fadeOutLabel_ = nullptr;
    QLabel* edgeLabel_ = nullptr;
    QmButton* play_ = nullptr;
    QmButton* paste_ = nullptr;
    AudioEditorSurface* surface_ = nullptr;
    QTimer* ticker_ = nullptr;
    std::function<void()> removeClipboardListener_;
    std::function<void()> removePeakListener_;
};

// The ruler (28 px), the wave area with its overlay, and the overview strip (34 px).
class AudioEditorSurface : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRulerHeight = 28;
    static constexpr int kOverviewHeight = 34;
    explicit AudioEditorSurface(AudioEditorPage& page, QWidget* parent = nullptr);
    QRect waveRect() const { return QRect(0, kRulerHeight, width(), std::max(0, height() - kRulerHeight - kOverviewHeight)); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    AudioEditorPage& page_;
    bool overviewDrag_ = false;
};

// Opens the page for a clip over the whole window; the page closes through Esc, Mod+W, its back
// button or when its clip disappears.
QmDialogRoute* openAudioEditor(QWidget* context, std::shared_ptr<timeline_panel::TimelinePanelController> panel, std::int64_t clipId,
                               std::shared_ptr<AudioEditLink> link = {});

// "1.2345 s" from one second on, else "12.3 ms".
QString preciseTimeText(double seconds);

}  // namespace qm::audio_editor
