#include "graph/audio_graph.h"

#include "graph/cpu_pause.h"
#include "graph/rt_thread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace daw {
namespace {

constexpr std::uint64_t kIndexMask = 0xFFFFu;
constexpr std::int32_t kMaxParallelEntries = 65535;
constexpr int kWorkerIdleChecks = 2000;
constexpr int kCallerSpinChecks = 4096;

std::uint64_t ticketIndex(std::uint64_t t) { return t & kIndexMask; }
std::uint64_t ticketCount(std::uint64_t t) { return (t >> 16) & kIndexMask; }
std::uint64_t ticketGeneration(std::uint64_t t) { return t >> 32; }

// Whether a node keeps the base implementation of a virtual call, found by comparing the function
// its vtable holds with the one of a node that overrides nothing but process. GCC extracts that
// function from a bound member pointer; other compilers report "not plain" and the graph calls as usual.
class PlainNode final : public AudioNode {
public:
    void process(const ChannelView&, const ChannelView&, std::int32_t) override {}
};

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
template <typename R, typename... A>
bool keepsBase(const AudioNode& node, R (AudioNode::*call)(A...) const) {
    static const PlainNode reference;
    using Fn = R (*)(const AudioNode*, A...);
    return reinterpret_cast<Fn>(node.*call) == reinterpret_cast<Fn>(static_cast<const AudioNode&>(reference).*call);
}
template <typename R, typename... A>
bool keepsBase(AudioNode& node, R (AudioNode::*call)(A...)) {
    static PlainNode reference;
    using Fn = R (*)(AudioNode*, A...);
    return reinterpret_cast<Fn>(node.*call) == reinterpret_cast<Fn>(static_cast<AudioNode&>(reference).*call);
}
#pragma GCC diagnostic pop
#else
template <typename Node, typename Call>
bool keepsBase(Node&, Call) {
    return false;
}
#endif

}  // namespace

AudioGraph::AudioGraph() = default;

AudioGraph::~AudioGraph() {
    stopWorkers_.store(true, std::memory_order_release);
    if (!workers_.empty()) wakeSemaphore_.release(static_cast<std::ptrdiff_t>(workers_.size()));
    for (auto& w : workers_) w.join();
}

std::int32_t AudioGraph::addNode(std::unique_ptr<AudioNode> node, std::int32_t channelCount) {
    if (!node || nodes_.size() >= static_cast<std::size_t>(kMaxNodes))
        throw std::runtime_error("AudioGraph node limit exceeded");
    const auto id = static_cast<std::int32_t>(nodes_.size());
    nodes_.push_back(std::move(node));
    inputs_.emplace_back();
    dependents_.emplace_back();
    NodeBuffers b;
    b.channelCount = std::max(0, channelCount);
    buffers_.push_back(std::move(b));
    maxBlockSize_ = 0;  // the new node has no buffers until the next prepare
    plansValid_ = false;
    sortTopologically();
    return id;
}

void AudioGraph::connect(std::int32_t source, std::int32_t destination) {
    const auto n = nodeCount();
    if (source < 0 || source >= n || destination < 0 || destination >= n)
        throw std::out_of_range("AudioGraph::connect node id");
    auto& list = inputs_[static_cast<std::size_t>(destination)];
    if (std::find(list.begin(), list.end(), source) != list.end()) return;
    list.push_back(source);
    try {
        sortTopologically();
    } catch (const std::runtime_error&) {
        list.pop_back();
        sortTopologically();
        throw std::runtime_error("AudioGraph::connect introduced a cycle");
    }
    maxBlockSize_ = 0;  // levels are stale until the next prepare
    plansValid_ = false;
}

void AudioGraph::sortTopologically() {
    const auto n = nodes_.size();
    std::vector<std::int32_t> inDegree(n, 0);
    for (auto& d : dependents_) d.clear();
    dependents_.resize(n);
    for (std::size_t id = 0; id < n; ++id) {
        inDegree[id] = static_cast<std::int32_t>(inputs_[id].size());
        for (auto src : inputs_[id]) dependents_[static_cast<std::size_t>(src)].push_back(static_cast<std::int32_t>(id));
    }
    std::vector<std::int32_t> queue;
    queue.reserve(n);
    for (std::size_t id = 0; id < n; ++id)
        if (inDegree[id] == 0) queue.push_back(static_cast<std::int32_t>(id));
    std::vector<std::int32_t> order;
    order.reserve(n);
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const auto id = queue[head];
        order.push_back(id);
        for (auto dep : dependents_[static_cast<std::size_t>(id)])
            if (--inDegree[static_cast<std::size_t>(dep)] == 0) queue.push_back(dep);
    }
    order_ = std::move(order);
    if (order_.size() != n) throw std::runtime_error("AudioGraph::connect introduced a cycle");
}

std::int32_t AudioGraph::workerTarget(std::int32_t heaviestLevel, std::int32_t hardwareThreads) {
    const std::int32_t byWork = heaviestLevel > 1 ? heaviestLevel - 1 : 0;
    const std::int32_t byCpu = hardwareThreads > 1 ? hardwareThreads - 1 : 0;
    return std::min({byWork, byCpu, kMaxWorkers});
}

void AudioGraph::prepare(double sampleRate, std::int32_t maxBlock) {
    const auto n = nodes_.size();
    maxBlockSize_ = 0;
    plansValid_ = false;

    levels_.clear();
    std::vector<std::int32_t> depth(n, 0);
    for (auto id : order_) {
        std::int32_t d = 0;
        for (auto src : inputs_[static_cast<std::size_t>(id)]) d = std::max(d, depth[static_cast<std::size_t>(src)] + 1);
        depth[static_cast<std::size_t>(id)] = d;
        if (static_cast<std::size_t>(d) >= levels_.size()) levels_.resize(static_cast<std::size_t>(d) + 1);
        levels_[static_cast<std::size_t>(d)].push_back(id);
    }

    activeThisBlock_.assign(n, 0);
    failed_.assign(std::max<std::size_t>(n, 1), 0);
    latencyAt_.assign(n, 0);
    readyList_.clear();
    readyList_.reserve(n);

    std::int32_t heaviest = 0;
    for (const auto& level : levels_) {
        std::int32_t heavy = 0;
        for (auto id : level)
            if (nodes_[static_cast<std::size_t>(id)]->isHeavy()) ++heavy;
        heaviest = std::max(heaviest, heavy);
    }
    const std::int32_t threads = hardwareThreadsOverride_ > 0
                                     ? hardwareThreadsOverride_
                                     : static_cast<std::int32_t>(std::thread::hardware_concurrency());
    const std::int32_t target = workerTarget(heaviest, threads);
    stopWorkers_.store(false, std::memory_order_release);
    std::string workerFailure;
    while (static_cast<std::int32_t>(workers_.size()) < target) {
        try {
            workers_.emplace_back([this] { workerMain(); });
        } catch (const std::system_error& e) {
            workerFailure = e.what();
            break;
        }
    }

    const std::int32_t block = std::max(0, maxBlock);
    compensates_.assign(n, 0);
    carries_.assign(n, 0);
    for (std::size_t id = 0; id < n; ++id) {
        nodes_[id]->prepare(sampleRate, block);
        compensates_[id] = nodes_[id]->compensatesLatency() ? 1 : 0;
        auto& b = buffers_[id];
        const auto ch = static_cast<std::size_t>(b.channelCount);
        // A node fed by exactly one source with at least its channel count reads that source's
        // output directly and needs no mix buffers of its own.
        const auto& sources = inputs_[id];
        b.aliased = sources.size() == 1 &&
                    buffers_[static_cast<std::size_t>(sources.front())].channelCount >= b.channelCount;
        b.outputStorage.assign(ch * static_cast<std::size_t>(block), 0.0f);
        if (b.aliased)
            std::vector<float>().swap(b.mixStorage);
        else
            b.mixStorage.assign(ch * static_cast<std::size_t>(block), 0.0f);
        b.outputPointers.resize(ch);
        b.mixPointers.assign(ch, nullptr);
        for (std::size_t c = 0; c < ch; ++c) {
            b.outputPointers[c] = b.outputStorage.data() + c * static_cast<std::size_t>(block);
            if (!b.aliased) b.mixPointers[c] = b.mixStorage.data() + c * static_cast<std::size_t>(block);
        }
        b.outputView = ChannelView{b.outputPointers.data(), b.channelCount};
        b.inputView = ChannelView{b.mixPointers.data(), b.channelCount};
    }
    for (std::size_t id = 0; id < n; ++id) {
        auto& b = buffers_[id];
        if (!b.aliased) continue;
        const auto& src = buffers_[static_cast<std::size_t>(inputs_[id].front())];
        b.aliasPointers.assign(src.outputPointers.begin(), src.outputPointers.begin() + b.channelCount);
        b.inputView = ChannelView{b.aliasPointers.data(), b.channelCount};
    }

    sourceIds_.clear();
    for (std::size_t id = 0; id < n; ++id) sourceIds_.insert(sourceIds_.end(), inputs_[id].begin(), inputs_[id].end());
    plans_.assign(n, NodePlan{});
    std::size_t offset = 0;
    for (std::size_t id = 0; id < n; ++id) {
        auto& p = plans_[id];
        const auto& b = buffers_[id];
        p.node = nodes_[id].get();
        p.sources = sourceIds_.data() + offset;
        p.sourceCount = static_cast<std::int32_t>(inputs_[id].size());
        offset += inputs_[id].size();
        p.channelCount = b.channelCount;
        p.inputView = b.inputView;
        p.outputView = b.outputView;
        p.aliased = b.aliased;
        p.compensates = compensates_[id] != 0;
        for (auto src : inputs_[id])
            if (compensates_[static_cast<std::size_t>(src)]) p.anySourceCompensates = true;
        AudioNode& node = *nodes_[id];
        p.plainLatency = keepsBase(static_cast<const AudioNode&>(node), &AudioNode::carriesLatency) &&
                         keepsBase(static_cast<const AudioNode&>(node), &AudioNode::latencySamples);
        p.plainActivity = keepsBase(node, &AudioNode::isActive);
        p.neverParallel = keepsBase(node, &AudioNode::runInParallel) &&
                          keepsBase(static_cast<const AudioNode&>(node), &AudioNode::isHeavy);
    }
    levelOrder_.clear();
    levelOrder_.reserve(n);
    levelEnds_.clear();
    for (const auto& level : levels_) {
        levelOrder_.insert(levelOrder_.end(), level.begin(), level.end());
        levelEnds_.push_back(levelOrder_.size());
    }
    plansValid_ = true;
    maxBlockSize_ = block;

    if (!workerFailure.empty())
        throw std::runtime_error("AudioGraph could not start a render worker: " + workerFailure);
}

void AudioGraph::updateLatencies() {
    if (latencyAt_.size() != nodes_.size() || carries_.size() != nodes_.size()) return;
    if (plansValid_) {
        updateLatenciesFromPlans();
        return;
    }
    // Sources come earlier in the order, so their carriesLatency answer of this pass is at hand.
    for (auto id : order_) {
        const auto i = static_cast<std::size_t>(id);
        AudioNode* node = nodes_[i].get();
        if (compensates_[i]) node->setCompensationDelay(0);
        const auto& sources = inputs_[i];
        std::int32_t longest = 0;
        for (auto src : sources)
            if (carries_[static_cast<std::size_t>(src)]) longest = std::max(longest, latencyAt_[static_cast<std::size_t>(src)]);
        for (auto src : sources) {
            const auto s = static_cast<std::size_t>(src);
            if (carries_[s] && compensates_[s]) {
                nodes_[s]->setCompensationDelay(longest - latencyAt_[s]);
                latencyAt_[s] = longest;
            }
        }
        const bool carries = node->carriesLatency();
        carries_[i] = carries ? 1 : 0;
        latencyAt_[i] = carries ? longest + std::max(0, node->latencySamples()) : 0;
    }
}

// Kept small so the per-block loop inlines it; summing and failure handling are out of line.
inline void AudioGraph::processNode(std::int32_t id, std::int32_t frames) noexcept {
    const auto i = static_cast<std::size_t>(id);
    const NodePlan& b = plans_[i];
    if (!b.aliased) mixInputs(b, frames);
    if (failed_[i]) {
        passThrough(id, frames);
        return;
    }
    try {
        b.node->process(b.inputView, b.outputView, frames);
    } catch (...) {
        nodeFailed(id, frames);
    }
}

void AudioGraph::updateLatenciesFromPlans() noexcept {
    // The same walk as above over the flat per-node plans; sources come earlier in the order.
    const NodePlan* plans = plans_.data();
    std::uint8_t* carries = carries_.data();
    std::int32_t* latency = latencyAt_.data();
    for (auto id : order_) {
        const auto i = static_cast<std::size_t>(id);
        const NodePlan& p = plans[i];
        if (p.compensates) p.node->setCompensationDelay(0);
        std::int32_t longest = 0;
        for (std::int32_t k = 0; k < p.sourceCount; ++k) {
            const auto s = static_cast<std::size_t>(p.sources[k]);
            if (carries[s]) longest = std::max(longest, latency[s]);
        }
        if (p.anySourceCompensates) {
            for (std::int32_t k = 0; k < p.sourceCount; ++k) {
                const auto s = static_cast<std::size_t>(p.sources[k]);
                if (carries[s] && plans[s].compensates) {
                    plans[s].node->setCompensationDelay(longest - latency[s]);
                    latency[s] = longest;
                }
            }
        }
        if (p.plainLatency) {
            carries[i] = 1;
            latency[i] = longest;
            continue;
        }
        const bool carriesNow = p.node->carriesLatency();
        carries[i] = carriesNow ? 1 : 0;
        latency[i] = carriesNow ? longest + std::max(0, p.node->latencySamples()) : 0;
    }
}

void AudioGraph::process(std::int32_t frames) {
    if (frames < 0 || frames > maxBlockSize_) {
        overlongBlockCount_.fetch_add(1, std::memory_order_relaxed);
        for (auto& b : buffers_) std::fill(b.outputStorage.begin(), b.outputStorage.end(), 0.0f);
        return;
    }
    if (frames == 0) return;
    updateLatencies();
    const auto count = static_cast<std::size_t>(frames);
    const NodePlan* plans = plans_.data();
    std::uint8_t* activeFlags = activeThisBlock_.data();
    const std::int32_t* levelOrder = levelOrder_.data();
    std::size_t begin = 0;
    for (const auto end : levelEnds_) {
        readyList_.clear();
        for (std::size_t k = begin; k < end; ++k) {
            const auto id = levelOrder[k];
            const auto i = static_cast<std::size_t>(id);
            const NodePlan& p = plans[i];
            bool anyActive = p.sourceCount == 0;
            for (std::int32_t s = 0; s < p.sourceCount; ++s)
                if (activeFlags[static_cast<std::size_t>(p.sources[s])]) {
                    anyActive = true;
                    break;
                }
            const bool active = p.plainActivity ? anyActive : p.node->isActive(anyActive, frames);
            activeFlags[i] = active ? 1 : 0;
            if (active) {
                if (failed_[i] || p.neverParallel || !p.node->runInParallel(id))
                    processNode(id, frames);
                else
                    readyList_.push_back(id);  // capacity reserved by prepare
            } else {
                for (std::int32_t c = 0; c < p.channelCount; ++c) std::fill_n(p.outputView.channels[c], count, 0.0f);
            }
        }
        runLevel(frames);
        begin = end;
    }
    if (rethrowNodeErrors_.load(std::memory_order_relaxed)) {
        std::exception_ptr error;
        {
            std::lock_guard lock(errorLock_);
            std::swap(error, firstError_);
        }
        if (error) std::rethrow_exception(error);
    }
}

void AudioGraph::clear() {
    nodes_.clear();
    inputs_.clear();
    dependents_.clear();
    order_.clear();
    buffers_.clear();
    levels_.clear();
    activeThisBlock_.clear();
    failed_.clear();
    latencyAt_.clear();
    compensates_.clear();
    carries_.clear();
    plans_.clear();
    sourceIds_.clear();
    levelOrder_.clear();
    levelEnds_.clear();
    plansValid_ = false;
    readyList_.clear();
    maxBlockSize_ = 0;
}

void AudioGraph::passThrough(std::int32_t id, std::int32_t frames) noexcept {
    const NodePlan& p = plans_[static_cast<std::size_t>(id)];
    for (std::int32_t c = 0; c < p.channelCount; ++c)
        std::memcpy(p.outputView.channels[c], p.inputView.channels[c],
                    sizeof(float) * static_cast<std::size_t>(frames));
}

void AudioGraph::mixInputs(const NodePlan& b, std::int32_t frames) noexcept {
    const auto count = static_cast<std::size_t>(frames);
    // The first source is copied and the others added; channels no source reaches are zero.
    std::int32_t filled = 0;
    bool first = true;
    for (std::int32_t s = 0; s < b.sourceCount; ++s) {
        const auto& sb = plans_[static_cast<std::size_t>(b.sources[s])];
        const std::int32_t channels = std::min(sb.channelCount, b.channelCount);
        for (std::int32_t c = 0; c < channels; ++c) {
            float* dst = b.inputView.channels[c];
            const float* from = sb.outputView.channels[c];
            if (first || c >= filled) {
                std::memcpy(dst, from, sizeof(float) * count);
            } else {
                for (std::size_t k = 0; k < count; ++k) dst[k] += from[k];
            }
        }
        if (first || channels > filled) filled = std::max(filled, channels);
        first = false;
    }
    for (std::int32_t c = filled; c < b.channelCount; ++c) std::fill_n(b.inputView.channels[c], count, 0.0f);
}

void AudioGraph::nodeFailed(std::int32_t id, std::int32_t frames) noexcept {
    // Called inside the catch handler, so the exception is still current.
    if (rethrowNodeErrors_.load(std::memory_order_relaxed)) {
        try {
            std::lock_guard lock(errorLock_);
            if (!firstError_) firstError_ = std::current_exception();
        } catch (...) {
        }
    } else {
        failed_[static_cast<std::size_t>(id)] = 1;
    }
    nodeFailureCount_.fetch_add(1, std::memory_order_relaxed);
    passThrough(id, frames);
}

bool AudioGraph::claimAndRun(std::uint64_t& t) noexcept {
    while (ticketIndex(t) < ticketCount(t)) {
        if (ticket_.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
            processNode(readyList_[static_cast<std::size_t>(ticketIndex(t))], workerFrames_.load(std::memory_order_relaxed));
            pending_.fetch_sub(1, std::memory_order_acq_rel);
            return true;
        }
    }
    return false;
}

void AudioGraph::runLevel(std::int32_t frames) {
    const auto entries = static_cast<std::int32_t>(readyList_.size());
    if (entries == 0) return;
    if (entries == 1 || workers_.empty() || entries > kMaxParallelEntries) {
        for (auto id : readyList_) processNode(id, frames);
        return;
    }
    workerFrames_.store(frames, std::memory_order_relaxed);
    pending_.store(entries, std::memory_order_relaxed);
    const std::uint64_t generation = ticketGeneration(ticket_.load(std::memory_order_relaxed)) + 1;
    ticket_.store((generation << 32) | (static_cast<std::uint64_t>(entries) << 16), std::memory_order_release);

    const std::int32_t sleeping = sleepingWorkers_.load(std::memory_order_acquire);
    const std::int32_t wake = std::min(entries - 1, sleeping);
    if (wake > 0) wakeSemaphore_.release(wake);

    std::uint64_t t = ticket_.load(std::memory_order_acquire);
    while (claimAndRun(t)) t = ticket_.load(std::memory_order_acquire);

    int checks = 0;
    while (pending_.load(std::memory_order_acquire) != 0) {
        if (checks < kCallerSpinChecks) {
            ++checks;
            cpuPause();
        } else {
            std::this_thread::yield();
        }
    }
}

void AudioGraph::workerMain() {
    prepareRealtimeThread();
    int idle = 0;
    while (!stopWorkers_.load(std::memory_order_acquire)) {
        std::uint64_t t = ticket_.load(std::memory_order_acquire);
        if (claimAndRun(t)) {
            idle = 0;
            continue;
        }
        cpuPause();
        if (++idle < kWorkerIdleChecks) continue;
        sleepingWorkers_.fetch_add(1, std::memory_order_acq_rel);
        t = ticket_.load(std::memory_order_acquire);
        if (!stopWorkers_.load(std::memory_order_acquire) && ticketIndex(t) >= ticketCount(t))
            (void)wakeSemaphore_.try_acquire_for(std::chrono::milliseconds(20));
        sleepingWorkers_.fetch_sub(1, std::memory_order_acq_rel);
        idle = 0;
    }
}

}  // namespace daw
