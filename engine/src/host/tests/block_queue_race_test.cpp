// The block queue under ThreadSanitizer: producers behind one lock and a lock-free consumer,
// with blocks small enough that every path (reuse of a drained block, a new block, moving the
// consumer on) runs many times. Exits non-zero on a lost or reordered item; the sanitizer
// reports any data race.

#include "base/block_queue.h"

#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

int main() {
    daw::BlockQueue<std::vector<int>> queue(4);
    std::mutex producerLock;
    constexpr int kProducers = 3;
    constexpr int kPerProducer = 100000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                std::lock_guard<std::mutex> lock(producerLock);
                if (!queue.tryEnqueue(std::vector<int>{p, i})) std::abort();
            }
        });
    }
    std::vector<int> next(kProducers, 0);
    std::vector<int> item;
    for (int received = 0; received < kProducers * kPerProducer;) {
        if (!queue.tryDequeue(item)) continue;
        if (item.size() != 2 || item[1] != next[item[0]]++) {
            std::fprintf(stderr, "item lost or out of order\n");
            return 1;
        }
        ++received;
    }
    for (auto& t : producers) t.join();
    return queue.tryDequeue(item) ? 1 : 0;
}
