// Work on the thread pool fails as it would on one thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pool_ranges.h"

namespace lorvan_tool {
namespace {

TEST(PoolRanges, EveryIndexOnceAndTheFirstStripesExceptionAsItWasThrown) {
    const int threads = cv::getNumThreads();
    for (const int poolThreads : {1, 4}) {
        cv::setNumThreads(poolThreads);
        std::vector<std::atomic<int>> runs(64);
        RunOnPool(cv::Range(0, 64), 64, [&](const cv::Range& range) {
            for (int i = range.start; i < range.end; ++i)
                ++runs[i];
        });
        for (const auto& r : runs)
            EXPECT_EQ(r.load(), 1);
        // A later stripe's error must not stand in for an earlier one's,
        // nor the pool's message for the exception itself.
        auto failing = [](const cv::Range& range) {
            for (int i = range.start; i < range.end; ++i) {
                if (i == 5) {
                    // Thrown last, on a pool of more than one thread.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    throw std::bad_alloc();
                }
                if (i == 40)
                    throw std::runtime_error("later");
            }
        };
        EXPECT_THROW(RunOnPool(cv::Range(0, 64), 64, failing), std::bad_alloc);
    }
    cv::setNumThreads(threads);
}

}  // namespace
}  // namespace lorvan_tool
