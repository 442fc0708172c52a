#pragma once
// The state of each processing stage of the voice effects engine, sized for a sample rate at
// preparation so that rendering never allocates. Every stage has a reset that clears its
// running audio state (buffers keep their sizes) and seeds its generator.

#include "voicefx/engine/biquad_section.h"
#include "voicefx/engine/block_settings.h"
#include "voicefx/engine/rings.h"
#include "voicefx/engine/samples.h"
#include "voicefx/engine/voice_analysis.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace qm::voicefx::engine {

// The engine's one random generator (mulberry32): a 32-bit state advanced by 0x6D2B79F5 per draw.
struct NoiseGen {
    std::uint32_t state = 0;
    std::uint32_t next() {
        state += 0x6D2B79F5u;
        std::uint32_t z = state;
        z = (z ^ (z >> 15)) * (z | 1u);
        z ^= z + (z ^ (z >> 7)) * (z | 61u);
        return z ^ (z >> 14);
    }
    float uniform() { return static_cast<float>(next() >> 8) / 16777216.0f; }
    float bipolar() { return 2.0f * uniform() - 1.0f; }
};

// What every seeded stage keeps: its rate, the control block length, its seed and generator.
struct SeededStage {
    double sampleRate = 48000.0;
    int blockSize = 32;
    int seed = 1;
    NoiseGen rng;

    void setRate(double rate, int block) {
        sampleRate = rate;
        blockSize = block;
    }
    // Stores the seed and restarts the generator from it.
    void seedWith(int newSeed) {
        seed = newSeed;
        rng.state = static_cast<std::uint32_t>(newSeed);
    }
};

struct GrainSlot {
    bool active = false;
    float delay = 0.0f, rate = 1.0f, windowStep = 0.0f;
    float gainL = 1.0f, gainR = 1.0f;
    std::int32_t length = 0, age = 0;
    std::int32_t object = -1;
};

struct GrainObject {
    float azimuth = 0.0f, elevation = 0.0f, distance = 2.0f;
    bool active = false;
};

// The granular layer: up to 128 windowed grains read from a history ring some hundreds of
// milliseconds behind the voice, each with its own rate and pan, on the stereo bus or sent to
// one of 16 grain objects that the spatial stage places.
struct GrainCloud {
    static constexpr int kSlots = 128;
    static constexpr int kObjects = 16;
    static constexpr int kWindow = 1025;
    std::array<GrainSlot, kSlots> slots{};
    std::array<float, kWindow> windowTable{};
    NoiseGen spawnRng, objectRng;
    std::array<bool, kObjects> objectInUse{};
    std::array<GrainObject, kObjects> objects{};
    std::array<float, kObjects> objectSends{};
    double sampleRate = 48000.0;
    float spawnPhase = 0.0f, spawnThreshold = 1.0f;
    int activeCount = 0;
    int maxGrains = kSlots;

    void prepare(double sampleRate);
    // Frees every slot and object and seeds the spawn generator with the seed and the object
    // generator with 77 - seed x 0x61C8864F; the grain count and cap stay.
    void reset(int seed);
    // One sample: adds the stereo bus into left and right and leaves the object sends.
    void process(const HistoryRing& ring, const GrainParams& params, float& left, float& right);
    // Starts at most one grain; always takes four draws of the spawn generator.
    void spawnGrain(const HistoryRing& ring, const GrainParams& params);
};

struct Harmonizer {
    static constexpr int kVoices = 5;
    double sampleRate = 48000.0;
    int blockSize = 32;
    std::vector<float> ring;
    std::uint64_t mask = 0, writeIndex = 0;
    NoiseGen rng;
    std::uint32_t humaniseCounter = 0;
    std::array<float, kVoices> ratios{}, drifts{}, driftTargets{}, phases{};
    bool firstBlock = true;
    int voiceCap = kVoices;

    void prepare(double sampleRate, int blockSize);
    void reset(int seed);
    // Renders count (at most 32) samples of the harmony voices from the mono input; the input is
    // read before anything is written, so it may alias an output.
    void process(const float* input, float* left, float* right, int count, const HarmonySettings& settings);
};

struct Echo {
    static constexpr int kLines = 4;
    double sampleRate = 48000.0;
    std::array<std::vector<float>, kLines> lines;
    std::uint64_t mask = 0, writeIndex = 0;
    std::array<float, kLines> smoothedDelay{}, filterState{};
    float echoEnergy = 0.0f, inputEnergy = 0.0f, peakMemory = 0.0f, envelope = 0.0f;
    // Runaway guard: its flag and gain, the 50 ms check counter, the growth runs and the echo
    // energy remembered at the previous short and long checks.
    bool guard = false;
    float guardGain = 1.0f;
    int checkCounter = 0, growthRun = 0, longCheckCounter = 0, slowGrowthRun = 0;
    float energyAtCheck = 0.0f, energyAtLongCheck = 0.0f;
    bool firstBlock = true;
    int seed = 1;

    void prepare(double sampleRate);
    void reset(int seed);
    void process(const float* input, float* left, float* right, int count, const EchoSettings& settings);
};

struct LateReverb {
    static constexpr int kLines = 8;
    double sampleRate = 48000.0;
    std::array<float, kLines> lineLength{};
    std::array<std::vector<float>, kLines> lines;
    std::array<std::uint64_t, kLines> lineMask{};
    std::vector<float> preDelay;
    std::uint64_t preDelayMask = 0;
    std::array<int, 2> diffuserLength{};
    std::array<std::vector<float>, 2> diffusers;
    std::array<std::uint64_t, 2> diffuserMask{};
    std::uint64_t writeIndex = 0, preDelayWrite = 0;
    std::array<std::uint64_t, 2> diffuserWrite{};
    std::array<float, kLines> damping{}, smoothedLength{};
    bool firstBlock = true;
    int seed = 1;

    void prepare(double sampleRate);
    void reset(int seed);
    void process(const float* input, float* left, float* right, int count, const SpaceSettings& settings);
};

struct Texture {
    double sampleRate = 48000.0;
    int blockSize = 32;
    std::array<std::uint32_t, 3> rng{};  // left noise, right noise, crackle
    std::array<float, 4> running{};      // colour low-pass left and right, 80 Hz low-pass left and right
    float envelope = 0.0f, swellPhase = 0.0f;
    std::array<float, 2> crackles{};
    const SampleBuffer* sample = nullptr;
    std::int32_t position = 0;

    void prepare(double sampleRate, int blockSize);
    void reseed(int seed);
    // The input only drives the envelope the bed follows.
    void process(const float* input, float* left, float* right, int count, const TextureSettings& settings);
};

struct FreezeVoice {
    bool active = false;
    float position = 0.0f, increment = 1.0f, gainL = 0.0f, gainR = 0.0f;
    std::int32_t age = 0;
};

// Holds the voice in place: when hold turns on, the last segmentSec of the voice is captured
// with a seamless loop point and played as four overlapping 100 ms voices walking through it.
struct FreezeStage : SeededStage {
    std::vector<float> ring;
    std::uint64_t mask = 0, writeIndex = 0;
    std::vector<float> segment;
    int segmentLength = 1;
    std::vector<float> window;
    std::array<FreezeVoice, 4> voices{};
    FreezeSettings settings;
    int crossfadeLength = 0, maxSegment = 0, voiceLength = 0, spawnInterval = 0;
    float fadeStep = 0.0f, dcCoef = 0.0f;
    float fade = 0.0f, playhead = 0.0f;
    std::int32_t spawnCountdown = 0;
    float level = 1.0f, dcLeft = 0.0f, dcRight = 0.0f;

    void prepare(double sampleRate, int blockSize, int seed);
    void reset();
    // Adds count (at most 32) samples into both outputs; with a second input the mean is used.
    void process(const float* input, const float* second, float* left, float* right, int count);
    // Copies the segment that ends crossfadeLength samples before the newest input, blends its
    // head with what followed it, and clears the playhead, the countdown and the voices.
    void captureSegment();
    // The start within 5 ms of the playhead whose following samples best continue the oldest
    // running voice (direction -1 reads backwards); the playhead itself without a running voice.
    float findBestMatch(float playhead, float direction) const;
    void spawnVoice();
};

struct SpectralStage : SeededStage {
    static constexpr int kFrame = 1024;
    static constexpr int kHop = kFrame / 4;
    static constexpr int kBins = kFrame / 2 + 1;
    enum Frame : std::size_t { InputRing = 0, OutputLeft = 1, OutputRight = 2, Real = 3, Imag = 4 };
    enum Bin : std::size_t { Magnitude = 0, BinReal = 1, BinImag = 2, Smoothed = 3, Blurred = 4 };
    std::vector<float> cosTable, window;
    std::vector<std::uint16_t> bitReverse;
    std::array<std::vector<float>, 5> frames;  // indexed by Frame
    std::array<std::vector<float>, 5> bins;    // indexed by Bin
    std::array<std::array<std::uint16_t, kBins>, 2> phaseIndex{};
    float fadeStep = 0.0f, dcCoef = 0.0f;
    // The input ring's write index (after a write, the oldest sample of the newest frame) and
    // the output rings' read index, where the next frame adds in.
    std::uint32_t inputPosition = 0, outputPosition = 0;
    int hopCount = 0;
    // The layer's settings.
    bool freeze = false;
    float blur = 0.0f, targetLevel = 1.0f, width = 0.6f;
    float fade = 0.0f, level = 1.0f, dcLeft = 0.0f, dcRight = 0.0f;
    float freezeMix = 0.0f;
    int frozenFrames = 0;

    void prepare(double sampleRate, int seed);
    void reset();
    // Adds count (at most 32) samples into both outputs, a frame every 256 samples while the
    // stage is active (frozen or blurred) or fading out; with a second input the mean is used.
    void process(const float* input, const float* second, float* left, float* right, int count);
    // One analysis and two syntheses: blurs the newest frame's magnitudes over time and
    // frequency, holds them while frozen with drawn phases, and adds both channels into the
    // output rings.
    void processFrame();
    // In-place forward transform of 1024 complex values.
    void fft(float* re, float* im) const;
};

// A two-head pitch shifter inside a damped stereo feedback loop: each pass climbs by the shift.
struct ShimmerStage : SeededStage {
    std::vector<float> shiftRing;
    std::uint64_t shiftMask = 0, shiftWrite = 0;
    std::vector<float> tailLeft, tailRight;
    std::uint64_t tailMask = 0, tailWrite = 0;
    ShimmerSettings settings;
    float window = 0.0f, phase = 0.0f, level = 1.0f, dcCoef = 0.0f, loopHighCoef = 0.0f;
    float dampLeft = 0.0f, dampRight = 0.0f, loopHighLeft = 0.0f, loopHighRight = 0.0f, dcLeft = 0.0f, dcRight = 0.0f;
    float tailLenLeft = 0.0f, tailLenRight = 0.0f, returnLeft = 0.0f, returnRight = 0.0f;
    bool firstRun = true;

    void prepare(double sampleRate, int seed);
    void reset();
    // Adds count (at most 32) samples into both outputs; with a second input the mean of both
    // is shifted.
    void process(const float* input, const float* second, float* left, float* right, int count);
};

// Three to five parallel band-pass filters on the formants of a vowel, morphing between five
// vowels or following the formants measured in the voice.
struct FormantStage {
    static constexpr int kBands = 5;
    FormantSettings settings;
    double sampleRate = 48000.0;
    float level = 1.0f;
    int blockSize = 32;
    std::array<float, kBands> centres{};
    std::array<float, kBands> a1{}, a2{}, a3{};
    std::array<float, kBands * 2 * 2> states{};  // band x channel x (c1, c2)

    void prepare(double sampleRate, int blockSize);
    // Clears the filter states, marks every centre unset (-1) and sets the level to its target.
    void reset();
    // The band's centre target for the settings (before the clamp to the sample rate).
    float targetCentre(int band) const;
    // With one input its filtered voice is added to both outputs; with two each input has its
    // own filter states and output. Works in sub-chunks of at most 32 samples.
    void process(const float* input, const float* second, float* left, float* right, int count);
};

// A bank of up to 24 two-pole resonators tuned to the partials of a bell, a closed pipe or a
// membrane. Configuring keeps the ringing states, so a change retunes rather than cuts.
struct ModalBank : SeededStage {
    static constexpr int kModes = 24;
    ModalSettings settings;
    int activeModes = 0;
    std::array<float, kModes> b1{}, b2{}, inGain{}, gainL{}, gainR{}, y1{}, y2{};
    int modeCap = kModes;

    void prepare(double sampleRate, int blockSize);
    // Clears the resonator states (and reseeds).
    void reset(int seed);
    void configure(const ModalSettings& settings);
    // Adds count (at most 32) samples of the ringing modes, each channel soft-clipped.
    void process(const float* input, float* left, float* right, int count);
};

// Eight to twelve plucked-string loops tuned to the notes of a scale, ringing in sympathy.
struct StringBank : SeededStage {
    static constexpr int kStrings = 12;
    std::size_t lineLength = 0;
    std::uint64_t lineMask = 0;
    std::vector<float> lines;  // kStrings lines of lineLength each
    StringSettings settings;
    float feedbackGain = 0.0f, exciteGain = 0.0f, outputScale = 0.0f;
    int activeStrings = 0;
    std::array<float, kStrings> freqHz{}, delay{}, loopCoef{}, loopState{}, e0{}, e2{}, f1{}, f2{}, s1{}, s2{}, panL{}, panR{};
    std::array<std::uint64_t, kStrings> writeCount{};

    void prepare(double sampleRate, int blockSize);
    // Clears the lines, the write counters and all states (and reseeds).
    void reset(int seed);
    // Tunes the strings and sets the coefficients; lines and states are kept.
    void configure(const StringSettings& settings);
    // One input sample through every string; the soft-clipped left and right outputs.
    void processSample(float x, float& left, float& right);
    // Adds count (at most 32) samples into both outputs.
    void process(const float* input, float* left, float* right, int count);
};

// The lo-fi drive: a biased tanh shaper, sample-and-hold rate reduction, bit reduction, a low
// cut and a tone filter; mono, added to both channels.
struct SaturationStage : SeededStage {
    SaturationSettings settings;
    float driveGain = 1.0f, smoothGain = -1.0f, biasIn = 0.0f, biasOut = 0.0f, quantStep = 0.0f, holdStep = 1.0f,
          toneCoef = 0.0f, lowCoef = 0.0f, outScale = 0.9f, gainCoef = 0.0f;
    bool noQuantise = true, toneFilterOn = false, lowCutOn = false;
    bool clearedToneOn = false, clearedLowOn = false;
    float held = 0.0f, holdPhase = 0.0f, prevHeld = 0.0f, dcOut = 0.0f, toneState = 0.0f;
    std::array<BiquadSection, 2> highPass{}, lowPass{};

    void prepare(double sampleRate, int blockSize);
    // Every biquad becomes the identity, every state 0, and the next block snaps its drive.
    void reset(int seed);
    // Per-block values and filter coefficients from the settings.
    void prepareBlock();
    // One sample through the chain at drive gain g (the caller glides smoothGain).
    float processSample(float x, float g);
    // prepareBlock, then count (at most 32) samples added to both outputs.
    void process(const float* input, float* left, float* right, int count);
};

// A monophonic synthesiser played by the voice: follows the tracked pitch with a glide, opens
// while the voice is voiced and follows its loudness.
struct SynthVoice : SeededStage {
    enum EnvelopeState : std::uint8_t { Idle = 0, Attack = 1, Sustain = 2, Release = 3 };
    SynthSettings settings;
    float phase1 = 0.0f, phase2 = 0.0f, subPhase = 0.0f;
    float pitch = 0.0f, targetPitch = 0.0f;
    bool pitchSet = false, gate = false, wasActive = false, retrigger = false;
    float loudness = 0.0f, envelope = 0.0f;
    EnvelopeState envState = Idle;
    float level = 0.0f, filterLeft = 0.0f, filterRight = 0.0f;

    void prepare(double sampleRate, int blockSize);
    // Phases from three draws of the seed's generator, pitch log2(220), everything else cleared.
    void reset(int seed);
    // Takes the voice: a pitch of 20..4000 Hz becomes the target (the first also the pitch), the
    // voiced flag the gate, the loudness (0..1) the level to follow, an onset a retrigger.
    void follow(const VoiceState& voice);
    // Adds count (at most 32) samples into both outputs.
    void process(float* left, float* right, int count);
};

// Pitch-synchronous overlap-add: grains two periods long, read at the formant factor and laid
// down one period apart divided by the pitch ratio.
struct PitchShifter {
    double sampleRate = 48000.0;
    int blockSize = 32;
    std::vector<float> input, output;
    std::uint64_t inputMask = 0, outputMask = 0, count = 0;
    double analysisPos = 0.0, nextMark = 0.0;
    float period = 480.0f, ratio = 1.0f;
    float voicePitch = 0.0f;
    bool voiced = false, started = false;
    PitchShiftSettings settings;

    void prepare(double sampleRate, int blockSize);
    void reset();
    // The voice's pitch; voiced above 40 Hz.
    void follow(const VoiceState& voice);
    // Adds count (at most 32) samples into both outputs.
    void process(const float* in, float* left, float* right, int count);
};

// Convolves the mono voice with a stereo impulse of up to 1.2 s: uniform 256-sample partitions
// through a 512-point transform, two impulse slots so that a new impulse is built (in bounded
// steps on the audio thread) while the other plays, and a 10 ms fade out and in between them.
// The impulse is a loaded sample, a captured voice feed or synthesised from the room settings.
struct ConvolutionReverb {
    static constexpr int kBlock = 256;
    static constexpr int kBins = kBlock + 1;
    static constexpr int kFillChunk = 4096;
    static constexpr int kTransformsPerStep = 4;
    enum LoaderState : std::uint8_t { Idle = 0, Filling = 1, Transforming = 2 };

    double sampleRate = 48000.0;
    int blockSize = 32;
    int seed = 1;
    int maxLength = 0;
    int partitionsPerSlot = 0;
    // Room settings, written by the renderer every block.
    float size = 0.5f, decaySec = 1.2f, damping = 0.4f, preDelayMs = 15.0f, early = 0.6f, level = 1.0f;

    // 512-point transform: twiddles (cos, -sin) of 2 pi k / 512 for k < 256 and the 9-bit reversal.
    std::vector<float> cosTable, sinTable;
    std::vector<std::uint16_t> bitReverse;
    // Per slot and channel, partitionsPerSlot spectra of kBins complex values (interleaved).
    std::array<std::array<std::vector<float>, 2>, 2> slots;
    std::array<int, 2> slotPartitions{};
    std::vector<float> inputHistory;  // a ring of partitionsPerSlot input spectra
    int ringIndex = 0;
    std::vector<float> work;                 // 512 complex values
    std::array<std::vector<float>, 2> accumulators;  // kBins complex values per channel
    std::vector<float> stageL, stageR;       // the impulse in time, whole partitions
    std::vector<float> preDelay;
    std::uint64_t preDelayMask = 0, preDelayWrite = 0;
    std::array<std::vector<float>, 2> overlap, output;
    std::vector<float> inputBlock;
    int blockPosition = 0;

    int activeSlot = -1, loadingSlot = 0;
    bool switched = false, swapPending = false;
    float fadeGain = 1.0f;
    int fadeDirection = 0;

    // Requests from the renderer: a loaded impulse (taken at the next step; null withdraws it)
    // and a captured voice feed used as the impulse.
    bool slotIrPending = false;
    const SampleBuffer* slotIr = nullptr;
    const float* feedIr = nullptr;
    int feedIrLength = 0;
    std::uint32_t feedGeneration = 0;

    // Loader.
    bool loadFromSlot = false, syntheticValid = false;
    LoaderState state = Idle;
    int pendingSamples = 0, irLength = 0, partitions = 0, fillPos = 0, transformPos = 0;
    float builtSize = 0.0f, builtDecay = 0.0f, builtDamping = 0.0f, builtEarly = 0.0f;
    std::uint32_t seenGeneration = 0;
    std::uint32_t synthSeed = 0;
    NoiseGen tailRng;
    std::array<float, 2> tailState{};

    void prepare(double sampleRate, int seed, int blockSize = 32);
    void setRoom(const ConvolutionRoom& room) {
        size = room.size;
        decaySec = room.decaySec;
        damping = room.damping;
        preDelayMs = room.preDelayMs;
        early = room.early;
        level = room.level;
    }
    // Clears the input history, pre-delay, block buffers and positions; the slots stay.
    void reset();
    // Adds count samples of reverb of the mono input to both outputs, after one loader step.
    void process(const float* input, float* left, float* right, int count);
    // One bounded step of the impulse loader for a call of n samples.
    void advanceLoader(int n);
    void beginImpulse();
    void convolveBlock();
    // In-place 512-point transform of interleaved complex values.
    void transform(float* data, bool inverse) const;
    // Clears the staging buffers and writes the image-source early part of the synthetic room.
    void startSynthetic();
    // Adds samples [from, to) of the noise tail; normalises both channels once `to` reaches irLength.
    void synthesizeTail(int from, int to);
    void copySlotChunk(int from, int to);
    // The tail's envelope at sample t before the closing fade, and that fade.
    float tailEnvelope(float t) const;
    float tailFade(float t) const;
};

struct ReflectionTap {
    float delay = 0.0f, gain = 0.0f, gainL = 0.0f, gainR = 0.0f, lowpassCoef = 1.0f;
};

// Up to 24 image-source reflections of a shoebox room, run as a multi-tap delay with a
// low-pass per tap in front of the algorithmic reverb.
struct EarlyReflections {
    static constexpr int kTaps = 24;
    double sampleRate = 48000.0;
    std::vector<float> ring;
    std::uint64_t mask = 0, writeIndex = 0;
    std::array<ReflectionTap, kTaps> taps{};
    int tapCount = 0;
    std::array<float, kTaps> state{};
    float roomW = 0.0f, roomD = 0.0f, roomH = 0.0f, absorb = 0.0f, srcDist = 0.0f;
    bool built = false;

    void prepare(double sampleRate);
    // Clears the ring, its write count, the tap states and the built flag.
    void reset();
    // Rebuilds the tap table when any of the room's values changed (each clamped to its range).
    void configure(float width, float depth, float height, float absorption, float sourceDistance);
    // Adds 0.5 x level x the left and right tap sums into the outputs and, when send is given,
    // writes 0.35 x level x the mono sum there (the reverb's extra input); count at most 32.
    void process(const float* input, float* left, float* right, float* send, int count, float level);
};

struct InstrumentVoice {
    std::int32_t zone = -1;  // -1: free
    double position = 0.0;
    float gain = 0.0f;
};

// The multi-sampled instrument the voice plays: the sung note picks and transposes the nearest
// zone, the voice's loudness shapes it and onsets retrigger it.
struct InstrumentPlayer {
    enum EnvelopeState : std::uint8_t { Idle = 0, Attack = 1, Sustain = 2, Release = 3 };
    double sampleRate = 48000.0;
    const ZoneSet* zones = nullptr;
    std::array<InstrumentVoice, 2> voices{};
    int activeVoice = 0;
    float envelope = 0.0f;
    EnvelopeState envelopeState = Idle;
    float loudness = 0.0f;
    std::array<float, 2> lowPass{};
    // Note control, written by the engine before each call.
    float targetNote = 60.0f, currentNote = 60.0f;
    bool noteSet = false, gate = false, sounding = false, retrigger = false;
    float level = 0.0f;

    void prepare(double sampleRate);
    // Takes a zone set (or none) and frees both voices.
    void adoptZones(const ZoneSet* zones);
    // Overwrites both outputs with count (at most 32) samples; silent, with no state change,
    // without zones.
    void process(float* left, float* right, int count, const InstrumentSettings& settings);
};

// The last complete phrase, played back once after a short pause when a modulation program
// asks for it at a phrase end.
struct PhraseReplay {
    std::vector<float> buffer;
    int length = 0;
    int position = -1;       // -1 idle
    int startCountdown = 0;  // silent samples before the replay starts
    int examined = 0;        // samples of history the last capture looked at
    bool requested = false;
    float requestedSec = 0.0f;

    void prepare(double sampleRate);
    // Serves a request: the newest (requestedSec + 0.45) s of the ring, trimmed to where it
    // reaches 3 % of its peak. Quiet or shorter than 0.2 s after trimming keeps the previous
    // phrase; below 0.25 s requested nothing is examined.
    void capture(const HistoryRing& ring, double sampleRate);
};

// Double-buffered samples: writers fill the back buffer while holding busy, then make it the
// front and bump the generation; readers retry when the generation moved during their copy.
struct CaptureSlot {
    std::array<std::vector<float>, 2> buffers;
    std::atomic<std::int32_t> front{0};
    std::atomic<std::int32_t> count{0};
    std::atomic<std::uint8_t> busy{0};
    std::atomic<std::int32_t> generation{0};

    void prepare(double sampleRate);
    // Control side: waits for busy and places up to a buffer's length of samples; false without
    // samples, with a count below 1 or before the slot is sized.
    bool publish(const float* samples, int count);
    // Empties the slot (without taking busy).
    void clear();
};

}  // namespace qm::voicefx::engine
