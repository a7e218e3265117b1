// create_theme (with its logo download from a host on 127.0.0.1),
// get_design_system and create_design_system over a real library file.
#include <gtest/gtest.h>

#include "app/tests/support/http_double.hpp"
#include "app/agent/turn/builtin_tools.hpp"
#include "app/agent/turn/design_tools.hpp"
#include "app/agent/approval/resolve_answers.hpp"
#include "app/looks/theme/custom_themes.hpp"
#include "app/agent/tools/exec/web_request.hpp"
#include "turn_fixture.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;
using testing::EventLog;

// `accent_fg` and `danger` use the three-digit form, so the themes built from this also show that
// short colours are accepted.
json palette() {
  return {{"bg", "#ffffff"},     {"surface", "#fafafa"}, {"surface_2", "#f0f0f0"},
          {"fg", "#111111"},     {"muted", "#666666"},   {"border", "#dddddd"},
          {"accent", "#e61a27"}, {"accent_fg", "#fff"},  {"danger", "#c00"}};
}

// Holds a name, a description and one colour, with no `public` field, so a flag found after saving
// must come from elsewhere.
json design(const std::string& name, const std::string& about) {
  return {{"name", name},
          {"about", about},
          {"colors", json::array({json{{"name", "Ink"}, {"value", "#111111"}}})}};
}

// Answers every approval card as the person would, with `decision`.
class DesignTools : public testing::TurnFixture {
 protected:
  DesignTools() {
    state.web = std::make_shared<tools::WebClient>();
    // The card is answered inside the listener, so a tool waiting for approval can go on without a
    // second thread in the test. `decision` is read when the card arrives, so a test may change it
    // between calls.
    listener_ = event_hub().listen("approval://request", [this](const json& card) {
      ++cards;
      resolve_approval_body(state, card["id"].get<std::string>(), decision);
    });
    logo_host.on("GET /logo.png", [](const httplib::Request&, httplib::Response& res) {
      // The length covers the 8 bytes of the PNG signature and the 4 of "rest". Those 12 bytes
      // give 16 base64 characters without padding, as the saved logo shows.
      res.set_content(std::string("\x89PNG\r\n\x1a\nrest", 12), "image/png");
    });
    logo_host.on("GET /missing.png",
                 [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  }
  ~DesignTools() override {
    // The listener holds `this`, so it must be removed before the fixture goes away, or a later
    // card would reach a destroyed object.
    event_hub().unlisten(listener_);
    // Its pooled connections go first, so the host stops without waiting them out.
    state.web.reset();
  }

  std::string logo_url(const std::string& path) { return logo_host.url() + path; }

  // A library where no themes were ever saved counts as an empty list, while a failed load fails
  // the test.
  std::vector<ThemeJson> saved_themes() {
    auto stored = load_custom_themes(state);
    EXPECT_TRUE(stored);
    return stored && *stored ? **stored : std::vector<ThemeJson>{};
  }

  testing::HttpDouble logo_host;
  ApprovalDecision decision = ApprovalDecision::Once;
  int cards = 0;
  EventHub::ListenerId listener_;
};

TEST_F(DesignTools, CreateThemeDownloadsTheLogoOnceApproved) {
  EventLog themes("agent://theme");
  // The spaces around the address must be trimmed before the download.
  const json input{
      {"name", "Harbour"}, {"light", palette()}, {"logo_url", "  " + logo_url("/logo.png") + " "}};
  EXPECT_EQ(
      run_builtin_tool(turn, "create_theme", input),
      (ToolAnswer{"The theme \"Harbour\" is saved and now applied. The user can switch back with /theme.",
                  false}));
  EXPECT_EQ(cards, 1);
  const auto saved = saved_themes();
  ASSERT_EQ(saved.size(), 1u);
  // The id is built from the name, in lower case and with a `custom-` prefix.
  EXPECT_EQ(saved[0]["id"], "custom-harbour");
  EXPECT_EQ(saved[0]["logo"], "data:image/png;base64,iVBORw0KGgpyZXN0");
  ASSERT_EQ(themes.payloads().size(), 1u);
  EXPECT_EQ(themes.payloads()[0]["name"], "Harbour");
  // The event carries the embedded image, not the address, so the screen shows the same logo that
  // was saved.
  EXPECT_EQ(themes.payloads()[0]["logo"], saved[0]["logo"]);
}

TEST_F(DesignTools, CreateThemeRefusalsKeepNothing) {
  EventLog themes("agent://theme");
  // An empty `error` means that only the failure itself is checked and not its wording.
  struct Case {
    json input;
    std::string error;
    ApprovalDecision decision = ApprovalDecision::Once;
  } cases[] = {
      {{{"name", "Harbour"}, {"light", palette()}, {"logo_url", logo_url("/missing.png")}},
       "The logo URL answered with status 404."},
      {{{"name", "Harbour"}, {"light", palette()}, {"logo_url", logo_url("/logo.png")}},
       "The user denied downloading the logo. Apply the theme without `logo_url` or with `logo_svg`.",
       ApprovalDecision::Deny},
      {{{"name", "Harbour"}, {"light", palette()}, {"logo_url", "ftp://example.org/logo.png"}}, ""},
  };
  for (const auto& c : cases) {
    // Set before the tool runs, because the listener reads it as soon as the approval card is
    // raised.
    decision = c.decision;
    const ToolAnswer answer = run_builtin_tool(turn, "create_theme", c.input);
    EXPECT_TRUE(answer.is_error) << c.input;
    if (!c.error.empty()) {
      EXPECT_EQ(answer.text, c.error);
    }
  }
  // A failed logo stops the whole theme: it is neither saved without the logo nor applied.
  EXPECT_TRUE(saved_themes().empty());
  EXPECT_TRUE(themes.payloads().empty());

  // A blank address downloads nothing.
  const std::size_t requests = logo_host.requests().size();
  // The cases above already raised cards and reached the host, so the blank address is checked
  // against these counts and not against zero.
  const int asked = cards;
  EXPECT_FALSE(
      run_builtin_tool(turn, "create_theme", {{"name", "Plain"}, {"light", palette()}, {"logo_url", "   "}})
          .is_error);
  EXPECT_EQ(logo_host.requests().size(), requests);
  EXPECT_EQ(cards, asked);
  EXPECT_EQ(saved_themes().size(), 1u);
}

TEST_F(DesignTools, GetDesignSystemFindsByNameOrIdAndLists) {
  // Found despite the outer spaces and the lower case.
  const ToolAnswer found = run_builtin_tool(turn, "get_design_system", {{"name", " studio white "}});
  ASSERT_FALSE(found.is_error) << found.text;
  auto studio = find_design_system(state, "Studio White");
  ASSERT_TRUE(studio && *studio);
  EXPECT_EQ(found.text, core::design::design_system_markdown(**studio));

  EXPECT_EQ(
      run_builtin_tool(turn, "get_design_system", {{"name", "  Nowhere  "}}),
      (ToolAnswer{"There is no design system called \"Nowhere\". Call get_design_system without a name to "
                  "list them.",
                  true}));

  ASSERT_FALSE(
      run_builtin_tool(turn, "create_design_system", design("Harbour Lines", "Calm blues")).is_error);
  // "harbour_lines" reaches the system saved as "Harbour Lines", so the underscore form works as
  // well.
  EXPECT_FALSE(run_builtin_tool(turn, "get_design_system", {{"name", "harbour_lines"}}).is_error);
  // A blank name counts as none and gives the list, unlike an unknown name, which is an error.
  const ToolAnswer listed = run_builtin_tool(turn, "get_design_system", {{"name", "  "}});
  ASSERT_FALSE(listed.is_error);
  auto all = list_design_systems(state);
  ASSERT_TRUE(all);
  EXPECT_EQ(listed.text, design_system_list_text(*all));
  EXPECT_NE(listed.text.find("- Harbour Lines: Calm blues\n"), std::string::npos);
}

TEST_F(DesignTools, CreateDesignSystemReplacesLastAndKeepsItPublic) {
  // The system to be replaced is placed first and marked public, so that both its move to the end
  // and the kept flag can be seen.
  ASSERT_TRUE(save_design_systems(state, {core::design::Json::parse(R"({"id":"ds-harbour","name":"Harbour",
      "about":"old","source":"","colors":[{"name":"Ink","value":"#111111"}],"fonts":[],"guide":"","public":true})"),
                                          core::design::Json::parse(R"({"id":"ds-other","name":"Other",
      "about":"","source":"","colors":[{"name":"Ink","value":"#222222"}],"fonts":[],"guide":""})")}));
  EventLog made("agent://design-system");
  EXPECT_EQ(
      run_builtin_tool(turn, "create_design_system", design("Harbour", "new")),
      (ToolAnswer{"The design system \"Harbour\" is saved in the user's library. They can review, edit or "
                  "delete it in Tools > Design systems.",
                  false}));
  auto saved = load_saved_design_systems(state);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), 2u);
  // The old entry is removed and the new one appended under the same id, so "Other" moves to the
  // front and the count stays at two.
  EXPECT_EQ((*saved)[0]["id"], "ds-other");
  EXPECT_EQ((*saved)[1]["id"], "ds-harbour");
  EXPECT_EQ((*saved)[1]["about"], "new");
  // The new input did not mention `public`; the flag was carried over from the entry it replaced.
  EXPECT_EQ((*saved)[1].value("public", false), true);
  ASSERT_EQ(made.payloads().size(), 1u);
  EXPECT_EQ(made.payloads()[0]["name"], "Harbour");

  // "Studio White" can be looked up without having been saved here, and its name cannot be taken
  // by a user's own system.
  EXPECT_EQ(run_builtin_tool(turn, "create_design_system", design("Studio White", "")),
            (ToolAnswer{"The name \"Studio White\" is reserved. Choose another name.", true}));
  EXPECT_TRUE(run_builtin_tool(turn, "create_design_system", json{{"name", "No colours"}}).is_error);
  // Neither the reserved name nor the input without colours changed the library or published
  // another event.
  EXPECT_EQ(load_saved_design_systems(state)->size(), 2u);
  EXPECT_EQ(made.payloads().size(), 1u);
}

}  // namespace
}  // namespace doskel::app
