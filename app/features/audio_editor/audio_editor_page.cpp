#include "audio_editor/audio_editor_page.h"

#include "audio_editor/wave_painter.h"

#include "timeline/locators.h"
#include "timeline_canvas/timeline_input_controller.h"
#include "transport/hardware_keyboard.h"
#include "transport/transport_actions.h"
#include "ui/kit/qm_controls.h"
#include "ui/kit/qm_dialogs.h"
#include "ui/theme/stage_theme.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QThreadPool>
#include <QTimer>

#include <cmath>

namespace qm::audio_editor {

namespace {

const WaveColors& colors() {
    static const WaveColors c = [] {
        const auto theme = buildStageTheme();
        return WaveColors{theme.surface, theme.primary, theme.outline, theme.onSurface, theme.secondary, theme.error};
    }();
    return c;
}

QString fixed(double v, int decimals) { return QString::number(v, 'f', decimals); }

bool isMod(const QKeyEvent& e) { return e.modifiers() & (Qt::ControlModifier | Qt::MetaModifier); }

}  // namespace

QString preciseTimeText(double seconds) {
    if (std::abs(seconds) >= 1.0) return fixed(seconds, 4) + QStringLiteral(" s");
    return fixed(seconds * 1000.0, 1) + QStringLiteral(" ms");
}

// ---- page -------------------------------------------------------------------------------------

AudioEditorPage::AudioEditorPage(std::shared_ptr<timeline_panel::TimelinePanelController> panel, std::int64_t clipId,
                                 std::shared_ptr<AudioEditLink> link, QWidget* parent)
    : QWidget(parent), panel_(std::move(panel)), clipId_(clipId), edit_(*panel_, std::move(link)) {
    setObjectName("audio-editor");
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    clock_.start();
    view_.clip = edit_.clipById(clipId_);
    view_.cursor = view_.clipStart();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    // App bar.
    auto* bar = new QHBoxLayout;
    const auto button = [this](const QString& label, const QString& tooltip, std::function<void()> fn) {
        QmButton::Props props{label, std::move(fn)};
        props.tooltip = tooltip;
        auto* b = new QmButton(props, this);
        b->setObjectName(tooltip);
        return b;
    };
    bar->addWidget(button(QStringLiteral("\u2190"), QStringLiteral("Back to arrangement (Esc)"), [this] { closePage(); }));
    title_ = new QLabel(this);
    title_->setObjectName("audio-editor-title");
    bar->addWidget(title_, 1);
    bar->addWidget(button(QStringLiteral("Fit"), QStringLiteral("Fit clip (Cmd/Ctrl+0)"), [this] { fitClip(); }));
    bar->addWidget(button(QStringLiteral("Zoom sel"), QStringLiteral("Zoom to selection (Z)"), [this] { zoomToSelection(); }));
    play_ = button(QStringLiteral("\u25B6"), QStringLiteral("Play selection (Space)"), [this] { togglePlaySelection(); });
    bar->addWidget(play_);
    bar->addWidget(button(QStringLiteral("Loop"), QStringLiteral("Loop selection (L)"), [this] {
        loop_ = !loop_;
        rebuild();
    }));
    bar->addWidget(button(QStringLiteral("Cut"), QStringLiteral("Cut selection (Cmd/Ctrl+X)"), [this] { cut(); }));
    bar->addWidget(button(QStringLiteral("Copy"), QStringLiteral("Copy selection or clip (Cmd/Ctrl+C)"), [this] { copy(); }));
    paste_ = button(QStringLiteral("Paste"), QStringLiteral("Paste at the cursor (Cmd/Ctrl+V)"), [this] { paste(); });
    bar->addWidget(paste_);
    bar->addWidget(button(QStringLiteral("Delete"), QStringLiteral("Delete selection (Delete)"), [this] { deleteRange(); }));
    bar->addWidget(button(QStringLiteral("Undo"), QStringLiteral("Undo (Cmd/Ctrl+Z)"), [this] { undo(); }));
    bar->addWidget(button(QStringLiteral("Redo"), QStringLiteral("Redo (Cmd/Ctrl+Shift+Z)"), [this] { redo(); }));
    layout->addLayout(bar);

    // Options bar.
    auto* options = new QHBoxLayout;
    options->setSpacing(16);
    const auto check = [this, options](const QString& label, bool* flag, std::function<void(bool)> after = {}) {
        auto* box = new QCheckBox(label, this);
        box->setObjectName(label);
        box->setFocusPolicy(Qt::NoFocus);
        connect(box, &QCheckBox::toggled, this, [this, flag, after](bool on) {
            *flag = on;
            if (after) after(on);
            rebuild();
        });
        options->addWidget(box);
        return box;
    };
    check(QStringLiteral("Ripple"), &ripple_);
    check(QStringLiteral("Snap to grid"), &snapGrid_);
    check(QStringLiteral("Snap to zero crossing"), &snapZero_);
    auto* normalise = button(QStringLiteral("Normalize clip"), QStringLiteral("audio-normalize"), [this] { normalize(); });
    options->addWidget(normalise);
    options->addWidget(button(QStringLiteral("Reverse selection"), QStringLiteral("audio-reverse"), [this] { reverse(); }));
    check(QStringLiteral("Spectrogram"), &showSpectro_, [this](bool on) {
        if (on) loadSpectrogram();
    });
    const auto fadeSlider = [this, &options](bool in, QLabel*& label) {
        label = new QLabel(this);
        auto* slider = new QSlider(Qt::Horizontal, this);
        slider->setObjectName(in ? "clip-fade-in" : "clip-fade-out");
        slider->setFixedWidth(120);
        slider->setFocusPolicy(Qt::NoFocus);
        connect(slider, &QSlider::valueChanged, this, [this, in](int ms) {
            if (!static_cast<QSlider*>(sender())->isSliderDown()) return;
            (in ? view_.pendingFadeIn : view_.pendingFadeOut) = ms / 1000.0;
            rebuild();
        });
        connect(slider, &QSlider::sliderReleased, this, [this, in, slider] {
            edit_.setClipFade(clipId_, in, slider->value() / 1000.0);
            (in ? view_.pendingFadeIn : view_.pendingFadeOut).reset();
            rebuild();
        });
        options->addWidget(label);
        options->addWidget(slider);
        return slider;
    };
    options->addStretch(1);
    layout->addLayout(options);
    // The second row: fades, the selection fields and the edge fade.
    options = new QHBoxLayout;
    options->setSpacing(16);
    fadeIn_ = fadeSlider(true, fadeInLabel_);
    fadeOut_ = fadeSlider(false, fadeOutLabel_);
    const auto field = [this, &options](const QString& label, bool start) {
        auto* box = new QVBoxLayout;
        box->setSpacing(2);
        box->addWidget(new QLabel(label, this));
        auto* edit = new QLineEdit(this);
        edit->setObjectName(label);
        edit->setFixedWidth(120);
        connect(edit, &QLineEdit::textEdited, this, [this, start](const QString& text) { setSelectionFromField(start, text); });
        box->addWidget(edit);
        options->addLayout(box);
        return edit;
    };
    startField_ = field(QStringLiteral("Selection start (s)"), true);
    endField_ = field(QStringLiteral("Selection end (s)"), false);
    edgeLabel_ = new QLabel(this);
    auto* edge = new QSlider(Qt::Horizontal, this);
    edge->setObjectName("edge-fade");
    edge->setRange(0, 50);
    edge->setValue(5);
    edge->setFixedWidth(100);
    edge->setFocusPolicy(Qt::NoFocus);
    connect(edge, &QSlider::valueChanged, this, [this](int ms) {
        edgeFadeMs_ = ms;
        rebuild();
    });
    options->addWidget(edgeLabel_);
    options->addWidget(edge);
    options->addStretch(1);
    layout->addLayout(options);

    surface_ = new AudioEditorSurface(*this, this);
    layout->addWidget(surface_, 1);
    statusLabel_ = new QLabel(this);
    statusLabel_->setObjectName("audio-editor-status");
    statusLabel_->setAccessibleDescription(QStringLiteral("live region"));
    layout->addWidget(statusLabel_);

    std::weak_ptr<bool> alive = alive_;
    removeClipboardListener_ = timeline::AudioClipboard::instance().onChange([this, alive] {
        if (alive.lock()) rebuild();
    });
    removePeakListener_ = panel_->viewModel.peakCache.addListener([this, alive] {
        if (alive.lock()) surface_->update();
    });
    connect(panel_.get(), &state::Notifier::changed, this, [this] { surface_->update(); });

    ticker_ = new QTimer(this);
    ticker_->setInterval(kTickMs);
    connect(ticker_, &QTimer::timeout, this, &AudioEditorPage::tick);
    ticker_->start();
    setAudioEditorOpen(true);
    transport::audioEditorSpaceHandler() = [this, alive](bool isRepeat) { return alive.lock() && spaceFromGlobal(isRepeat); };
    QTimer::singleShot(0, this, [this] { setFocus(); });
    rebuild();
}

AudioEditorPage::~AudioEditorPage() {
    *alive_ = false;
    if (!closed_) {
        closed_ = true;
        setAudioEditorOpen(false);
        if (playback_.active) edit_.stop();
        transport::audioEditorSpaceHandler() = nullptr;
    }
    if (removeClipboardListener_) removeClipboardListener_();
    if (removePeakListener_) removePeakListener_();
}

void AudioEditorPage::closePage() {
    if (closed_) return;
    closed_ = true;
    ticker_->stop();
    setAudioEditorOpen(false);
    transport::audioEditorSpaceHandler() = nullptr;
    if (playback_.active) edit_.stop();
    playback_.reset();
    if (onClose) onClose();
}

QCheckBox* AudioEditorPage::option(const QString& label) const { return findChild<QCheckBox*>(label); }
QmButton* AudioEditorPage::action(const QString& tooltip) const { return findChild<QmButton*>(tooltip); }

QString AudioEditorPage::title() const {
    if (!view_.clip) return QStringLiteral("Audio editor");
    return QStringLiteral("Audio editor  -  clip %1, track %2").arg(view_.clip->id).arg(view_.clip->trackIndex + 1);
}

QString AudioEditorPage::statusText() const {
    if (status_) return *status_;
    const double c0 = view_.clip ? view_.clipStart() : 0.0;
    if (hasRange()) {
        const auto& s = *view_.selection;
        const double length = s.end() - s.start();
        return QStringLiteral("Start ") + preciseTimeText(s.start() - c0) + QStringLiteral("   End ") + preciseTimeText(s.end() - c0) +
               QStringLiteral("   Length ") + preciseTimeText(length) + QStringLiteral(" (") +
               QString::number(std::llround(length * panel_->sampleRate())) + QStringLiteral(" samples)   ") +
               QString::fromStdString(timeline_canvas::formatRulerTime(s.start() - c0)) + QStringLiteral("-") +
               QString::fromStdString(timeline_canvas::formatRulerTime(s.end() - c0));
    }
    return QStringLiteral("Cursor ") + preciseTimeText(view_.cursor - c0) + QStringLiteral("   |   drag to select, Delete removes, Space plays, Esc closes");
}

void AudioEditorPage::say(std::optional<QString> text) {
    if (closed_) return;
    status_ = std::move(text);
    rebuild();
}

void AudioEditorPage::rebuild() {
    if (closed_) return;
    title_->setText(title());
    statusLabel_->setText(statusText());
    play_->setProps([&] {
        auto p = play_->props();
        p.label = playback_.active ? QStringLiteral("\u25A0") : QStringLiteral("\u25B6");
        p.tooltip = playback_.active ? QStringLiteral("Stop (Space)") : QStringLiteral("Play selection (Space)");
        return p;
    }());
    if (auto* loop = action(QStringLiteral("Loop selection (L)"))) {
        auto p = loop->props();
        p.selected = loop_;
        loop->setProps(p);
    }
    {
        auto p = paste_->props();
        p.onPressed = timeline::AudioClipboard::instance().clip() ? std::function<void()>([this] { paste(); }) : nullptr;
        paste_->setProps(p);
    }
    const double maxFade = std::clamp((view_.clip ? view_.clip->duration : 2.0) / 2, 0.05, 10.0);
    const auto syncFade = [&](QSlider* slider, QLabel* label, bool in) {
        const double length = in ? view_.fadeInLength() : view_.fadeOutLength();
        QSignalBlocker block(slider);
        slider->setRange(0, static_cast<int>(std::lround(maxFade * 1000)));
        if (!slider->isSliderDown()) slider->setValue(static_cast<int>(std::lround(std::clamp(length, 0.0, maxFade) * 1000)));
        label->setText((in ? QStringLiteral("Fade in ") : QStringLiteral("Fade out ")) + QString::number(std::llround(length * 1000)) + QStringLiteral(" ms"));
    };
    syncFade(fadeIn_, fadeInLabel_, true);
    syncFade(fadeOut_, fadeOutLabel_, false);
    edgeLabel_->setText(QStringLiteral("Edge fade ") + QString::number(std::llround(edgeFadeMs_)) + QStringLiteral(" ms"));
    syncFields();
    surface_->update();
}

void AudioEditorPage::syncFields() {
    const auto text = [this](bool start) {
        if (!view_.selection) return QString();
        return fixed((start ? view_.selection->start() : view_.selection->end()) - view_.clipStart(), 3);
    };
    for (bool start : {true, false}) {
        auto* f = selectionField(start);
        if (!f->hasFocus() && f->text() != text(start)) f->setText(text(start));
    }
}

void AudioEditorPage::setSelectionFromField(bool start, const QString& text) {
    bool ok = false;
    const double v = text.trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    if (!ok || !std::isfinite(v)) return;
    const double t = view_.clipStart() + std::clamp(v, 0.0, view_.clipDuration());
    const auto current = view_.selection.value_or(AudioSelection(view_.cursor, view_.cursor));
    AudioSelection next = start ? AudioSelection(t, std::max(current.end(), t)) : AudioSelection(std::min(current.start(), t), t);
    view_.selection = next.clamped(view_.clipStart(), view_.clipEnd());
    status_.reset();
    rebuild();
}

void AudioEditorPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    view_.viewWidth = surface_->width();
    if (!fitted_ && view_.viewWidth > 0 && view_.clip) {
        fitted_ = true;
        view_.fit();
    }
    surface_->update();
}

// ---- commands ---------------------------------------------------------------------------------

void AudioEditorPage::cut() {
    if (!hasRange()) return say(QStringLiteral("Select a range to cut."));
    edit_.edgeFadeSeconds = edgeFadeMs_ / 1000.0;
    const auto s = *view_.selection;
    if (edit_.cut(clipId_, s, ripple_) && !closed_) {
        view_.cursor = s.start();
        view_.selection = AudioSelection(s.start(), s.start());
        say(QStringLiteral("Cut. Paste (Cmd/Ctrl+V) puts it back anywhere."));
    }
}

void AudioEditorPage::copy() {
    if (edit_.copy(clipId_, view_.selection))
        say(QStringLiteral("Copied ") + (hasRange() ? QStringLiteral("the selection") : QStringLiteral("the clip")) +
            QStringLiteral(". Paste (Cmd/Ctrl+V) puts it at the cursor."));
    else say(std::nullopt);
}

void AudioEditorPage::paste() {
    const double at = view_.selection ? view_.selection->start() : view_.cursor;
    if (edit_.paste(clipId_, at)) say(QStringLiteral("Pasted at ") + preciseTimeText(at - view_.clipStart()) + QStringLiteral(" as a new clip on this track."));
    else say(QStringLiteral("Nothing to paste: copy or cut first."));
}

void AudioEditorPage::deleteRange() {
    if (!hasRange()) return;
    if (playback_.active) {
        edit_.stop();
        playback_.reset();
    }
    edit_.edgeFadeSeconds = edgeFadeMs_ / 1000.0;
    const auto s = *view_.selection;
    if (edit_.deleteSelection(clipId_, s, ripple_) && !closed_) {
        view_.cursor = s.start();
        view_.selection = AudioSelection(s.start(), s.start());
        rebuild();
    }
}

void AudioEditorPage::normalize() {
    const auto db = edit_.normalize(clipId_);
    const QString text = db ? QStringLiteral("Clip gain set to ") + fixed(*db, 1) + QStringLiteral(" dB so the loudest peak sits at -1 dBFS (Undo restores it).")
                            : QStringLiteral("Normalize needs the waveform to be loaded and the clip not to be silent.");
    if (window()) showToast(window(), text);
    lastNotice_ = text;
}

void AudioEditorPage::reverse() {
    say(QStringLiteral("Reversing..."));
    std::weak_ptr<bool> alive = alive_;
    edit_.reverse(clipId_, view_.selection, [this, alive](std::optional<std::string> failure) {
        if (!alive.lock()) return;
        say(failure ? QString::fromStdString(*failure) : QStringLiteral("Reversed."));
    });
}

void AudioEditorPage::loadSpectrogram(std::function<void()> done) {
    const auto finish = [done] {
        if (done) done();
    };
    const auto off = [this](const QString& message) {
        spectroLoading_ = false;
        showSpectro_ = false;
        if (auto* box = option(QStringLiteral("Spectrogram"))) {
            QSignalBlocker block(box);
            box->setChecked(false);
        }
        say(message);
    };
    auto link = edit_.link();
    if (!view_.clip || !link) {
        off(QStringLiteral("The spectral view is not available in this build"));
        return finish();
    }
    const auto clip = *view_.clip;
    const QString key = QStringLiteral("%1:%2:%3").arg(clip.bufferId).arg(clip.sourceOffset).arg(clip.duration);
    if (key == spectroKey_ && !spectroImage_.isNull()) {
        rebuild();
        return finish();
    }
    spectroLoading_ = true;
    rebuild();
    std::weak_ptr<bool> alive = alive_;
    // A short wait lets the progress show before the work starts; the work runs off the UI thread.
    QTimer::singleShot(30, this, [this, alive, link, clip, key, off, finish] {
        QThreadPool::globalInstance()->start([this, alive, link, clip, key, off, finish] {
            auto data = link->spectrogram(clip.bufferId, clip.sourceOffset, clip.sourceOffset + clip.duration);
            const auto error = data ? std::string() : link->lastError();
            QMetaObject::invokeMethod(qApp, [this, alive, data = std::move(data), error, key, off, finish] {
                if (!alive.lock() || closed_) return finish();
                if (!data) {
                    off(error.empty() ? QStringLiteral("The spectrogram could not be made") : QString::fromStdString(error));
                    return finish();
                }
                QImage image(data->columns, data->bins, QImage::Format_RGBA8888);
                for (int i = 0; i < data->columns; ++i)
                    for (int j = 0; j < data->bins; ++j) {
                        const auto rgb = heat(data->bytes[static_cast<size_t>(i * data->bins + j)] / 255.0);
                        image.setPixel(i, data->bins - 1 - j, qRgba(rgb[0], rgb[1], rgb[2], 255));
                    }
                spectroImage_ = std::move(image);
                spectroKey_ = key;
                spectroLoading_ = false;
                rebuild();
                finish();
            });
        });
    });
}

void AudioEditorPage::selectAll() {
    view_.selection = AudioSelection(view_.clipStart(), view_.clipEnd());
    rebuild();
}

void AudioEditorPage::undo() { panel_->editor->commandHistory().undo(); }
void AudioEditorPage::redo() { panel_->editor->commandHistory().redo(); }

void AudioEditorPage::fitClip() {
    view_.fit();
    rebuild();
}

void AudioEditorPage::zoomToSelection() {
    if (hasRange()) view_.fit(view_.selection);
    rebuild();
}

void AudioEditorPage::togglePlaySelection(bool isRepeat) {
    if (isRepeat) return;
    if (!playback_.active && !edit_.playing()) {
        if (hasRange()) {
            playback_.start(std::chrono::milliseconds(clock_.elapsed()), edit_.playheadSeconds());
            edit_.playFrom(view_.selection->start());
        } else {
            edit_.playFrom(view_.cursor);
        }
    } else {
        edit_.stop();
        playback_.reset();
    }
    rebuild();
}

bool AudioEditorPage::spaceFromGlobal(bool isRepeat) {
    if (closed_) return false;
    const bool focused = hasFocus() || isAncestorOf(QApplication::focusWidget());
    const bool textFocus = qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr;
    if (!focused && !(hasRange() && !textFocus)) return false;
    togglePlaySelection(isRepeat);
    return true;
}

void AudioEditorPage::tick() {
    if (closed_) return;
    const auto clip = edit_.clipById(clipId_);
    if (!clip) return closePage();
    view_.clip = clip;
    const double playhead = edit_.playheadSeconds();
    const auto action = playback_.tick({std::chrono::milliseconds(clock_.elapsed()), playhead, edit_.playing(), view_.selection, loop_});
    if (action == SelectionPlaybackAction::stopAtEnd) edit_.stop();
    else if (action == SelectionPlaybackAction::loopBack && view_.selection) edit_.seekSeconds(view_.selection->start());
    if (playhead != lastPlayhead_ || playback_.active || action != SelectionPlaybackAction::none) {
        lastPlayhead_ = playhead;
        rebuild();
    }
}

// ---- snapping and keys ------------------------------------------------------------------------

double AudioEditorPage::toZeroCrossing(double t) {
    if (!view_.clip) return t;
    const double linked = edit_.zeroCrossingNear(*view_.clip, t);
    if (linked != t) return linked;
    auto& cache = panel_->viewModel.peakCache;
    const auto* lists = cache.bufferPeaks(view_.clip->bufferId);
    const auto block = cache.bufferBlockFrames(view_.clip->bufferId);
    if (!lists || lists->empty() || !block || *block <= 0 || !lists->front() || lists->front()->blockCount() < 1) return t;
    const double sr = panel_->sampleRate();
    const double L = static_cast<double>(*block);
    const auto w = static_cast<std::int64_t>(std::ceil(sr * 0.02 / L));
    const auto c = static_cast<std::int64_t>(std::floor((t - view_.clipStart() + view_.clip->sourceOffset) * sr / L));
    const auto& peaks = *lists->front();
    std::optional<std::int64_t> best;
    double bestScore = 0;
    for (std::int64_t i = std::max<std::int64_t>(c - w, 0); i <= std::min(peaks.blockCount() - 1, c + w); ++i) {
        const auto r = peaks.getPeakRange(i, i + 1);
        if (!(r.min <= 0 && r.max >= 0)) continue;
        const double score = (r.max - r.min) + std::abs(static_cast<double>(i - c)) * 0.02 / std::max<double>(static_cast<double>(w), 1.0);
        if (!best || score < bestScore) {
            best = i;
            bestScore = score;
        }
    }
    if (!best) return t;
    return view_.clampToClip((static_cast<double>(*best) + 0.5) * L / sr - view_.clip->sourceOffset + view_.clipStart());
}

double AudioEditorPage::snap(double t, bool alt) {
    t = view_.clampToClip(t);
    if (alt) return t;
    if (snapZero_ && !snapGrid_) return toZeroCrossing(t);
    if (!snapGrid_) return t;
    // The arrangement's default time maps: the grid of a 120 bpm, 4/4 project.
    const audio_edit::TimeMaps maps;
    const double pxPerBeat = 60.0 / maps.tempoMap.bpmAtTick(0) / view_.secPerPx;
    return view_.clampToClip(audio_edit::snapSecondsToGrid(maps, t, pxPerBeat));
}

void AudioEditorPage::step(int direction, Qt::KeyboardModifiers modifiers) {
    double by = view_.secPerPx;
    if (modifiers & Qt::AltModifier) by = 1.0 / panel_->sampleRate();
    else if (modifiers & Qt::ShiftModifier) by = 60.0 / timeline::TempoMap::constant().bpmAtTick(0) / 4;
    by *= direction;
    if (hasRange()) {
        view_.selection = view_.selection->withEnd(view_.selection->end() + by).clamped(view_.clipStart(), view_.clipEnd());
    } else {
        view_.cursor = view_.clampToClip(view_.cursor + by);
        view_.selection = AudioSelection(view_.cursor, view_.cursor);
    }
    rebuild();
}

void AudioEditorPage::keyPressEvent(QKeyEvent* e) {
    const bool mod = isMod(*e);
    const int key = e->key();
    const auto stamp = transport::HardwareKeyboard::instance().currentStamp();
    if (key == Qt::Key_Escape || (mod && key == Qt::Key_W)) return closePage();
    if (key == Qt::Key_Delete || key == Qt::Key_Backspace) return deleteRange();
    if (key == Qt::Key_Space) {
        transport::handleKeyOnce(this, stamp, [this, e] {
            togglePlaySelection(e->isAutoRepeat());
            return true;
        });
        return;
    }
    if (!mod && key == Qt::Key_L) {
        loop_ = !loop_;
        return rebuild();
    }
    if (mod && key == Qt::Key_A) return selectAll();
    if (mod && key == Qt::Key_C) return copy();
    if (mod && key == Qt::Key_X) return cut();
    if (mod && key == Qt::Key_V) return paste();
    if (mod && (key == Qt::Key_Z || key == Qt::Key_Y)) {
        const bool redoing = key == Qt::Key_Y || (e->modifiers() & Qt::ShiftModifier);
        transport::handleKeyOnce(this, stamp, [this, redoing] {
            redoing ? redo() : undo();
            return true;
        });
        return;
    }
    if (mod && key == Qt::Key_0) return fitClip();
    if (mod && (key == Qt::Key_Equal || key == Qt::Key_Plus)) {
        view_.zoomAt(1.5, view_.viewWidth / 2);
        return rebuild();
    }
    if (mod && key == Qt::Key_Minus) {
        view_.zoomAt(2.0 / 3.0, view_.viewWidth / 2);
        return rebuild();
    }
    if (!mod && key == Qt::Key_Z) return zoomToSelection();
    if (key == Qt::Key_Left || key == Qt::Key_Right) return step(key == Qt::Key_Left ? -1 : 1, e->modifiers());
    QWidget::keyPressEvent(e);
}

// ---- surface ----------------------------------------------------------------------------------

AudioEditorSurface::AudioEditorSurface(AudioEditorPage& page, QWidget* parent) : QWidget(parent), page_(page) {
    setObjectName("audio-editor-surface");
    setMinimumHeight(kRulerHeight + kOverviewHeight + 80);
    setMouseTracking(false);
    setCursor(Qt::CrossCursor);
}

void AudioEditorSurface::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const auto& c = colors();
    auto& v = page_.view_;
    const double W = width();
    const auto& cache = page_.panel_->viewModel.peakCache;
    const double sr = page_.panel_->sampleRate();

    // Ruler: time 0 at the clip start.
    const QRect ruler(0, 0, width(), kRulerHeight);
    p.fillRect(ruler, c.background);
    {
        const double interval = timeline_canvas::niceTimeInterval(v.secPerPx * 90);
        const double step = interval / 5;
        QFont small = p.font();
        small.setPixelSize(10);
        p.setFont(small);
        const double viewEnd = v.viewStart + W * v.secPerPx;
        for (auto k = static_cast<std::int64_t>(std::floor((v.viewStart - v.clipStart()) / step));
             static_cast<double>(k) * step <= viewEnd - v.clipStart() + step; ++k) {
            const double t = static_cast<double>(k) * step;
            const double x = v.pixelOf(v.clipStart() + t);
            const bool major = k % 5 == 0;
            p.setPen(QPen(c.grid, 1));
            p.drawLine(QLineF(x, kRulerHeight, x, major ? 0 : kRulerHeight * 0.65));
            if (!major) continue;
            const QString label = interval >= 1.0 ? QString::fromStdString(timeline_canvas::formatRulerTime(t)) : fixed(t, interval >= 0.01 ? 2 : 3);
            p.setPen(c.muted);
            p.drawText(QPointF(x + 3, 2 + p.fontMetrics().ascent()), label);
        }
    }

    // Wave area and its overlay.
    const QRect wave = waveRect();
    if (v.clip) {
        p.save();
        p.setClipRect(wave);
        paintWaveform(p, wave, c, *v.clip, cache.bufferPeaks(v.clip->bufferId), cache.bufferBlockFrames(v.clip->bufferId), sr, v.viewStart, v.secPerPx, true,
                      page_.showSpectro_ ? &page_.spectroImage_ : nullptr);
        p.restore();
    } else {
        p.fillRect(wave, c.background);
        p.setPen(c.muted);
        p.drawText(wave, Qt::AlignCenter, QStringLiteral("Clip not found"));
    }
    p.save();
    p.setClipRect(wave);
    p.setRenderHint(QPainter::Antialiasing);
    const double top = wave.top(), H = wave.height();
    if (v.selection) {
        const double a = v.pixelOf(v.selection->start()), b = v.pixelOf(v.selection->end());
        if (!v.selection->isCursor()) {
            p.fillRect(QRectF(a, top, b - a, H), withAlpha(c.selection, 0.25));
            p.setPen(QPen(c.selection, 2));
            p.drawLine(QLineF(a, top, a, top + H));
            p.drawLine(QLineF(b, top, b, top + H));
            p.setPen(Qt::NoPen);
            p.setBrush(c.selection);
            for (double x : {a, b}) p.drawRoundedRect(QRectF(x - 4, top + H / 2 - 14, 8, 28), 3, 3);
        } else {
            p.setPen(QPen(c.muted, 1));
            p.drawLine(QLineF(a, top, a, top + H));
        }
    }
    if (v.clip) {
        const double fin = v.fadeInLength(), fout = v.fadeOutLength();
        const double xs = v.pixelOf(v.clipStart()), xe = v.pixelOf(v.clipEnd());
        p.setPen(QPen(withAlpha(c.muted, 0.5), 1.5));
        if (fin > 0) p.drawLine(QLineF(xs, top + H - 2, v.pixelOf(v.clipStart() + fin), top + 12));
        if (fout > 0) p.drawLine(QLineF(v.pixelOf(v.clipEnd() - fout), top + 12, xe, top + H - 2));
        p.setPen(Qt::NoPen);
        p.setBrush(c.accent);
        for (double x : {v.pixelOf(v.clipStart() + fin), v.pixelOf(v.clipEnd() - fout)}) p.drawRoundedRect(QRectF(x - 5, top + 7, 10, 10), 2, 2);
    }
    const double ph = v.pixelOf(page_.lastPlayhead_);
    if (ph >= 0 && ph <= W) {
        p.setPen(QPen(c.accent, 1.5));
        p.drawLine(QLineF(ph, top, ph, top + H));
    }
    p.restore();

    // Overview: the whole clip with the visible range.
    const QRect overview(0, height() - kOverviewHeight, width(), kOverviewHeight);
    if (v.clip) {
        const double spp = std::max(v.clip->duration / std::max(W, 1.0), 1e-9);
        paintWaveform(p, overview, c, *v.clip, cache.bufferPeaks(v.clip->bufferId), cache.bufferBlockFrames(v.clip->bufferId), sr, v.clipStart(), spp, false);
        const double d = std::max(v.clip->duration, 1e-9);
        const double left = std::clamp((v.viewStart - v.clipStart()) / d * W, 0.0, W);
        const double right = std::max(std::clamp((v.viewStart + v.viewWidth * v.secPerPx - v.clipStart()) / d * W, 0.0, W), left + 2);
        p.fillRect(QRectF(left, overview.top(), right - left, kOverviewHeight), withAlpha(c.selection, 0.25));
    } else {
        p.fillRect(overview, c.background);
    }
}

void AudioEditorSurface::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    page_.setFocus();
    const QPointF pos = e->position();
    if (pos.y() >= height() - kOverviewHeight) {
        overviewDrag_ = true;
        page_.view_.overviewJump(pos.x(), width());
        return page_.rebuild();
    }
    const bool alt = e->modifiers() & Qt::AltModifier;
    page_.view_.down(pos.x(), pos.y() - kRulerHeight, e->modifiers() & Qt::ShiftModifier, [this, alt](double t) { return page_.snap(t, alt); });
    page_.status_.reset();
    page_.rebuild();
}

void AudioEditorSurface::mouseMoveEvent(QMouseEvent* e) {
    const QPointF pos = e->position();
    if (overviewDrag_) {
        page_.view_.overviewJump(pos.x(), width());
        return page_.rebuild();
    }
    const bool alt = e->modifiers() & Qt::AltModifier;
    if (page_.view_.move(pos.x(), pos.y() - kRulerHeight, [this, alt](double t) { return page_.snap(t, alt); })) page_.rebuild();
}

void AudioEditorSurface::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    if (std::exchange(overviewDrag_, false)) return;
    const auto release = page_.view_.up();
    if (release.fade) page_.edit_.setClipFade(page_.clipId_, release.fade->first, release.fade->second);
    if (release.seekTo) page_.edit_.seekSeconds(*release.seekTo);
    page_.rebuild();
}

void AudioEditorSurface::wheelEvent(QWheelEvent* e) {
    const double dy = e->angleDelta().y() / 8.0;
    if (e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) {
        page_.view_.zoomAt(std::exp(-(-dy) / 200.0), e->position().x());
    } else {
        const double dx = e->angleDelta().x() / 8.0;
        page_.view_.scrollBy(-(dx != 0 ? dx : dy));
    }
    page_.rebuild();
}

// ---- route ------------------------------------------------------------------------------------

QmDialogRoute* openAudioEditor(QWidget* context, std::shared_ptr<timeline_panel::TimelinePanelController> panel, std::int64_t clipId,
                               std::shared_ptr<AudioEditLink> link) {
    QmDialogRoute::Options options;
    options.barrierColor = QColor::fromRgba(0xFF000000);
    // The page covers the whole window, so only Escape reaches the route's dismissal.
    options.barrierDismissible = true;
    options.place = [](const QSize& window, QWidget*) { return QRect(QPoint(0, 0), window); };
    return openQmDialogRoute(
        context,
        [&](QmDialogRoute& route) {
            auto* page = new AudioEditorPage(std::move(panel), clipId, std::move(link));
            QPointer<QmDialogRoute> guard(&route);
            page->onClose = [guard] {
                if (guard) guard->close(std::nullopt);
            };
            return page;
        },
        options);
}

}  // namespace qm::audio_editor
