// The recipe a moon network carries in its ONNX metadata ("lorvan.training",
// "lorvan.export", "lorvan.recipe_sha256", written by the export script),
// read straight from the protobuf wire format: the tools link no ONNX
// library, and a model file is untrusted input.
#ifndef LORVAN_TOOLS_MODEL_RECIPE_H
#define LORVAN_TOOLS_MODEL_RECIPE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lorvan_tool {

// Every metadata entry (key, value) of a serialized ONNX model, in file
// order; false when the bytes are not a well-formed protobuf message at
// the top level (entries found before the fault are kept).
bool OnnxMetadata(const uint8_t* data, size_t size,
                  std::vector<std::pair<std::string, std::string>>* entries);

// " recipe SHA12 (STEPS steps)" for --version, or empty when the model says
// nothing of its recipe.
std::string RecipeText(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_MODEL_RECIPE_H
