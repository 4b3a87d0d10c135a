// _lorvan: the Python module's native part. It runs photos through the same
// code as lorvan-enhance (EnhancePhoto, FindMoon) with the library linked in,
// so that the library's log lines and file opens reach this module's host
// layer; the lorvan package wraps it (python/lorvan/__init__.py).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "install_paths.h"
#include "library_host.h"
#include "memory_gate.h"
#include "moon_finder.h"
#include "nv12_image.h"
#include "photo_decoders.h"
#include "photo_enhance.h"
#include "stack_frames.h"
#include "tool_error.h"

namespace py = pybind11;
using lorvan_tool::Rect;
using lorvan_tool::ToolError;

namespace {

// Arrays are named like this in the messages, as the tool names its files.
const char kName[] = "image";

// A failure with the tool's one-line message and exit status; the package
// turns it into lorvan.LorvanError.
py::object g_failure;

// The message starts with kName, and Stack relies on that when it puts the frame's name in its
// place.
[[noreturn]] void Unsupported(const std::string& what) {
    throw ToolError(lorvan_tool::kExitInput, std::string(kName) + ": unsupported " + what +
                                                 "; the tool takes 8- or 16-bit grey, RGB or RGBA");
}

// Calls at work in the native code. At the interpreter's exit the module
// waits for them (threads still inside would otherwise meet a finalised
// interpreter or destroyed statics) and takes no new ones.
std::mutex g_callsMutex;
// Signalled when g_calls drops to 0; WaitForCalls waits on it.
std::condition_variable g_callsDone;
// This count and g_closing are read and written only under g_callsMutex.
int g_calls = 0;
// Set once by WaitForCalls and not reset, so each later call is refused.
bool g_closing = false;

// Counts one native call for as long as it lives. Guarded creates it inside its try block, so the
// refusal at exit reaches Python as the package's failure like any other ToolError.
class CallInProgress {
public:
    CallInProgress() {
        std::lock_guard<std::mutex> lock(g_callsMutex);
        if (g_closing) {
            throw ToolError(lorvan_tool::kExitInternal,
                            std::string(kName) + ": the interpreter is exiting");
        }
        ++g_calls;
    }
    ~CallInProgress() {
        std::lock_guard<std::mutex> lock(g_callsMutex);
        // Notifying under the mutex means the waiter cannot miss the step to zero between its test
        // and its sleep.
        if (--g_calls == 0)
            g_callsDone.notify_all();
    }
    // A copy would lower the count twice for one raise.
    CallInProgress(const CallInProgress&) = delete;
    CallInProgress& operator=(const CallInProgress&) = delete;
};

// Registered with atexit. Closing and waiting happen under one lock: wait() gives the mutex up
// while it sleeps, so running calls can count themselves out, and new ones see g_closing and
// throw.
void WaitForCalls() {
    // Declared before the lock, so on return the mutex is released before the interpreter lock is
    // taken again. The other way round, a thread holding the interpreter lock and waiting for the
    // mutex would deadlock with this one.
    py::gil_scoped_release release;  // the calls need it to return
    std::unique_lock<std::mutex> lock(g_callsMutex);
    g_closing = true;
    g_callsDone.wait(lock, [] { return g_calls == 0; });
}

// True when the array's samples are stored in the other byte order than
// the machine's.
bool ForeignByteOrder(const py::dtype& type) {
    // NumPy gives '<' or '>' for an explicit order, '=' for the machine's own and '|' where order
    // has no meaning; the last two are never foreign.
    const char order = type.attr("byteorder").cast<std::string>()[0];
    const uint16_t one = 1;
    uint8_t first = 0;
    // The first byte of a 16-bit 1 is 1 on a little-endian machine and 0 on a big-endian one. So
    // '>' on a little-endian machine is foreign, and '<' is not.
    std::memcpy(&first, &one, 1);
    return (order == '>' && first == 1) || (order == '<' && first == 0);
}

// Swaps in place, one row at a time through ptr(), so padded rows work too. The picture must have
// 16-bit samples: 0x1234 becomes 0x3412, the cast dropping the bits the shift pushes above 16.
void SwapBytes16(cv::Mat& picture) {
    for (int y = 0; y < picture.rows; ++y) {
        uint16_t* row = picture.ptr<uint16_t>(y);
        const size_t n = static_cast<size_t>(picture.cols) * picture.channels();
        for (size_t i = 0; i < n; ++i)
            row[i] = static_cast<uint16_t>(row[i] << 8 | row[i] >> 8);
    }
}

// An array checked to stand for a picture: a view of its samples, which
// the caller still owns.
struct ArrayView {
    cv::Mat view;       // its samples, in the array's channel order
    bool swap = false;  // 16-bit samples of the other byte order
};

// Checks shape, then sample type, then size, and only then builds the view. Unusable pictures
// raise ToolError, which Stack turns into a skipped frame; a non-contiguous array raises
// invalid_argument, which ends the whole call with a ValueError.
ArrayView ViewOf(const py::array& image) {
    const bool shaped =
        image.ndim() == 2 ||
        (image.ndim() == 3 && (image.shape(2) == 1 || image.shape(2) == 3 || image.shape(2) == 4));
    // Used only once the shape has passed; a two-dimensional array is grey with one channel.
    const int channels = image.ndim() == 3 ? static_cast<int>(image.shape(2)) : 1;
    if (!shaped) {
        // Lists the sides for the message: a 10 x 20 x 2 array gives "10 x 20 x 2", and an array
        // without dimensions "a scalar".
        std::string shape;
        for (py::ssize_t i = 0; i < image.ndim(); ++i)
            shape += (i > 0 ? " x " : "") + std::to_string(image.shape(i));
        Unsupported("array shape (" + (shape.empty() ? std::string("a scalar") : shape) + ")");
    }
    const py::dtype type = image.dtype();
    // Only unsigned integers of one or two bytes pass; signed, floating-point, boolean and wider
    // samples get -1.
    const int depth = type.kind() != 'u'     ? -1
                      : type.itemsize() == 1 ? CV_8U
                      : type.itemsize() == 2 ? CV_16U
                                             : -1;
    if (depth < 0) {
        Unsupported("sample format (" +
                    py::str(static_cast<const py::handle&>(type)).cast<std::string>() + ", " +
                    std::to_string(channels) + (channels == 1 ? " channel)" : " channels)"));
    }
    // cv::Mat takes its sides as int, so larger ones are refused before the casts below.
    if (image.shape(0) == 0 || image.shape(1) == 0 || image.shape(0) > INT32_MAX ||
        image.shape(1) > INT32_MAX) {
        Unsupported("array size (" + std::to_string(image.shape(0)) + " x " +
                    std::to_string(image.shape(1)) + ")");
    }
    // The limit takes width before height, the reverse of the array's shape order.
    lorvan_tool::CheckPixelLimit(kName, static_cast<uint64_t>(image.shape(1)),
                                 static_cast<uint64_t>(image.shape(0)),
                                 lorvan_tool::kDefaultMaxPixels);
    // The cv::Mat below gets no row step and so assumes that rows follow each other without gaps.
    if (!(image.flags() & py::array::c_style))
        throw std::invalid_argument("image must be C-contiguous");
    ArrayView a;
    // The const_cast is there because cv::Mat takes a mutable pointer; the samples are only read
    // through this view. The view does not keep the array alive, so the caller must.
    a.view = cv::Mat(static_cast<int>(image.shape(0)), static_cast<int>(image.shape(1)),
                     CV_MAKETYPE(depth, channels), const_cast<void*>(image.data()));
    a.swap = depth == CV_16U && ForeignByteOrder(type);
    return a;
}

// The tool's picture (grey, BGR or BGRA) of a view, copied: the caller may
// change its array while the library works. Needs no interpreter.
cv::Mat PictureOf(const ArrayView& a, bool bgr) {
    // Each branch fills a new buffer, so the result never shares memory with the array. Grey
    // pictures have no channel order and ignore `bgr`.
    cv::Mat picture;
    if (a.view.channels() == 3 && !bgr)
        cv::cvtColor(a.view, picture, cv::COLOR_RGB2BGR);
    else if (a.view.channels() == 4 && !bgr)
        cv::cvtColor(a.view, picture, cv::COLOR_RGBA2BGRA);
    else
        picture = a.view.clone();
    // Swapping after the conversion is sound because reordering channels moves whole samples and
    // does no arithmetic on them.
    if (a.swap)
        SwapBytes16(picture);
    return picture;
}

// The array as the tool's picture, its size checked before the copy.
cv::Mat PictureOf(const py::array& image) { return PictureOf(ViewOf(image), false); }

// The picture back in the array's own shape and channel order (with `bgr`,
// OpenCV's).
py::array ArrayOf(const cv::Mat& picture, const py::array& like, bool bgr = false) {
    // Taking the shape from `like` keeps a trailing side of 1: a 10 x 20 x 1 input gives a 10 x 20
    // x 1 result.
    std::vector<py::ssize_t> shape(like.shape(), like.shape() + like.ndim());
    py::array out(like.dtype(), shape);
    // A header over the new array's memory, so the copies below write straight into it. The
    // picture must have the rows, columns, channels and depth of `like`; otherwise OpenCV would
    // give the view a buffer of its own and the array would stay unfilled.
    cv::Mat view(picture.rows, picture.cols, picture.type(), out.mutable_data());
    if (bgr)
        picture.copyTo(view);
    else if (picture.channels() == 3)
        cv::cvtColor(picture, view, cv::COLOR_BGR2RGB);
    else if (picture.channels() == 4)
        cv::cvtColor(picture, view, cv::COLOR_BGRA2RGBA);
    else
        picture.copyTo(view);
    // The new array has the byte order of `like`, while the picture is in the machine's, so the
    // samples are swapped back.
    if (view.depth() == CV_16U && ForeignByteOrder(like.dtype()))
        SwapBytes16(view);
    return out;
}

py::tuple RectTuple(const Rect& r) { return py::make_tuple(r.left, r.top, r.width, r.height); }

py::dict MoonDict(const lorvan_tool::MoonSearch& search) {
    py::dict moon;
    moon["rect"] = RectTuple(search.rect);
    moon["center"] = py::make_tuple(search.centerX, search.centerY);
    moon["radius"] = search.radius;
    return moon;
}

// Runs `work` and turns the tool's failures into the package's exception.
template <typename Work>
py::object Guarded(Work work) {
    // Handlers run with the interpreter lock held, since the bodies release it only in inner
    // scopes that end during unwinding. An invalid_argument matches none of them and reaches
    // pybind11, which raises ValueError.
    try {
        CallInProgress call;
        return work();
    } catch (const ToolError& e) {
        // A tuple given to PyErr_SetObject becomes the constructor's arguments, so the exception's
        // args are the message and the exit status.
        PyErr_SetObject(g_failure.ptr(), py::make_tuple(e.what(), e.code()).ptr());
        throw py::error_already_set();
    } catch (const cv::Exception& e) {
        // Running out of memory in OpenCV is reported like any other shortage, not as the tool's
        // failure.
        if (e.code == cv::Error::StsNoMem)
            throw std::bad_alloc();  // MemoryError
        PyErr_SetObject(g_failure.ptr(),
                        py::make_tuple(std::string(kName) + ": " + e.what(),
                                       static_cast<int>(lorvan_tool::kExitInternal))
                            .ptr());
        throw py::error_already_set();
    } catch (const py::cast_error&) {
        // cast_error derives from runtime_error, so this handler has to stand before the next one.
        throw std::invalid_argument("moon must be four integers that fit 32 bits");
    } catch (const std::runtime_error& e) {
        if (lorvan_tool::SaysOutOfMemory(e))
            throw std::bad_alloc();
        throw;
    }
}

// Copies the array, checks the moon and the model path, and runs EnhancePhoto without the
// interpreter lock. An array that is no picture is reported before a bad moon or model.
py::object Enhance(const py::array& image, const py::object& moon, const std::string& model,
                   bool fusion) {
    return Guarded([&]() -> py::object {
        cv::Mat picture = PictureOf(image);
        Rect rect;
        const bool given = !moon.is_none();
        if (given) {
            // Read as 64-bit first so that a value such as 2^40 gets past the cast and is refused
            // by the range check, not cut to 32 bits.
            const auto values = moon.cast<std::vector<long long>>();
            if (values.size() != 4)
                throw std::invalid_argument("moon must be (left, top, width, height)");
            for (long long v : values) {
                if (v < INT32_MIN || v > INT32_MAX)
                    throw std::invalid_argument("moon values must fit 32 bits");
            }
            rect = Rect{static_cast<int>(values[0]), static_cast<int>(values[1]),
                        static_cast<int>(values[2]), static_cast<int>(values[3])};
        }
        // c_str() ends at the first NUL, so a path with one inside would open a different, shorter
        // name.
        if (model.find('\0') != std::string::npos)
            throw std::invalid_argument("model path has a NUL character");
        if (!model.empty()) {
            // Opened only to find out early whether the file can be read, which gives the model
            // exit status and the system's reason. An empty path skips the test.
            FILE* file = std::fopen(model.c_str(), "rb");
            if (file == nullptr) {
                throw ToolError(lorvan_tool::kExitModel,
                                "model " + model + ": cannot read (" + std::strerror(errno) + ")");
            }
            std::fclose(file);
        }
        lorvan_tool::PhotoSettings settings;
        settings.fusion = fusion;
        settings.model = model;
        settings.name = kName;
        settings.inPlace = true;  // the picture is this call's own copy
        lorvan_tool::PhotoResult r;
        {
            // Other Python threads run during this scope, so nothing in it may touch a Python
            // object; the picture, rectangle and settings are all plain C++.
            py::gil_scoped_release release;
            r = lorvan_tool::EnhancePhoto(nullptr, picture, given ? &rect : nullptr, settings);
        }
        if (!r.found) {
            throw ToolError(
                lorvan_tool::kExitNoMoon,
                std::string(kName) + ": no moon found (" + r.why +
                    "); nothing returned, give it with moon=(left, top, width, height)");
        }
        py::dict out;
        out["image"] = ArrayOf(r.image, image);
        out["moon"] = RectTuple(r.moon);
        // None when the caller gave the moon, otherwise what the search found.
        out["found"] = r.moonGiven ? py::object(py::none()) : py::object(MoonDict(r.search));
        out["rect"] = RectTuple(r.roi);
        out["note"] = r.note.empty() ? py::object(py::none()) : py::object(py::str(r.note));
        out["result"] = lorvan_tool::ResultName(r.run.rc);
        py::list stages;
        for (const auto& stage : r.run.stages)
            stages.append(py::make_tuple(stage.first, stage.second));
        out["stages"] = stages;
        out["total_ms"] = r.run.totalMs;
        out["detail_pass"] = r.detailPass;
        out["detail_ms"] = r.detailMs;
        return std::move(out);
    });
}

// Turns the picture into an NV12 frame and searches that. Finding no moon gives None here, where
// Enhance raises a failure.
py::object FindMoonIn(const py::array& image) {
    return Guarded([&]() -> py::object {
        const cv::Mat picture = PictureOf(image);
        const int width = lorvan_tool::FrameSide(picture.cols);
        const int height = lorvan_tool::FrameSide(picture.rows);
        const int stride = lorvan_tool::AlignedStride(width);
        // Tested before the frame buffer of that size is allocated.
        if (lorvan_tool::Nv12Frame::SpanOf(stride, height) > UINT32_MAX) {
            throw ToolError(lorvan_tool::kExitInput,
                            std::string(kName) + ": " + std::to_string(picture.cols) + "x" +
                                std::to_string(picture.rows) + " is too large for a camera frame");
        }
        lorvan_tool::MoonSearch search;
        {
            py::gil_scoped_release release;
            std::vector<uint8_t> frame(lorvan_tool::Nv12Frame::SpanOf(stride, height));
            lorvan_tool::PictureToNv12(picture, frame.data(), stride);
            // The search is given the picture's own sides, not the frame sides computed above.
            search = lorvan_tool::FindMoon(frame.data(), picture.cols, picture.rows, stride);
        }
        return search.found ? py::object(MoonDict(search)) : py::object(py::none());
    });
}

// The caller's arrays as a stack's frames; one that is no picture is a
// frame that cannot be read.
class ArrayFrames : public lorvan_tool::FrameSource {
public:
    // The two lists run in parallel: entry i of `whys` is empty when view i is usable. The views
    // do not own their samples, so Stack keeps the arrays alive.
    ArrayFrames(std::vector<ArrayView> views, std::vector<std::string> whys, bool bgr)
        : views_(std::move(views)), whys_(std::move(whys)), bgr_(bgr) {}
    void Rewind() override { at_ = 0; }
    // Called while the interpreter lock is released, so it works on cv::Mat and strings alone. A
    // frame with a reason still counts as delivered, which keeps positions equal to the caller's
    // indices.
    bool Next(lorvan_tool::StackFrame* frame, bool decode) override {
        if (at_ >= views_.size())
            return false;
        *frame = lorvan_tool::StackFrame();
        frame->name = "frame " + std::to_string(at_);
        frame->why = whys_[at_];
        // The copy is made only when asked for, so a pass over names and reasons costs no picture
        // memory.
        if (decode && whys_[at_].empty())
            frame->picture = PictureOf(views_[at_], bgr_);
        ++at_;
        return true;
    }

private:
    std::vector<ArrayView> views_;
    std::vector<std::string> whys_;
    bool bgr_;
    size_t at_ = 0;
};

py::dict MeasureDict(const lorvan_tool::FrameMeasure& m) {
    py::dict d;
    d["index"] = m.index;
    d["usable"] = m.usable;
    d["kept"] = m.kept;
    d["skipped"] = m.skipped.empty() ? py::object(py::none()) : py::object(py::str(m.skipped));
    d["center"] = py::make_tuple(m.centerX, m.centerY);
    d["radius"] = m.radius;
    d["rotation"] = m.rotation;
    d["scale"] = m.scale;
    d["shift"] = py::make_tuple(m.shiftX, m.shiftY);
    d["sharpness"] = m.sharpness;
    d["noise"] = m.noise;
    d["local_shift"] = m.localShift;
    d["local_shift_max"] = m.localShiftMax;
    d["rejected"] = m.rejected;
    return d;
}

// Checks the arrays under the interpreter lock, stacks them without it, then builds the result.
// Unusable pictures become skipped frames instead of ending the call.
py::object Stack(const py::sequence& frames, double keepShare, int keepCount, int reference,
                 bool bgr) {
    return Guarded([&]() -> py::object {
        std::vector<py::array> arrays;  // held while the views are read
        std::vector<ArrayView> views;
        std::vector<std::string> whys;
        for (size_t i = 0; i < frames.size(); ++i) {
            const std::string name = "frame " + std::to_string(i);
            // Holding a reference matters even if the caller's list changes while other threads
            // run.
            arrays.push_back(frames[i].cast<py::array>());
            try {
                // ViewOf throws before anything is appended, so the handler can add one entry to
                // each list and their lengths stay equal.
                views.push_back(ViewOf(arrays.back()));
                whys.emplace_back();
            } catch (const ToolError& e) {
                // "image: ..." of a single picture, named as the frame.
                std::string why = e.what();
                // For frame 2, "image: unsupported ..." becomes "frame 2: unsupported ...".
                why.replace(0, std::strlen(kName), name);
                views.emplace_back();
                whys.push_back(why + "; skipped");
            }
        }
        lorvan_tool::StackSettings settings;
        settings.keepShare = keepShare;
        settings.keepCount = keepCount;
        settings.reference = reference;
        ArrayFrames source(std::move(views), std::move(whys), bgr);
        // A stack that fails says why each frame was left out, a line each.
        std::string leftOut;
        // Runs without the interpreter lock, so it only appends to a C++ string.
        settings.note = [&leftOut](const std::string& note) { leftOut += "\n  " + note; };
        lorvan_tool::StackResult r;
        try {
            // Inside the try block, so the interpreter lock is held again when the handler runs.
            py::gil_scoped_release release;
            r = lorvan_tool::StackFrames(source, settings);
        } catch (const ToolError& e) {
            throw ToolError(e.code(), e.what() + leftOut);
        }
        // The reference frame decides the result's shape, sample type and byte order.
        const py::array& like = arrays[static_cast<size_t>(r.reference)];
        py::dict out;
        out["image"] = ArrayOf(r.image, like, bgr);
        out["moon"] = RectTuple(r.moon);
        out["found"] = MoonDict(r.search);
        out["reference"] = r.reference;
        out["usable"] = r.usable;
        out["kept"] = r.kept;
        out["frame_noise"] = r.frameNoise;
        out["noise"] = r.noise;
        out["measured_noise"] = r.measuredNoise;
        out["rejected"] = r.rejected;
        py::list notes, measures;
        for (const std::string& note : r.notes)
            notes.append(note);
        for (const lorvan_tool::FrameMeasure& m : r.frames)
            measures.append(MeasureDict(m));
        out["notes"] = notes;
        out["frames"] = measures;
        py::array_t<float> mean({r.plainMean.rows, r.plainMean.cols});
        // Copied row by row because a cv::Mat may have padding between rows, while the new array
        // has none.
        for (int y = 0; y < r.plainMean.rows; ++y)
            std::memcpy(mean.mutable_data(y, 0), r.plainMean.ptr<float>(y),
                        sizeof(float) * static_cast<size_t>(r.plainMean.cols));
        out["plain_mean"] = mean;
        return std::move(out);
    });
}

}  // namespace

PYBIND11_MODULE(_lorvan, m) {
    m.doc() = "Native part of the lorvan package; use lorvan.enhance and lorvan.find_moon.";
    // From an installed tree, the model, the identity network and the
    // property store installed with the module.
    lorvan_tool::FindInstalledTree(LORVAN_MODULE_BUILD_DIR, LORVAN_PREFIX_FROM_MODULE);
    lorvan_tool::RedirectModelFile("");
    // PyErr_NewException returns a new reference, which reinterpret_steal takes over without
    // raising the count. Guarded needs this object for each failure it reports.
    g_failure = py::reinterpret_steal<py::object>(
        PyErr_NewException("lorvan._lorvan.Failure", PyExc_RuntimeError, nullptr));
    m.attr("Failure") = g_failure;
    lorvan_tool::FitThreadsToAddressSpace();
    // Exit handlers run while the interpreter still works, so calls in other threads can finish
    // before it is torn down.
    py::module_::import("atexit").attr("register")(py::cpp_function(&WaitForCalls));
    // No argument has a default here, so the caller has to pass every one.
    m.def("enhance", &Enhance, py::arg("image"), py::arg("moon"), py::arg("model"),
          py::arg("fusion"));
    m.def("find_moon", &FindMoonIn, py::arg("image"));
    m.def("stack", &Stack, py::arg("frames"), py::arg("keep_share"), py::arg("keep_count"),
          py::arg("reference"), py::arg("bgr"));
    m.def("default_model", &lorvan_tool::ModelFileInUse);
}
