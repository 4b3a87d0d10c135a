// The stack's video reader (see video_reader.h), over OpenCV's FFmpeg
// reader.
#include <cstdlib>
#include <new>

#include <opencv2/videoio.hpp>

#include "video_reader.h"

extern "C" {

__attribute__((visibility("default"))) void* lorvan_video_open(const char* path) {
    // The decoder's own complaints would interleave with the tool's notes,
    // which say the same in one line; a setting of the user's own stands.
    ::setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
    try {
        auto* capture = new cv::VideoCapture(path, cv::CAP_FFMPEG);
        if (capture->isOpened())
            return capture;
        delete capture;
    } catch (...) {
    }
    return nullptr;
}

__attribute__((visibility("default"))) int lorvan_video_read(void* video, cv::Mat* frame) {
    try {
        return static_cast<cv::VideoCapture*>(video)->read(*frame) && !frame->empty() ? 1 : 0;
    } catch (...) {
        frame->release();
        return 0;
    }
}

__attribute__((visibility("default"))) void lorvan_video_close(void* video) {
    delete static_cast<cv::VideoCapture*>(video);
}
}
