// The frames a stack reads: photo files, the pictures of a folder, the
// frames of a video, in the order given.
#ifndef LORVAN_TOOLS_STACK_SOURCES_H
#define LORVAN_TOOLS_STACK_SOURCES_H

#include <memory>
#include <string>
#include <vector>

#include "image_io.h"
#include "photo_decoders.h"
#include "stack_frames.h"

namespace lorvan_tool {

// By the file name's extension: a video the stack reads frame by frame.
bool IsVideoName(const std::string& path);
// "mp4, mov, mkv, avi".
std::string VideoExtensionList();

// The photos of a folder (by their extension), sorted by name; throws
// ToolError (input) when it cannot be read.
std::vector<std::string> PicturesInFolder(const std::string& folder);

// Photo files, folders and videos as one run of frames. A photo's metadata
// rides along (StackFrame::extra, a PhotoMetadata). A video that cannot be
// opened or gives no frame is one unreadable frame naming it; its frames end
// at the first that cannot be decoded (the reader tells that from its end).
class FileFrames : public FrameSource {
public:
    FileFrames(const std::vector<std::string>& inputs, const DecodeOptions& decoding);
    ~FileFrames() override;
    void Rewind() override;
    bool Next(StackFrame* frame, bool decode) override;

private:
    struct Video;
    bool NextVideoFrame(StackFrame* frame, bool decode);
    std::vector<std::string> files_;  // folders expanded
    DecodeOptions decoding_;
    size_t file_ = 0;
    std::unique_ptr<Video> video_;  // the video under way
};

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_STACK_SOURCES_H
