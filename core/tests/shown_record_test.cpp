#include "core/pages/shown_record.hpp"

#include <gtest/gtest.h>

#include <string>

namespace doskel::core {
namespace {

using nlohmann::json;

Shown file(std::int64_t id) { return {Shown::Kind::File, id, {}, {}, {}}; }
Shown folder(std::string name, std::string path) { return {Shown::Kind::Folder, 0, name, path, {}}; }
Shown web(std::string url) { return {Shown::Kind::Web, 0, {}, {}, url}; }

json with(json object, const json& changes) {
  object.update(changes);
  return object;
}

TEST(ShownRecord, FingerprintsAndPictureTypes) {
  EXPECT_EQ(text_fingerprint("abc"), "e71fa2190541574b-3");
  EXPECT_EQ(text_fingerprint(""), "cbf29ce484222325-0");
  // Found by search: its hash starts with a zero digit, which must stay.
  std::string lead;
  for (int n = 0; lead.empty(); ++n)
    if (const std::string f = text_fingerprint(std::to_string(n)); f.starts_with("0")) lead = f;
  EXPECT_EQ(lead.find('-'), 16U);

  EXPECT_TRUE(is_image_mime(" Image/PNG "));
  EXPECT_TRUE(is_image_mime("image/svg+xml"));
  EXPECT_FALSE(is_image_mime("application/pdf"));
  EXPECT_FALSE(is_image_mime(std::nullopt));
  EXPECT_FALSE(is_image_mime("text/image/png"));
}

TEST(ShownRecord, WritesCompactlyAndReadsBack) {
  const ShownRecord record{"v-1", {folder("Photos", "trip/1.jpg"), file(42), web("https://x.org/a b.png")}};
  const std::string text = write_shown_record(record);
  EXPECT_EQ(text, R"({"version":"v-1","shown":[{"kind":"folder","folder":"Photos","path":"trip/1.jpg"},)"
                  R"({"kind":"file","id":42},{"kind":"web","url":"https://x.org/a b.png"}]})");
  EXPECT_EQ(parse_shown_record(text), record);
  // Field order, extra keys and the array form read the same.
  EXPECT_EQ(
      parse_shown_record(R"( ["v-1",[{"path":"trip/1.jpg","x":{"y":[1]},"folder":"Photos","kind":"folder"},
      {"id":42,"kind":"file","url":7},{"kind":"web","url":"https://x.org/a b.png"}]] )"),
      record);
}

TEST(ShownRecord, AnythingButARecordReadsEmpty) {
  const char* unreadable[] = {
      "not json",
      R"({"version":"v","shown":[{"kind":"photo","id":1}]})",
      R"({"version":"v","version":"v","shown":[]})",
      R"({"version":"v","shown":[{"kind":"file","id":1,"id":2}]})",
      R"({"version":"v","shown":[{"kind":"file","kind":"file","id":1}]})",
      R"({"version":"v"})",
      R"({"version":1,"shown":[]})",
      R"({"version":"v","shown":[{"kind":"file","id":1.5}]})",
      R"({"version":"v","shown":[{"kind":"file","id":9223372036854775808}]})",
      R"({"version":"v","shown":[{"kind":"folder","folder":"F"}]})",
      R"({"version":"v","shown":[{"kind":"web","url":null}]})",
      R"({"version":"v","shown":[]} x)",
      R"(["v",[],3])",
      R"(["v"])",
      R"("v")",
      "",
  };
  for (const char* text : unreadable) EXPECT_EQ(parse_shown_record(text), ShownRecord{}) << text;
  EXPECT_EQ(parse_shown_record(std::nullopt), ShownRecord{});
}

TEST(ShownRecord, WhichCallsShowedAPicture) {
  const json png = {{"status", 200}, {"headers", {{"Content-Type", "image/png"}}}, {"body", "AA=="}};
  const json get = {{"url", "https://x.org/p.png"}, {"encoding", "base64"}};
  struct Case {
    const char* method;
    json args;
    json answer;
    std::optional<Shown> shown;
  };
  const Case cases[] = {
      {"http_request", get, png, web("https://x.org/p.png")},
      {"http_request", with(get, json{{"method", "get"}}), png, web("https://x.org/p.png")},
      {"http_request", with(get, json{{"method", "post"}}), png, std::nullopt},
      {"http_request", {{"url", "https://x.org/p.png"}}, png, std::nullopt},
      {"http_request", get, with(png, json{{"status", 304}}), std::nullopt},
      {"http_request", get, with(png, json{{"headers", {{"content-type", "text/html"}}}}), std::nullopt},
      {"folder_read",
       {},
       {{"mime", "image/jpeg"}, {"folder", "Photos"}, {"path", "Photos//trip/1.jpg"}},
       folder("Photos", "trip/1.jpg")},
      {"folder_read",
       {},
       {{"mime", "image/jpeg"}, {"folder", "Photos"}, {"path", "Photosx/1.jpg"}},
       folder("Photos", "Photosx/1.jpg")},
      {"folder_read", {}, {{"mime", "text/plain"}, {"folder", "Photos"}, {"path", "a.txt"}}, std::nullopt},
      {"vfile_read", {{"id", 7}}, {{"file", {{"mime", "image/png"}, {"id", 9}}}}, file(9)},
      {"vfile_read", {{"id", 7}}, {{"file", {{"mime", "image/png"}}}}, file(7)},
      {"vfile_read", {{"id", "7"}}, {{"file", {{"mime", "image/png"}}}}, std::nullopt},
      {"vfile_read", {{"id", 7}}, {{"file", {{"mime", "application/pdf"}}}}, std::nullopt},
      {"read_file", {}, {{"mime", "image/png"}}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shown_by_call(c.method, c.args, c.answer), c.shown) << c.method << " " << c.args << c.answer;
}

TEST(ShownRecord, AddingKeepsOneOfEachAndAtMostFiveHundred) {
  ShownRecord record{"old", {file(1)}};
  EXPECT_TRUE(add_shown(record, "new", file(2)));  // other HTML: starts over
  EXPECT_EQ(record, (ShownRecord{"new", {file(2)}}));
  EXPECT_FALSE(add_shown(record, "new", file(2)));
  for (std::int64_t id = 3; record.shown.size() < kMaxShownEntries; ++id)
    EXPECT_TRUE(add_shown(record, "new", file(id)));
  EXPECT_FALSE(add_shown(record, "new", web("https://x.org/501.png")));
  EXPECT_EQ(record.shown.size(), kMaxShownEntries);

  const std::string stored = write_shown_record({text_fingerprint("<p>1</p>"), {file(1)}});
  EXPECT_EQ(shown_for_publishing(stored, "<p>1</p>"), std::vector{file(1)});
  EXPECT_TRUE(shown_for_publishing(stored, "<p>2</p>").empty());
}

}  // namespace
}  // namespace doskel::core
