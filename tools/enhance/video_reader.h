// The video reader the stack loads when it meets a video: a module of its
// own, because the video libraries map more address space than a small
// memory limit leaves, and every other run should not pay for them.
#ifndef LORVAN_TOOLS_VIDEO_READER_H
#define LORVAN_TOOLS_VIDEO_READER_H

namespace cv {
class Mat;
}  // namespace cv

extern "C" {
// A video opened for reading, or null when it cannot be.
typedef void* (*LorvanVideoOpen)(const char* path);
// The next frame (8-bit BGR) into `frame`: 1, or 0 at the end or at a frame
// that cannot be decoded. Throws nothing.
typedef int (*LorvanVideoRead)(void* video, cv::Mat* frame);
typedef void (*LorvanVideoClose)(void* video);
}

// The module's entry points, by these names.
#define LORVAN_VIDEO_OPEN "lorvan_video_open"
#define LORVAN_VIDEO_READ "lorvan_video_read"
#define LORVAN_VIDEO_CLOSE "lorvan_video_close"

#endif  // LORVAN_TOOLS_VIDEO_READER_H
