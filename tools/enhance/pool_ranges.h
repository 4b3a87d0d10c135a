// Work spread over OpenCV's thread pool with the errors one thread would
// have: the pool itself turns an exception into a message.
#ifndef LORVAN_TOOLS_POOL_RANGES_H
#define LORVAN_TOOLS_POOL_RANGES_H

#include <exception>
#include <mutex>

#include <opencv2/core/utility.hpp>

namespace lorvan_tool {

// Runs body(range) over stripes of `all` on the pool. Of the exceptions
// thrown, the one from the stripe that starts first is rethrown as it was.
template <typename Body>
void RunOnPool(const cv::Range& all, double stripes, const Body& body) {
    std::mutex lock;
    std::exception_ptr first;
    int firstStart = all.end;
    cv::parallel_for_(
        all,
        [&](const cv::Range& range) {
            try {
                body(range);
            } catch (...) {
                const std::lock_guard<std::mutex> guard(lock);
                if (range.start < firstStart) {
                    firstStart = range.start;
                    first = std::current_exception();
                }
            }
        },
        stripes);
    if (first)
        std::rethrow_exception(first);
}

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_POOL_RANGES_H
