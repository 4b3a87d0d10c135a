/*
 * Flattens a mixed list of inputs into one run of frames that can be replayed from the start.
 * Folders are expanded once, when the object is built, so each pass walks the same list. A cursor
 * over the files and, inside a video, an open reader hold the position; Next moves both and Rewind
 * resets both. A photo that cannot be decoded comes back as a frame with a reason instead of a
 * picture, so one bad file does not end the stack. Video decoding sits in a module loaded on first
 * need.
 */
#include "stack_sources.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dlfcn.h>

#include "install_paths.h"
#include "paths.h"
#include "photo_formats.h"
#include "tool_error.h"
#include "video_reader.h"

namespace lorvan_tool {
namespace {

const char* const kVideoExtensions[] = {"mp4", "mov", "mkv", "avi"};

// The video reader module, loaded at the first video and kept.
struct VideoModule {
    LorvanVideoOpen open = nullptr;
    LorvanVideoRead read = nullptr;
    LorvanVideoClose close = nullptr;
    std::string why;  // when it could not be loaded
};

// The function's static is filled on the first call only, and a failure is remembered as well: a
// second video gets the same reason without another attempt. The module stays loaded because the
// three pointers lead into it.
const VideoModule& LoadVideoModule() {
    static const VideoModule module = [] {
        VideoModule m;
        const std::string installed = InstalledFile(LORVAN_INSTALLED_VIDEO_READER);
        const std::string path = installed.empty() ? LORVAN_VIDEO_READER_FILE : installed;
        // RTLD_NOW makes unresolved symbols fail here, where they can be reported, and not in the
        // middle of a video. RTLD_LOCAL keeps the module's symbols out of later lookups.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* error = ::dlerror();
            m.why = "the video reader " + path + " cannot be loaded (" +
                    (error != nullptr ? error : "unknown error") + ")";
            return m;
        }
        m.open = reinterpret_cast<LorvanVideoOpen>(::dlsym(handle, LORVAN_VIDEO_OPEN));
        m.read = reinterpret_cast<LorvanVideoRead>(::dlsym(handle, LORVAN_VIDEO_READ));
        m.close = reinterpret_cast<LorvanVideoClose>(::dlsym(handle, LORVAN_VIDEO_CLOSE));
        // One missing entry point is enough to rule the module out; Next tests why before it calls
        // open.
        if (m.open == nullptr || m.read == nullptr || m.close == nullptr)
            m.why = "the video reader " + path + " lacks its entry points";
        return m;
    }();
    return module;
}

}  // namespace

bool IsVideoName(const std::string& path) {
    const std::string extension = ExtensionOf(path);
    for (const char* e : kVideoExtensions) {
        if (extension == std::string(".") + e)
            return true;
    }
    return false;
}

std::string VideoExtensionList() {
    std::string list;
    for (const char* e : kVideoExtensions)
        list += (list.empty() ? "" : ", ") + std::string(e);
    return list;
}

std::vector<std::string> PicturesInFolder(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        throw ToolError(kExitInput,
                        folder + ": cannot read the folder (" + std::strerror(errno) + ")");
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Leaves out "." and ".." along with hidden files.
        if (name.empty() || name[0] == '.')
            continue;
        // Both "pics" and "pics/" give "pics/a.png". The folder name is not empty here, since
        // opendir fails on an empty one.
        const std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
        if (!IsFolder(path) && FormatOf(name) != ImageFormat::kUnknown)
            names.push_back(path);
    }
    ::closedir(dir);
    // readdir promises no order, and frame numbers depend on it. The sort is by bytes, so "10.png"
    // comes before "2.png".
    std::sort(names.begin(), names.end());
    return names;
}

// Owns one open reader and closes it when dropped. The reader is set only if the module loaded, so
// the destructor always finds a close function.
struct FileFrames::Video {
    void* reader = nullptr;
    std::string path;
    int frame = 0;
    ~Video() {
        if (reader != nullptr)
            LoadVideoModule().close(reader);
    }
};

FileFrames::FileFrames(const std::vector<std::string>& inputs, const DecodeOptions& decoding)
    : decoding_(decoding) {
    for (const std::string& in : inputs) {
        if (IsFolder(in)) {
            const std::vector<std::string> pictures = PicturesInFolder(in);
            files_.insert(files_.end(), pictures.begin(), pictures.end());
        } else {
            files_.push_back(in);
        }
    }
}

// Defined here, where Video is a complete type; unique_ptr could not delete it from the header.
FileFrames::~FileFrames() = default;

// Dropping the video closes its reader, so the next pass opens it again at its first frame.
void FileFrames::Rewind() {
    file_ = 0;
    video_.reset();
}

// True means the frame is filled in. False means a video that gave frames has ended and the file
// cursor has already moved on, so Next goes round its loop again.
bool FileFrames::NextVideoFrame(StackFrame* frame, bool decode) {
    Video& v = *video_;
    frame->name = v.path + " frame " + std::to_string(v.frame + 1);
    // Every frame is decoded: a video's frames depend on the ones before.
    cv::Mat picture;
    if (LoadVideoModule().read(v.reader, &picture) != 1) {
        const bool none = v.frame == 0;
        video_.reset();
        ++file_;
        if (!none)
            return false;
        frame->name = v.path;
        frame->why = v.path + ": no frame could be decoded from the video; skipped";
        return true;
    }
    ++v.frame;
    // The Mat is new in each call, so sharing its pixels with the frame is enough; a later read
    // does not overwrite them.
    if (decode)
        frame->picture = picture;
    return true;
}

// Without decode a photo is only named, not opened, so an unreadable one shows up only in a pass
// that decodes. A video that cannot be opened is reported in both kinds of pass.
bool FileFrames::Next(StackFrame* frame, bool decode) {
    *frame = StackFrame();
    while (file_ < files_.size()) {
        const std::string& path = files_[file_];
        if (IsVideoName(path)) {
            if (!video_) {
                const VideoModule& module = LoadVideoModule();
                video_.reset(new Video);
                video_->path = path;
                if (module.why.empty() && !IsFolder(path) && Exists(path))
                    video_->reader = module.open(path.c_str());
                if (video_->reader == nullptr) {
                    video_.reset();
                    ++file_;
                    frame->name = path;
                    frame->why = path +
                                 (!module.why.empty() ? ": " + module.why
                                  : Exists(path)      ? ": cannot be decoded as a video"
                                                      : ": no such file") +
                                 "; skipped";
                    return true;
                }
            }
            // The video's last frame read ends it; then on to the next file.
            if (NextVideoFrame(frame, decode))
                return true;
            continue;
        }
        // Moved on before decoding, so a photo that fails is not tried again by the next call.
        ++file_;
        frame->name = path;
        if (!decode)
            return true;
        // Only a ToolError becomes a reason to skip. Running out of memory passes through and ends
        // the job.
        try {
            Photo photo = DecodePhoto(path, ReadFileBytes(path), decoding_);
            frame->picture = photo.image;
            frame->extra = std::make_shared<PhotoMetadata>(std::move(photo.metadata));
        } catch (const ToolError& e) {
            frame->why = std::string(e.what()) + "; skipped";
        }
        return true;
    }
    return false;
}

}  // namespace lorvan_tool
