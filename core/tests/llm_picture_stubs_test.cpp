/*
 * Checks the swap of large inline pictures for short stubs and back. Stubbing fills a map that
 * belongs to the caller, and restoring looks the keys up in that same map, so a text has to be
 * stubbed before it can be restored. The tests cover plain text, replies that mention stubs in
 * different forms, and JSON values.
 */
#include "core/llm/picture_stubs.hpp"

#include "base/siphash.hpp"

#include <gtest/gtest.h>

namespace doskel::core::llm {
namespace {

using nlohmann::json;

// Repeats the unit until the text is long enough, then trims it to the exact length: a length of
// 10 gives "AB+/AB+/AB".
std::string payload(std::size_t length, std::string_view unit = "AB+/") {
  std::string out;
  while (out.size() < length) out += unit;
  out.resize(length);
  return out;
}

TEST(PictureStubs, KeysAreSipHashOneThreeOfThePayload) {
  // The reference vector of SipHash-2-4 checks the core; the key itself is
  // SipHash-1-3 with zero keys over the payload and a 0xFF byte.
  EXPECT_EQ(siphash("", 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, 2, 4), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(picture_stub_key(payload(1000)), "70e0b4da483c");
}

TEST(PictureStubs, LargePicturesAreStubbedAndRestoredExactly) {
  const std::string big = "data:image/png;base64," + payload(1000);
  const std::string svg = "data:image/svg+xml;base64," + payload(1200, "PHN2Zz4=");
  // One character below the 1000 of the big picture, which puts the two on either side of the size
  // limit: this one must stay as it is.
  const std::string small = "data:image/png;base64," + payload(999);
  const std::string text = "<img src=\"" + big + "\"><img src='" + small + "'>" + svg + " and again " + big +
                           " data:image/svg+xml,%3Csvg%3E data:image/;base64,AAAA";
  StubMap map;
  const std::string stubbed = stub_data_images(text, map);
  const std::string stub = "data:image/png;base64,doskel-img-" + picture_stub_key(payload(1000));
  EXPECT_EQ(stubbed, "<img src=\"" + stub + "\"><img src='" + small +
                         "'>data:image/svg+xml;base64,doskel-img-" +
                         picture_stub_key(payload(1200, "PHN2Zz4=")) + " and again " + stub +
                         " data:image/svg+xml,%3Csvg%3E data:image/;base64,AAAA");
  EXPECT_EQ(map.size(), 2u);  // the same picture twice is stored once
  EXPECT_EQ(restore_stubbed_images(stubbed, map), text);
  EXPECT_EQ(stub_data_images("no pictures", map), "no pictures");
}

TEST(PictureStubs, RepliesGetWholeAddressesAndUnknownStubsAPixel) {
  StubMap map;
  const std::string big = "data:image/jpeg;base64," + payload(1500);
  stub_data_images(big, map);
  const std::string key = map.begin()->first;
  EXPECT_EQ(restore_stubbed_images("src=doskel-img-" + key + ">", map), "src=" + big + ">");
  // A stub that still has its address prefix must not get a second one, while the bare stub above
  // gets the whole address.
  EXPECT_EQ(restore_stubbed_images("src=data:image/jpeg;base64,doskel-img-" + key, map), "src=" + big);
  // "zz" does not have the form of a key, so the text is left alone instead of becoming a pixel.
  EXPECT_EQ(restore_stubbed_images("doskel-img-zz", map), "doskel-img-zz");
  EXPECT_EQ(restore_stubbed_images("x doskel-img-0123456789ab y", map),
            "x " + std::string(kUnknownStubPicture) + " y");
  std::string upper = key;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A key made up of digits alone has no upper-case form that differs, and would rightly be found
  // in the map.
  if (upper != key) {
    EXPECT_EQ(restore_stubbed_images("doskel-img-" + upper, map), std::string(kUnknownStubPicture));
  }
}

TEST(PictureStubs, JsonValuesChangeOnlyInTheirStrings) {
  StubMap map;
  const std::string big = "data:image/png;base64," + payload(2000);
  const json input = {{big, 1}, {"html", json::array({big, true, nullptr, 3.5})}};
  const json stubbed = stub_json_images(input, map);
  EXPECT_TRUE(stubbed.contains(big));  // keys are left alone
  EXPECT_NE(stubbed["html"][0], big);
  EXPECT_EQ(stubbed["html"][1], true);
  json restored = stubbed;
  // Restoring changes the value in place, hence the copy, whereas stubbing returns a new value.
  restore_json_images(restored, map);
  EXPECT_EQ(restored, input);
}

}  // namespace
}  // namespace doskel::core::llm
