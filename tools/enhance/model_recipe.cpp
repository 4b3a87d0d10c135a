/*
 * Walks the top-level fields of a serialized ONNX model, collects its metadata pairs and turns
 * them into a short recipe text. OnnxMetadata moves one Wire over the whole buffer; Field hands
 * back each length-delimited body as a second Wire, which Entry walks the same way. These cursors
 * point into the caller's bytes and own nothing, while the collected strings are copies, so
 * RecipeText no longer needs the buffer.
 */
#include "model_recipe.h"

namespace lorvan_tool {
namespace {

// A cursor over a protobuf message's bytes; every read checks its bound.
struct Wire {
    const uint8_t* at;
    const uint8_t* end;

    bool Varint(uint64_t* value) {
        *value = 0;
        // Seven bits a byte, lowest group first: AC 02 gives 0x2C + (2 << 7) = 300. A tenth byte
        // that still has its top bit set fails.
        for (int shift = 0; shift < 64; shift += 7) {
            if (at == end)
                return false;
            const uint8_t b = *at++;
            *value |= static_cast<uint64_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0)
                return true;
        }
        return false;
    }
    bool Skip(uint64_t n) {
        // Compared with the bytes left, because n comes from the file and at + n could run past
        // the buffer or wrap.
        if (n > static_cast<uint64_t>(end - at))
            return false;
        at += n;
        return true;
    }
    // One field: its number, and for length-delimited ones their bytes.
    bool Field(uint32_t* number, Wire* payload) {
        uint64_t key = 0;
        // The low three bits are the wire type, the rest the field number: 0x72 is field 14, type
        // 2.
        if (!Varint(&key) || (key >> 3) == 0 || (key >> 3) > 0x1FFFFFFF)
            return false;
        *number = static_cast<uint32_t>(key >> 3);
        *payload = Wire{at, at};
        uint64_t n = 0;
        switch (key & 7) {
            case 0:
                return Varint(&n);
            case 1:
                return Skip(8);
            case 2:
                if (!Varint(&n) || n > static_cast<uint64_t>(end - at))
                    return false;
                *payload = Wire{at, at + n};
                return Skip(n);
            case 5:
                return Skip(4);
            default:
                return false;
        }
    }
};

constexpr uint32_t kModelMetadataProps = 14;
constexpr uint32_t kEntryKey = 1;
constexpr uint32_t kEntryValue = 2;

bool Entry(Wire w, std::pair<std::string, std::string>* entry) {
    while (w.at != w.end) {
        uint32_t number = 0;
        Wire payload{nullptr, nullptr};
        if (!w.Field(&number, &payload))
            return false;
        std::string text(reinterpret_cast<const char*>(payload.at),
                         static_cast<size_t>(payload.end - payload.at));
        // Unknown fields are passed over; a repeated key or value replaces the earlier one, and an
        // absent one stays empty.
        if (number == kEntryKey)
            entry->first = text;
        else if (number == kEntryValue)
            entry->second = text;
    }
    return true;
}

// The number after "\"step\": " in the training settings' JSON, or empty.
std::string StepOf(const std::string& json) {
    const std::string key = "\"step\": ";
    const size_t at = json.find(key);
    if (at == std::string::npos)
        return std::string();
    // Stops at the first non-digit, so "step": 1200, gives 1200 and a quoted number gives an empty
    // string.
    size_t end = at + key.size();
    while (end < json.size() && json[end] >= '0' && json[end] <= '9')
        ++end;
    return json.substr(at + key.size(), end - at - key.size());
}

}  // namespace

bool OnnxMetadata(const uint8_t* data, size_t size,
                  std::vector<std::pair<std::string, std::string>>* entries) {
    entries->clear();
    if (data == nullptr)
        return size == 0;
    Wire w{data, data + size};
    while (w.at != w.end) {
        uint32_t number = 0;
        Wire payload{nullptr, nullptr};
        if (!w.Field(&number, &payload))
            return false;
        if (number != kModelMetadataProps || payload.at == nullptr)
            continue;
        std::pair<std::string, std::string> entry;
        if (!Entry(payload, &entry))
            return false;
        entries->push_back(entry);
    }
    return true;
}

std::string RecipeText(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string sha, steps;
    for (const auto& e : entries) {
        if (e.first == "lorvan.recipe_sha256")
            sha = e.second.substr(0, 12);
        else if (e.first == "lorvan.training")
            steps = StepOf(e.second);
    }
    // Steps without a hash are not shown.
    if (sha.empty())
        return std::string();
    return " recipe " + sha + (steps.empty() ? std::string() : " (" + steps + " steps)");
}

}  // namespace lorvan_tool
