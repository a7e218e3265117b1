// The forgiving HTML reader: every node's texts are slices of the input, and
// the tree is never deeper than its limit.
#include <functional>

#include "core/pages/html_tree.hpp"
#include "support/fuzz_input.hpp"

using doskel::core::HtmlNode;

namespace {

bool inside(std::string_view outer, std::string_view part) {
  if (part.empty()) return true;
  return part.data() >= outer.data() && part.data() + part.size() <= outer.data() + outer.size();
}

void check(const std::vector<HtmlNode>& nodes, std::string_view html, std::size_t depth) {
  FUZZ_CHECK(depth <= doskel::core::kMaxOpenElements + 1);
  for (const auto& node : nodes) {
    FUZZ_CHECK(inside(html, node.text));
    FUZZ_CHECK(inside(html, node.open));
    if (node.body) FUZZ_CHECK(inside(html, *node.body));
    if (node.close) FUZZ_CHECK(inside(html, *node.close));
    check(node.children, html, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html = doskel::fuzz::as_text(data, size);
  check(doskel::core::read_html_nodes(html), html, 0);
  return 0;
}
