#include <gtest/gtest.h>

#include "core/text/html_escape.hpp"

namespace doskel::core {
namespace {

TEST(EscapeHtml, EscapesTheAmpersandFirstAndKeepsTheApostrophe) {
  EXPECT_EQ(escape_html("<b class=\"x\">Tom's &amp;</b>"),
            "&lt;b class=&quot;x&quot;&gt;Tom's &amp;amp;&lt;/b&gt;");
}

}  // namespace
}  // namespace doskel::core
