// The forgiving HTML reader: its pieces cover the input in order without
// gaps, every element that is not a leaf is ended exactly once, bodies follow
// their opening tag, and the tree is never deeper than its limit.
#include <vector>

#include "core/pages/html_tree.hpp"
#include "support/fuzz_input.hpp"

using doskel::core::HtmlTree;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html = doskel::fuzz::as_text(data, size);
  const HtmlTree tree = doskel::core::read_html_tree(html);
  FUZZ_CHECK(tree.html().data() == html.data());
  std::size_t covered = 0;
  std::size_t open = 0;
  for (std::size_t k = 0; k < tree.size(); ++k) {
    FUZZ_CHECK(tree.start(k) == covered);
    FUZZ_CHECK(tree.end(k) >= tree.start(k) && tree.end(k) <= html.size());
    covered = tree.end(k);
    const std::string_view text = tree.text(k);
    switch (tree.kind(k)) {
      case HtmlTree::Kind::Text:
        FUZZ_CHECK(!text.empty() && tree.is_inline(k));
        break;
      case HtmlTree::Kind::Raw:
        FUZZ_CHECK(text.starts_with("<") && !tree.is_inline(k));
        break;
      case HtmlTree::Kind::Open:
        FUZZ_CHECK(text.starts_with("<") && text.size() >= 2);
        if (tree.is_inline(k)) FUZZ_CHECK(tree.children_inline(k));
        if (!tree.is_leaf(k)) {
          ++open;
          FUZZ_CHECK(open <= doskel::core::kMaxOpenElements);
        }
        break;
      case HtmlTree::Kind::Body:
        FUZZ_CHECK(k > 0 && tree.kind(k - 1) == HtmlTree::Kind::Open && !tree.is_leaf(k - 1));
        FUZZ_CHECK(k + 1 < tree.size() && tree.ends_element(k + 1));
        break;
      case HtmlTree::Kind::Close:
        FUZZ_CHECK(text.starts_with("</") && open > 0);
        --open;
        break;
      case HtmlTree::Kind::End:
        FUZZ_CHECK(text.empty() && open > 0);
        --open;
        break;
    }
  }
  FUZZ_CHECK(covered == html.size() && open == 0);
  return 0;
}
