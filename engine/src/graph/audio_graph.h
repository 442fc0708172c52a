#pragma once
// The engine's real-time processing graph: nodes with per-node buffers, run level by level in a
// topological order, with up to four render workers for heavy nodes and latency compensation.
//
// Calling order: build (clear, addNode..., connect...), prepare, then process once per block. The
// structural calls and process must never overlap; the engine core serialises them.

#include "graph/audio_node.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

namespace daw {

class AudioGraph {
public:
    static constexpr std::int32_t kMaxNodes = 4096;
    static constexpr std::int32_t kMaxWorkers = 4;

    AudioGraph();
    ~AudioGraph();
    AudioGraph(const AudioGraph&) = delete;
    AudioGraph& operator=(const AudioGraph&) = delete;

    // Takes the node over and returns its id. Throws std::runtime_error "AudioGraph node limit
    // exceeded" for a null node or a full graph (the node is destroyed, the graph unchanged).
    std::int32_t addNode(std::unique_ptr<AudioNode> node, std::int32_t channelCount);
    // Makes `source` an input of `destination`. Throws std::out_of_range "AudioGraph::connect node id"
    // for a bad id and std::runtime_error "AudioGraph::connect introduced a cycle" (edge removed again).
    void connect(std::int32_t source, std::int32_t destination);
    void sortTopologically();
    // Computes levels, sizes all per-node state, starts workers, prepares nodes and zeroes buffers.
    // If a worker thread cannot be started, the graph is still fully prepared (it runs with the
    // workers it has) and std::runtime_error reports the failure.
    void prepare(double sampleRate, std::int32_t maxBlock);
    void updateLatencies();
    // Audio thread: runs one block. Never allocates, logs or blocks, except that with
    // rethrowNodeErrors the first node failure of the block is rethrown after the block.
    void process(std::int32_t frames);
    void clear();

    std::int32_t nodeCount() const { return static_cast<std::int32_t>(nodes_.size()); }
    AudioNode* node(std::int32_t id) const { return nodes_.at(static_cast<std::size_t>(id)).get(); }
    // The node's output buffers, valid after prepare; the owner reads them after a block.
    const ChannelView& outputView(std::int32_t id) const { return buffers_.at(static_cast<std::size_t>(id)).outputView; }
    // What the node's process received: its summed input, or its one source's output.
    const ChannelView& inputView(std::int32_t id) const { return buffers_.at(static_cast<std::size_t>(id)).inputView; }
    const std::vector<std::int32_t>& inputsOf(std::int32_t id) const { return inputs_.at(static_cast<std::size_t>(id)); }
    const std::vector<std::int32_t>& order() const { return order_; }
    const std::vector<std::vector<std::int32_t>>& levels() const { return levels_; }
    std::int32_t latencyAt(std::int32_t id) const { return latencyAt_.at(static_cast<std::size_t>(id)); }
    bool isActiveThisBlock(std::int32_t id) const { return activeThisBlock_.at(static_cast<std::size_t>(id)) != 0; }
    bool hasFailed(std::int32_t id) const { return failed_.at(static_cast<std::size_t>(id)) != 0; }
    std::int32_t maxBlockSize() const { return maxBlockSize_; }
    std::int32_t workerCount() const { return static_cast<std::int32_t>(workers_.size()); }

    std::uint64_t nodeFailureCount() const { return nodeFailureCount_.load(std::memory_order_relaxed); }
    std::uint64_t overlongBlockCount() const { return overlongBlockCount_.load(std::memory_order_relaxed); }
    void setRethrowNodeErrors(bool on) { rethrowNodeErrors_.store(on, std::memory_order_relaxed); }
    bool rethrowNodeErrors() const { return rethrowNodeErrors_.load(std::memory_order_relaxed); }

    // The worker target for a largest heavy-node count per level and a hardware thread count.
    static std::int32_t workerTarget(std::int32_t heaviestLevel, std::int32_t hardwareThreads);
    // Overrides the hardware thread count used by prepare (0 = ask the system); for sizing tests.
    void setHardwareThreadsForTesting(std::int32_t threads) { hardwareThreadsOverride_ = threads; }

private:
    struct NodeBuffers {
        std::int32_t channelCount = 0;
        std::vector<float> outputStorage;
        std::vector<float> mixStorage;
        std::vector<float*> outputPointers;
        std::vector<float*> mixPointers;
        // A node fed by exactly one source with at least its channel count reads that source's
        // output directly: the sum of one source is the source, so nothing is copied.
        std::vector<float*> aliasPointers;  // then the first channelCount of the source's outputs
        bool aliased = false;
        ChannelView inputView;
        ChannelView outputView;
    };

    // What process needs of one node, gathered by prepare into one contiguous array so a block
    // walks flat memory instead of per-node vectors.
    struct alignas(64) NodePlan {
        AudioNode* node = nullptr;
        const std::int32_t* sources = nullptr;  // in connection order, into sourceIds_
        std::int32_t sourceCount = 0;
        std::int32_t channelCount = 0;
        ChannelView inputView;
        ChannelView outputView;
        bool aliased = false;
        bool compensates = false;
        bool anySourceCompensates = false;
        // The node keeps the base answers of these calls (no side effects, constant result), so a
        // block can use the answer without reaching into the node object.
        bool plainLatency = false;   // carriesLatency true, latencySamples 0
        bool plainActivity = false;  // isActive returns its first argument
        bool neverParallel = false;  // runInParallel returns isHeavy, which is false
    };

    void updateLatenciesFromPlans() noexcept;
    void runLevel(std::int32_t frames);
    void processNode(std::int32_t id, std::int32_t frames) noexcept;
    void passThrough(std::int32_t id, std::int32_t frames) noexcept;
    void mixInputs(const NodePlan& plan, std::int32_t frames) noexcept;
    void nodeFailed(std::int32_t id, std::int32_t frames) noexcept;
    void workerMain();
    bool claimAndRun(std::uint64_t& ticket) noexcept;

    std::vector<std::unique_ptr<AudioNode>> nodes_;
    std::vector<std::vector<std::int32_t>> inputs_;
    std::vector<std::vector<std::int32_t>> dependents_;
    std::vector<std::int32_t> order_;
    std::vector<NodeBuffers> buffers_;
    std::vector<std::vector<std::int32_t>> levels_;
    std::vector<std::uint8_t> activeThisBlock_;
    std::vector<std::uint8_t> failed_;
    std::vector<std::int32_t> latencyAt_;
    std::vector<std::uint8_t> compensates_;  // per node, asked once by prepare
    std::vector<std::uint8_t> carries_;      // per node, asked once per block by updateLatencies
    std::vector<NodePlan> plans_;             // per node, valid while plansValid_
    std::vector<std::int32_t> sourceIds_;     // every node's sources, one run per node
    std::vector<std::int32_t> levelOrder_;    // the levels back to back
    std::vector<std::size_t> levelEnds_;      // end of each level in levelOrder_
    bool plansValid_ = false;
    std::atomic<std::uint64_t> nodeFailureCount_{0};
    std::atomic<std::uint64_t> overlongBlockCount_{0};
    std::atomic<bool> rethrowNodeErrors_{false};
    std::mutex errorLock_;
    std::exception_ptr firstError_;

    std::vector<std::thread> workers_;
    std::vector<std::int32_t> readyList_;
    alignas(64) std::atomic<std::uint64_t> ticket_{0};
    alignas(64) std::atomic<std::int32_t> pending_{0};
    std::atomic<std::int32_t> workerFrames_{0};
    std::atomic<std::int32_t> sleepingWorkers_{0};
    std::atomic<bool> stopWorkers_{false};
    std::counting_semaphore<2147483647> wakeSemaphore_{0};
    std::int32_t maxBlockSize_ = 0;
    std::int32_t hardwareThreadsOverride_ = 0;
};

}  // namespace daw
