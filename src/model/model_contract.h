// The working square and the model's tensors: the facts that the library's
// chain and runner, the runtime stand-in's checks, the photo tool, the test
// models and the training scripts all hold to. The scripts read this file
// through tools/moon_model/contract.py, so each fact stays one line: a
// constexpr int of integers, earlier facts and + - * / ( ), or a constexpr
// char array of one string literal.
#ifndef LORVAN_MODEL_CONTRACT_H
#define LORVAN_MODEL_CONTRACT_H

namespace lorvan {
namespace contract {

// The square the moon rectangle is scaled to and the model runs on.
constexpr int kSquareSide = 512;
constexpr int kSquareLumaBytes = kSquareSide * kSquareSide;
constexpr int kSquareNv12Bytes = kSquareLumaBytes * 3 / 2;
constexpr int kSquareChromaBytes = kSquareNv12Bytes - kSquareLumaBytes;
// The scaled square's buffer: twice its NV12 form, the size hosts have
// always been asked for.
constexpr int kResizeBufferBytes = 2 * kSquareNv12Bytes;

// The model: one tensor in and one out, each batch x channels x side x side
// elements, by these names (the runtime finds them by name).
constexpr char kInputName[] = "Placeholder";
constexpr char kOutputName[] = "output";
using Element = float;
constexpr int kElementBytes = 4;
constexpr int kBatch = 1;
constexpr int kChannels = 1;
constexpr int kTensorElements = kBatch * kChannels * kSquareSide * kSquareSide;
constexpr int kTensorBytes = kTensorElements * kElementBytes;

static_assert(kSquareSide % 16 == 0, "the network halves the square four times");
static_assert(kResizeBufferBytes >= kSquareNv12Bytes, "the buffer holds the NV12 square");
static_assert(kSquareSide != 512 || kResizeBufferBytes == 0xC0000,
              "hosts see 0xC0000 bytes for the 512 square");
static_assert(sizeof(Element) == kElementBytes, "32-bit float elements");

}  // namespace contract
}  // namespace lorvan

#endif  // LORVAN_MODEL_CONTRACT_H
