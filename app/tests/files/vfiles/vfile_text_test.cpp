/*
 * Extracts text from dropped files, sent as raw request bodies with the name in a header, and from
 * stored files, named by id. An answer takes one of three forms: the text, null for content that
 * has no text to give, or a failure with a short code or message. The tests check which form each
 * input leads to and that the text arrives unaltered.
 */
#include <gtest/gtest.h>

#include "core/documents/document_text.hpp"
#include "vfile_fixture.hpp"

namespace doskel::app::testing {
namespace {

using json = nlohmann::json;

class VfileText : public VfileFixture {
 protected:
  Answer drop(std::map<std::string, std::string> headers, std::string body) {
    auto [call, future] = make_call("extract_text", json::object());
    // emplace leaves an existing entry alone, so an x-token supplied by the caller would win over
    // the session's.
    headers.emplace("x-token", state.session_token);
    call.headers = std::move(headers);
    call.body = std::move(body);
    dispatcher.handle(std::move(call));
    // A command that never answers becomes a failed answer after 30 seconds instead of blocking
    // the run.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {false, "no answer"};
    return future.get();
  }
};

// The boundary is the extractor's: 64 MiB exactly is read, one byte more is
// refused unparsed.
TEST_F(VfileText, DroppedFilesAreReadUpTo64MiB) {
  const std::size_t limit = documents::kMaxDocumentBytes;
  // 64 * 1024 * 1024 = 67,108,864.
  ASSERT_EQ(limit, 67'108'864u);
  const auto at_limit = drop({{"x-name", "big.txt"}}, std::string(limit, 'a'));
  // Only the first 80 characters are printed, since the answer may be 64 MiB long.
  ASSERT_TRUE(at_limit.ok) << at_limit.value.dump().substr(0, 80);
  EXPECT_EQ(at_limit.value.get<std::string>().size(), limit);
  EXPECT_EQ(drop({{"x-name", "big.txt"}}, std::string(limit + 1, 'a')).value, "too_large");
}

TEST_F(VfileText, TheNameHeaderChoosesTheReading) {
  struct Case {
    std::map<std::string, std::string> headers;
    std::string body;
    json expected;
    bool ok;
  };
  // The name is percent-decoded before its ending is looked at. The same bytes "not a pdf" are
  // plain text without a usable name and unreadable under a .pdf one. photo.bin succeeds with
  // null, while blank text fails as "empty". Its length of 11 is given because the bytes contain
  // NULs.
  const std::vector<Case> cases = {
      {{{"x-name", "notes%20%C3%A9t%C3%A9.txt"}}, "hello", "hello", true},
      {{}, "plain words", "plain words", true},
      // Not a PDF to the extractor: a name sent unencoded counts as no name.
      {{{"x-name", "caf\xC3\xA9.pdf"}}, "not a pdf", "not a pdf", true},
      {{{"x-name", "report.pdf"}}, "not a pdf", "unreadable", false},
      {{{"x-name", "blank.txt"}}, " \n\t ", "empty", false},
      {{{"x-name", "photo.bin"}}, std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11), nullptr, true},
      // The text comes back as the extractor gave it: nothing trimmed.
      {{{"X-Name", "a.md"}}, "  # title  \n", "  # title  \n", true},
  };
  for (const auto& c : cases) {
    const auto answer = drop(c.headers, c.body);
    EXPECT_EQ(answer.ok, c.ok) << c.body;
    EXPECT_EQ(answer.value, c.expected) << c.body;
  }
  // The name and body would be readable, so the token alone decides this answer.
  auto [wrong, future] = make_call("extract_text", json::object());
  wrong.headers = {{"x-token", "nope"}, {"x-name", "a.txt"}};
  wrong.body = "x";
  dispatcher.handle(std::move(wrong));
  EXPECT_EQ(future.get().value, "unauthorized");
}

TEST_F(VfileText, StoredFilesAreReadByTheirOwnName) {
  const auto doc = add_file("doc.md", "# Plan\nShip it.\n");
  const auto photo = add_file("photo.jpg", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0", 14),
                              std::nullopt, "image/jpeg");
  const auto pdf = add_file("broken.pdf", "%PDF-nothing");
  EXPECT_EQ(call("vfile_text", with_token({{"id", doc}})).value, "# Plan\nShip it.\n");
  // A picture is no failure: the call succeeds with null, whereas the damaged PDF below is an
  // error.
  EXPECT_EQ(call("vfile_text", with_token({{"id", photo}})).value, nullptr);
  EXPECT_EQ(call("vfile_text", with_token({{"id", pdf}})).value, "unreadable");
  ASSERT_TRUE(state.store->vfile_delete(doc));
  EXPECT_EQ(call("vfile_text", with_token({{"id", doc}})).value, "That file no longer exists.");
  // Reading is no opening.
  EXPECT_EQ(state.store->vfile_get(photo)->open_count, 0);
  // An id sent as text is refused, not converted to a number.
  EXPECT_EQ(call("vfile_text", with_token({{"id", "1"}})).value,
            "invalid args `id` for command `vfile_text`: invalid type: string \"1\", expected a 64-bit "
            "signed integer");
}

}  // namespace
}  // namespace doskel::app::testing
