/*
 * Wraps OpenCV's DNN module behind plain functions that report trouble as a null pointer or false
 * plus a reason string. A net comes from BuildNet, is run through RunNet with caller-owned float
 * storage on both sides, and is freed by DnnNetDeleter. The thread count is process-wide state:
 * PrepareOpenCv takes it from the environment once, while SetThreads raises a flag first so that
 * an explicit choice made earlier is kept.
 */
#include "dnn_net.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "record_checks.h"

namespace zrnn {

class DnnNet {
public:
    cv::dnn::Net net;
};

// Defined here, where DnnNet is complete; the header only declares the class, and deleting an
// incomplete type would skip its destructor.
void DnnNetDeleter::operator()(DnnNet* net) const { delete net; }

namespace {

std::atomic<bool> g_threadsChosen{false};

// Wraps float storage as an NCHW blob without copying.
cv::Mat Blob(const TensorBufferConfig& c, float* data) {
    const int sizes[4] = {static_cast<int>(c.batch), static_cast<int>(c.channels),
                          static_cast<int>(c.height), static_cast<int>(c.width)};
    // The Mat borrows the storage, so `data` must outlive it.
    return cv::Mat(4, sizes, CV_32F, data);
}

bool BlobMatches(const cv::Mat& m, const TensorBufferConfig& c) {
    // The dims test comes before the size reads, and continuity is required because RunNet copies
    // the result as one block.
    return m.type() == CV_32F && m.dims == 4 && m.isContinuous() &&
           m.size[0] == static_cast<int>(c.batch) && m.size[1] == static_cast<int>(c.channels) &&
           m.size[2] == static_cast<int>(c.height) && m.size[3] == static_cast<int>(c.width);
}

// OpenCV takes 0 as "run sequentially" and a negative count as "back to the default", so 0 is
// passed on as -1.
void ApplyThreads(int32_t count) { cv::setNumThreads(count > 0 ? count : -1); }

}  // namespace

DnnNetPtr BuildNet(const uint8_t* data, size_t size, std::string* why) {
    // OpenCV's importer sets up its layer registry on first use without a
    // proper guard: one import at a time. Forward passes of distinct nets
    // need no such care.
    static std::mutex importing;
    try {
        std::lock_guard<std::mutex> lock(importing);
        DnnNetPtr built(new DnnNet());
        built->net = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(data), size);
        if (built->net.empty()) {
            *why = "model has no layers";
            return nullptr;
        }
        return built;
    } catch (const cv::Exception& e) {
        *why = std::string("model rejected: ") + e.what();
    } catch (const std::exception& e) {
        *why = std::string("model rejected: ") + e.what();
    }
    return nullptr;
}

bool RunNet(DnnNet& net, const TensorBufferConfig& in, float* input, const TensorBufferConfig& out,
            float* output, std::string* why) {
    try {
        net.net.setInput(Blob(in, input), kInputName);
        const cv::Mat result = net.net.forward(kOutputName);
        // Checked before the copy, so a mismatch leaves `output` untouched.
        if (!BlobMatches(result, out)) {
            *why = "network output shape differs from the output tensor";
            return false;
        }
        std::memcpy(output, result.ptr<float>(),
                    static_cast<size_t>(Elements(out)) * sizeof(float));
        return true;
    } catch (const cv::Exception& e) {
        *why = std::string("run failed: ") + e.what();
    } catch (const std::exception& e) {
        *why = std::string("run failed: ") + e.what();
    }
    return false;
}

void PrepareOpenCv() {
    static std::once_flag once;
    std::call_once(once, [] {
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        const char* env = std::getenv("ZR_NN_THREADS");
        if (env != nullptr && !g_threadsChosen.load()) {
            char* end = nullptr;
            const long n = std::strtol(env, &end, 10);
            // The whole string must be a number from 1 to 1024: "8" is applied, while "8x", "" and
            // "2000" leave the default.
            if (end != env && *end == '\0' && n > 0 && n <= 1024) {
                ApplyThreads(static_cast<int32_t>(n));
            }
        }
    });
}

void SetThreads(int32_t count) {
    g_threadsChosen.store(true);
    ApplyThreads(count);
}

int32_t Threads() { return cv::getNumThreads(); }

}  // namespace zrnn
