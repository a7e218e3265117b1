/*
 * Runs a table of widget addresses through read_widget_request and compares the target, the name
 * and the host it reads. The host has to come back without its port, and the name without the
 * query or fragment. A null address is checked apart from the table.
 */
#include "app/agent/pages/widget_request.hpp"

#include <gtest/gtest.h>

namespace doskel::app {
namespace {

TEST(WidgetRequest, ReadsTheHostWithoutPortAndRoutesThePath) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    std::string uri;
    core::WidgetTarget target;
    std::string name, host;
  };
  // The host decides along with the path. An id is a Page under the host that starts with the same
  // id and NotFound under other.localhost; the sound font is found under a.localhost but not under
  // kit.localhost. A refused address still reports its host if it has one.
  const Case cases[] = {
      {"widget://" + id + ".localhost/" + id, core::WidgetTarget::Page, id, id + ".localhost"},
      {"widget://" + id + ".localhost:8080/" + id + "?x=1#y", core::WidgetTarget::Page, id,
       id + ".localhost"},
      {"widget://other.localhost/" + id, core::WidgetTarget::NotFound, "", "other.localhost"},
      {"widget://a.localhost/_soundfont/super-small", core::WidgetTarget::SoundFont, "super-small",
       "a.localhost"},
      {"widget:///_synth.js", core::WidgetTarget::Script, "_synth.js", ""},
      {"widget://kit.localhost:1/_bridge.js?v=1", core::WidgetTarget::Kit, "_bridge.js", "kit.localhost"},
      {"widget://kit.localhost/_soundfont/super-small", core::WidgetTarget::NotFound, "", "kit.localhost"},
      {"/_synth.js", core::WidgetTarget::NotFound, "", ""},  // no scheme: not an address
      {"", core::WidgetTarget::NotFound, "", ""},
  };
  for (const Case& c : cases) {
    const WidgetRequest request = read_widget_request(c.uri.c_str());
    EXPECT_EQ(request.route.target, c.target) << c.uri;
    EXPECT_EQ(request.route.name, c.name) << c.uri;
    EXPECT_EQ(request.host, c.host) << c.uri;
  }
  // The table keeps its addresses as std::string, which cannot stand for null, so this case is
  // called directly.
  EXPECT_EQ(read_widget_request(nullptr).route.target, core::WidgetTarget::NotFound);
}

}  // namespace
}  // namespace doskel::app
