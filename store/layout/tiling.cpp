#include "store/layout/tiling.hpp"
#include "base/error.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace doskel::layout {

double minimum_share(std::size_t children) {
  return children == 0 ? 5.0 : std::min(100.0 / static_cast<double>(children), 5.0);
}

Result<std::vector<std::uint32_t>> share_percentages(const std::vector<double>& weights, double minimum) {
  if (weights.empty()) return std::unexpected(std::string("There must be at least one size."));
  for (double w : weights)
    if (!std::isfinite(w) || w <= 0) return std::unexpected(std::string("Sizes must be positive numbers."));
  const double total = std::accumulate(weights.begin(), weights.end(), 0.0);
  std::vector<double> values;
  values.reserve(weights.size());
  for (double w : weights) values.push_back(w / total * 100.0);

  std::vector<bool> clamped(values.size(), false);
  for (;;) {
    bool any = false;
    for (std::size_t i = 0; i < values.size(); ++i)
      if (!clamped[i] && values[i] < minimum) clamped[i] = any = true;
    if (!any) break;
    std::size_t count = 0;
    double free_sum = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (clamped[i])
        ++count;
      else
        free_sum += values[i];
    }
    const double room = 100.0 - static_cast<double>(count) * minimum;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (clamped[i])
        values[i] = minimum;
      else if (free_sum > 0)
        values[i] = values[i] / free_sum * room;
    }
  }

  std::vector<std::uint32_t> out;
  std::vector<double> fractions;
  std::int64_t sum = 0;
  for (double v : values) {
    double f = std::floor(std::max(v, 0.0));
    out.push_back(static_cast<std::uint32_t>(f));
    fractions.push_back(v - f);
    sum += static_cast<std::int64_t>(f);
  }
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return fractions[a] > fractions[b]; });
  for (std::size_t i = 0; i < order.size() && sum < 100; ++i, ++sum) ++out[order[i]];
  return out;
}

void normalize_tree(Node& node) {
  if (node.is_leaf) return;
  for (auto& child : node.children) normalize_tree(child);

  std::vector<double> weights;
  bool usable = node.sizes.size() == node.children.size() &&
                std::none_of(node.sizes.begin(), node.sizes.end(), [](std::uint32_t s) { return s == 0; });
  for (std::size_t i = 0; i < node.children.size(); ++i) weights.push_back(usable ? node.sizes[i] : 1.0);

  std::vector<Node> children;
  std::vector<double> flat;
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    Node& child = node.children[i];
    if (!child.is_leaf && child.split == node.split) {
      double child_sum = std::accumulate(child.sizes.begin(), child.sizes.end(), 0.0);
      if (child_sum == 0) child_sum = 1;
      for (std::size_t j = 0; j < child.children.size(); ++j) {
        double size = j < child.sizes.size() ? child.sizes[j] : 0.0;
        flat.push_back(size * weights[i] / child_sum);
        children.push_back(std::move(child.children[j]));
      }
    } else {
      flat.push_back(weights[i]);
      children.push_back(std::move(child));
    }
  }

  if (children.empty()) {
    node = Node::leaf(0);
    return;
  }
  if (children.size() == 1) {
    Node only = std::move(children.front());
    node = std::move(only);
    return;
  }
  for (double& w : flat) w = std::max(w, 0.01);
  node.children = std::move(children);
  node.sizes = *share_percentages(flat, minimum_share(node.children.size()));
}

std::optional<std::string> check_splits(const Node& node) {
  if (node.is_leaf) return std::nullopt;
  std::optional<std::string> finding;
  std::uint64_t sum = std::accumulate(node.sizes.begin(), node.sizes.end(), std::uint64_t{0});
  if (node.children.size() < 2 || node.sizes.size() != node.children.size() || sum != 100)
    finding = "Every split needs two or more children with sizes adding up to 100.";
  if (node.children.empty()) return finding;
  for (const auto& child : node.children)
    if (!child.is_leaf && child.split == node.split)
      finding = "A split cannot hold a split of the same direction.";
  for (const auto& child : node.children)
    if (auto deeper = check_splits(child)) finding = std::move(deeper);
  return finding;
}

namespace {

void collect_leaves(const Node& node, std::vector<std::uint64_t>& out) {
  if (node.is_leaf) {
    out.push_back(node.window);
    return;
  }
  for (const auto& child : node.children) collect_leaves(child, out);
}

}  // namespace

std::optional<std::string> check_tree_leaves(const Node& tree, std::size_t extra) {
  std::vector<std::uint64_t> leaves;
  collect_leaves(tree, leaves);
  std::sort(leaves.begin(), leaves.end());
  bool exact = leaves.size() == extra + 1;
  for (std::size_t i = 0; exact && i < leaves.size(); ++i) exact = leaves[i] == i;
  if (!exact) return "The tree must hold windows 0 to " + std::to_string(extra) + " once each.";
  return std::nullopt;
}

std::optional<std::string> check_windows(const Windows& windows) {
  if (auto leaves = check_tree_leaves(windows.tree, windows.extra.size())) return leaves;
  return check_splits(windows.tree);
}

void repair_windows_tree(Windows& windows) {
  normalize_tree(windows.tree);
  if (check_windows(windows))
    windows.tree = grid_layout_tree(windows.extra.size() + 1, windows.columns, std::nullopt, std::nullopt);
}

Node grid_layout_tree(std::size_t n, std::uint64_t columns,
                      const std::optional<std::vector<std::uint32_t>>& widths,
                      const std::optional<std::vector<std::uint32_t>>& heights) {
  if (n == 0) return Node::leaf(0);
  const std::size_t cols = columns == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(columns, n));
  const std::size_t rows = (n + cols - 1) / cols;
  auto row_start = [&](std::size_t r) { return r * cols; };
  auto row_end = [&](std::size_t r) { return std::min((r + 1) * cols, n); };

  bool use_widths = widths && widths->size() == n;
  for (std::size_t r = 0; use_widths && r < rows; ++r) {
    std::uint64_t sum = 0;
    for (std::size_t i = row_start(r); i < row_end(r); ++i) sum += (*widths)[i];
    use_widths = sum == 100;
  }
  auto equal = [](std::size_t k) {
    return *share_percentages(std::vector<double>(k, 1.0), minimum_share(k));
  };

  std::vector<Node> row_nodes;
  for (std::size_t r = 0; r < rows; ++r) {
    if (row_end(r) - row_start(r) == 1) {
      row_nodes.push_back(Node::leaf(row_start(r)));
      continue;
    }
    Node row{false, 0, "right", {}, {}};
    for (std::size_t i = row_start(r); i < row_end(r); ++i) {
      row.children.push_back(Node::leaf(i));
      if (use_widths) row.sizes.push_back((*widths)[i]);
    }
    if (!use_widths) row.sizes = equal(row.children.size());
    row_nodes.push_back(std::move(row));
  }
  if (rows == 1) return std::move(row_nodes.front());

  Node tree{false, 0, "down", {}, std::move(row_nodes)};
  bool use_heights = heights && heights->size() == rows &&
                     std::accumulate(heights->begin(), heights->end(), std::uint64_t{0}) == 100;
  tree.sizes = use_heights ? *heights : equal(rows);
  return tree;
}

nlohmann::json node_json(const Node& node) {
  if (node.is_leaf) return node.window;
  nlohmann::json children = nlohmann::json::array();
  for (const auto& child : node.children) children.push_back(node_json(child));
  return nlohmann::json{{"split", node.split}, {"sizes", node.sizes}, {"children", std::move(children)}};
}

nlohmann::json screen_layout_json(const Windows& windows) {
  return nlohmann::json{
      {"columns", windows.columns}, {"tree", node_json(windows.tree)}, {"pending", nullptr}};
}

Result<Node> deserialize_layout_node(const nlohmann::json& value) {
  const std::string refusal = "data did not match any variant of untagged enum Node";
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0))
    return Node::leaf(value.get<std::uint64_t>());
  if (!value.is_object()) return std::unexpected(refusal);
  auto split = value.find("split");
  auto sizes = value.find("sizes");
  auto children = value.find("children");
  if (split == value.end() || sizes == value.end() || children == value.end() || !split->is_string() ||
      !sizes->is_array() || !children->is_array())
    return std::unexpected(refusal);
  Node node{false, 0, split->get<std::string>(), {}, {}};
  if (node.split != "right" && node.split != "down") return std::unexpected(refusal);
  for (const auto& size : *sizes) {
    if (!size.is_number_integer() || size.get<std::int64_t>() < 0 || size.get<std::int64_t>() > UINT32_MAX)
      return std::unexpected(refusal);
    node.sizes.push_back(static_cast<std::uint32_t>(size.get<std::int64_t>()));
  }
  for (const auto& child : *children) {
    auto read = deserialize_layout_node(child);
    if (!read) return read;
    node.children.push_back(std::move(*read));
  }
  return node;
}

Windows windows_from_layout(std::vector<Window> extra, std::optional<std::uint64_t> columns,
                            std::optional<Node> tree, const std::optional<std::vector<std::uint32_t>>& widths,
                            const std::optional<std::vector<std::uint32_t>>& heights) {
  if (extra.empty()) return Windows{{}, 4, Node::leaf(0)};
  Windows out;
  out.columns = std::clamp<std::uint64_t>(columns.value_or(4), 1, 20);
  out.extra = std::move(extra);
  if (tree) {
    out.tree = std::move(*tree);
    normalize_tree(out.tree);
    if (!check_windows(out)) return out;
  }
  out.tree = grid_layout_tree(out.extra.size() + 1, out.columns, widths, heights);
  return out;
}

}  // namespace doskel::layout
