// Large pictures embedded in page code travel to the model as short stubs
// ("data:image/png;base64,doskel-img-" and 12 hex digits) and are put back
// wherever the model's reply uses a stub. The caller owns the stub map and
// passes the same one both ways; one task uses it at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace doskel::core::llm {

using StubMap = std::map<std::string, std::string, std::less<>>;

// Payloads shorter than this stay inline, so small icons are left alone.
inline constexpr std::size_t kMinStubbedPayload = 1000;

// A transparent picture of one by one pixel, for a stub the map never saw.
inline constexpr std::string_view kUnknownStubPicture =
    "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";

// The note added to the system text while stubbing is on.
inline constexpr std::string_view kPictureStubNote =
    "Pictures written into an app's code are shown to you as placeholders, such as "
    "`data:image/png;base64,doskel-img-0123456789ab`. Each one stands for a real picture the user sees. To "
    "keep a "
    "picture, copy its placeholder exactly (it may be moved or reused); to remove the picture, leave the "
    "placeholder "
    "out. Never make up a placeholder.";

std::string stub_data_images(std::string_view text, StubMap& map);
nlohmann::json stub_json_images(const nlohmann::json& value, StubMap& map);
std::string restore_stubbed_images(std::string_view text, const StubMap& map);
void restore_json_images(nlohmann::json& value, const StubMap& map);

// The stub key of a payload: the first 12 hex digits of SipHash-1-3 (zero
// keys) over its bytes followed by one 0xFF byte.
std::string picture_stub_key(std::string_view payload);

}  // namespace doskel::core::llm
