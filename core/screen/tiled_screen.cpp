#include "core/screen/tiled_screen.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/try.hpp"
#include "store/layout/tiling.hpp"

namespace doskel::core::screen {
namespace {

constexpr const char* kPlaceholderHead =
    "<div style=\"position:fixed;inset:0;display:grid;place-items:center;font:600 15px "
    "system-ui,sans-serif;opacity:.45\">";

std::string direction_of(Side side) { return side == Side::Right || side == Side::Left ? "right" : "down"; }
bool goes_after(Side side) { return side == Side::Right || side == Side::Below; }

Node* node_at(Node& tree, const std::vector<std::size_t>& path, std::size_t depth) {
  Node* node = &tree;
  for (std::size_t i = 0; i < depth; ++i) {
    if (node->is_leaf || path[i] >= node->children.size()) return nullptr;
    node = &node->children[path[i]];
  }
  return node;
}

bool find_path(const Node& node, std::uint64_t n, std::vector<std::size_t>& path) {
  if (node.is_leaf) return node.window == n;
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    path.push_back(i);
    if (find_path(node.children[i], n, path)) return true;
    path.pop_back();
  }
  return false;
}

void collect(const Node& node, std::vector<std::uint64_t>& out) {
  if (node.is_leaf) {
    out.push_back(node.window);
    return;
  }
  for (const auto& child : node.children) collect(child, out);
}

// The rows of a plain grid, each as its number of windows; none for any
// other shape.
std::optional<std::vector<std::size_t>> grid_rows(const Node& tree) {
  auto row_of = [](const Node& node) -> std::optional<std::size_t> {
    if (node.is_leaf) return 1;
    if (node.split != "right") return std::nullopt;
    for (const auto& child : node.children)
      if (!child.is_leaf) return std::nullopt;
    return node.children.size();
  };
  if (tree.is_leaf || tree.split == "right") {
    auto row = row_of(tree);
    if (!row) return std::nullopt;
    return std::vector<std::size_t>{*row};
  }
  std::vector<std::size_t> rows;
  for (const auto& child : tree.children) {
    auto row = row_of(child);
    if (!row) return std::nullopt;
    rows.push_back(*row);
  }
  return rows;
}

void lay_out(const Node& node, double x, double y, double w, double h, std::vector<WindowRect>& out) {
  if (node.is_leaf) {
    out.push_back({node.window, x, y, w, h});
    return;
  }
  const bool across = node.split == "right";
  const std::size_t count = std::min(node.sizes.size(), node.children.size());
  double at = across ? x : y;
  for (std::size_t i = 0; i < count; ++i) {
    const double part = (across ? w : h) * node.sizes[i] / 100.0;
    if (across)
      lay_out(node.children[i], at, y, part, h, out);
    else
      lay_out(node.children[i], x, at, w, part, out);
    at += part;
  }
}

bool nodes_equal(const Node& a, const Node& b) {
  if (a.is_leaf != b.is_leaf) return false;
  if (a.is_leaf) return a.window == b.window;
  return a.split == b.split && a.sizes == b.sizes && layout_nodes_equal(a.children, b.children);
}

std::string placeholder_html(const std::string& title) { return kPlaceholderHead + title + "</div>"; }

}  // namespace

std::string_view side_name(Side side) {
  switch (side) {
    case Side::Right:
      return "right";
    case Side::Left:
      return "left";
    case Side::Below:
      return "below";
    case Side::Above:
      return "above";
  }
  return "right";
}

std::optional<Side> side_from_name(std::string_view name) {
  if (name == "right") return Side::Right;
  if (name == "left") return Side::Left;
  if (name == "below") return Side::Below;
  if (name == "above") return Side::Above;
  return std::nullopt;
}

std::string_view side_phrase(Side side) {
  switch (side) {
    case Side::Right:
      return "to the right of";
    case Side::Left:
      return "to the left of";
    case Side::Below:
      return "below";
    case Side::Above:
      return "above";
  }
  return "to the right of";
}

Result<void> check_window_number(std::size_t extra, std::uint64_t n) {
  if (n <= extra) return {};
  if (extra == 0) return fail("Only window 0 (the app) is on screen.");
  return fail("There is no window " + std::to_string(n) + "; the windows on screen are 0 to " +
              std::to_string(extra) + ".");
}

Result<std::vector<std::uint32_t>> sizes_with_new_child(const std::vector<std::uint32_t>& sizes,
                                                        std::size_t neighbour, std::size_t position,
                                                        bool grid) {
  const double k = static_cast<double>(sizes.size());
  std::vector<double> values(sizes.begin(), sizes.end());
  double added = 0;
  if (grid) {
    for (double& v : values) v = v * k / (k + 1);
    added = 100.0 / (k + 1);
  } else if (neighbour < values.size()) {
    values[neighbour] /= 2;
    added = values[neighbour];
  }
  values.insert(values.begin() + static_cast<std::ptrdiff_t>(std::min(position, values.size())), added);
  for (double& v : values) v = std::max(v, 0.01);
  return layout::share_percentages(values, layout::minimum_share(values.size()));
}

void insert_window_leaf(Node& tree, const std::vector<std::size_t>& path, Side side, std::uint64_t n,
                        bool grid) {
  const std::string direction = direction_of(side);
  const bool after = goes_after(side);
  // Splits whose sizes do not fit their children count as equal shares, so
  // a new child never reads past the sizes.
  auto fitted_sizes = [](const Node& split) {
    return split.sizes.size() == split.children.size() ? split.sizes
                                                       : std::vector<std::uint32_t>(split.children.size(), 1);
  };
  auto insert_into = [&](Node& split, std::size_t neighbour, std::size_t position) {
    auto sizes = sizes_with_new_child(fitted_sizes(split), neighbour, position, grid);
    if (!sizes) return;
    split.children.insert(split.children.begin() + static_cast<std::ptrdiff_t>(position), Node::leaf(n));
    split.sizes = std::move(*sizes);
  };
  if (!path.empty()) {
    Node* parent = node_at(tree, path, path.size() - 1);
    if (parent && !parent->is_leaf && parent->split == direction && path.back() < parent->children.size()) {
      insert_into(*parent, path.back(), after ? path.back() + 1 : path.back());
      return;
    }
  }
  Node* node = node_at(tree, path, path.size());
  if (!node) return;
  if (!node->is_leaf && node->split == direction && !node->children.empty()) {
    const std::size_t last = node->children.size() - 1;
    insert_into(*node, after ? last : 0, after ? last + 1 : 0);
    return;
  }
  Node split{false, 0, direction, {50, 50}, {}};
  if (after) {
    split.children.push_back(std::move(*node));
    split.children.push_back(Node::leaf(n));
  } else {
    split.children.push_back(Node::leaf(n));
    split.children.push_back(std::move(*node));
  }
  *node = std::move(split);
}

void place_new_window(TiledScreen& screen, std::uint64_t n) {
  const std::uint64_t columns = std::max<std::uint64_t>(screen.columns, 1);
  auto rows = grid_rows(screen.tree);
  bool plain = rows.has_value() && !rows->empty();
  if (plain) {
    auto order = tree_windows(screen.tree);
    for (std::uint64_t i = 0; plain && i < order.size(); ++i) plain = order[i] == i;
    plain = plain && order.size() == n;
    for (std::size_t r = 0; plain && r < rows->size(); ++r)
      plain = r + 1 < rows->size() ? (*rows)[r] == columns : (*rows)[r] <= columns;
  }
  if (plain) {
    if (rows->back() < columns) {
      auto path = find_window_path(screen.tree, n - 1);
      insert_window_leaf(screen.tree, path.value_or(std::vector<std::size_t>{}), Side::Right, n, true);
    } else {
      insert_window_leaf(screen.tree, {}, Side::Below, n, true);
    }
    return;
  }
  const auto rects = window_rects(screen.tree);
  const WindowRect* largest = nullptr;
  for (const auto& rect : rects)
    if (!largest || rect.width * rect.height >= largest->width * largest->height) largest = &rect;
  if (!largest) {
    insert_window_leaf(screen.tree, {}, Side::Right, n, false);
    return;
  }
  const Side side = largest->height <= largest->width * 16.0 / 9.0 ? Side::Right : Side::Below;
  auto path = find_window_path(screen.tree, largest->window);
  insert_window_leaf(screen.tree, path.value_or(std::vector<std::size_t>{}), side, n, false);
}

Result<bool> screen_put_window(TiledScreen& screen, std::uint64_t n, Window window,
                               const std::optional<Place>& place, std::uint64_t columns) {
  const std::size_t m = screen.windows.size();
  if (n == 0) return fail("Window 0 is the app itself; use render_ui for it.");
  if (n > m + 1)
    return fail("Windows are numbered one after another: " + std::to_string(m + 1) +
                " is the next one to open (there are " + std::to_string(m + 1) + " now).");
  if (n <= m) {
    screen.windows[n - 1] = std::move(window);
    if (place) TRY_VOID(screen_move_window(screen, n, *place));
    return false;
  }
  if (m >= kMaxExtraWindows) return fail("A screen holds at most 100 windows.");
  if (place) TRY_VOID(check_window_number(m, place->beside));
  if (m == 0) screen.columns = std::clamp<std::uint64_t>(columns, 1, 20);
  screen.windows.push_back(std::move(window));
  const std::optional<Place> used = place ? place : screen.pending;
  screen.pending.reset();
  if (used) {
    auto path = find_window_path(screen.tree, used->beside);
    insert_window_leaf(screen.tree, path.value_or(std::vector<std::size_t>{}), used->side, n, false);
  } else {
    place_new_window(screen, n);
  }
  repair_screen_tree(screen);
  return true;
}

void remove_window_leaf(Node& tree, std::uint64_t n) {
  auto path = find_window_path(tree, n);
  if (!path || path->empty()) return;
  Node* parent = node_at(tree, *path, path->size() - 1);
  if (!parent || parent->is_leaf) return;
  const std::size_t at = path->back();
  parent->children.erase(parent->children.begin() + static_cast<std::ptrdiff_t>(at));
  if (at < parent->sizes.size()) parent->sizes.erase(parent->sizes.begin() + static_cast<std::ptrdiff_t>(at));
}

void renumber_after_close(Node& tree, std::uint64_t n) {
  if (tree.is_leaf) {
    if (tree.window > n) --tree.window;
    return;
  }
  for (auto& child : tree.children) renumber_after_close(child, n);
}

Result<void> screen_close_window(TiledScreen& screen, std::uint64_t n) {
  const std::size_t m = screen.windows.size();
  if (n == 0) return fail("Window 0 is the app itself and cannot be closed.");
  if (n > m)
    return fail("There is no window " + std::to_string(n) + " (there are " + std::to_string(m + 1) +
                " now).");
  screen.windows.erase(screen.windows.begin() + static_cast<std::ptrdiff_t>(n - 1));
  if (screen.pending) {
    if (screen.pending->beside == n)
      screen.pending.reset();
    else if (screen.pending->beside > n)
      --screen.pending->beside;
  }
  remove_window_leaf(screen.tree, n);
  renumber_after_close(screen.tree, n);
  repair_screen_tree(screen);
  return {};
}

Result<void> screen_move_window(TiledScreen& screen, std::uint64_t n, const Place& place) {
  const std::size_t m = screen.windows.size();
  TRY_VOID(check_window_number(m, n));
  TRY_VOID(check_window_number(m, place.beside));
  if (n == place.beside) return fail("A window cannot be placed next to itself.");
  auto path = find_window_path(screen.tree, n);
  if (!path || path->empty()) return fail("Window " + std::to_string(n) + " cannot be moved.");
  remove_window_leaf(screen.tree, n);
  layout::normalize_tree(screen.tree);
  auto beside = find_window_path(screen.tree, place.beside);
  insert_window_leaf(screen.tree, beside.value_or(std::vector<std::size_t>{}), place.side, n, false);
  repair_screen_tree(screen);
  return {};
}

Result<void> screen_set_share(TiledScreen& screen, std::uint64_t n, double percent) {
  TRY_VOID(check_window_number(screen.windows.size(), n));
  auto path = find_window_path(screen.tree, n);
  if (!path || path->empty()) return fail("The app is alone on screen; there is nothing to share.");
  Node* split = node_at(screen.tree, *path, path->size() - 1);
  if (!split || split->is_leaf) return fail("There is no split there.");
  const std::size_t at = path->back();
  const double own = std::clamp(percent, 1.0, 99.0);
  double others = 0;
  for (std::size_t i = 0; i < split->sizes.size(); ++i)
    if (i != at) others += split->sizes[i];
  others = std::max(others, 1.0);
  std::vector<double> weights;
  for (std::size_t i = 0; i < split->children.size(); ++i) {
    const double size = i < split->sizes.size() ? split->sizes[i] : 0.0;
    weights.push_back(i == at ? own : size / others * (100.0 - own));
  }
  TRY(sizes, layout::share_percentages(weights, layout::minimum_share(split->children.size())));
  split->sizes = std::move(sizes);
  repair_screen_tree(screen);
  return {};
}

void screen_clear_windows(TiledScreen& screen) { screen = TiledScreen{}; }

void swap_window_leaves(Node& tree, std::uint64_t a, std::uint64_t b) {
  if (tree.is_leaf) {
    if (tree.window == a)
      tree.window = b;
    else if (tree.window == b)
      tree.window = a;
    return;
  }
  for (auto& child : tree.children) swap_window_leaves(child, a, b);
}

Result<std::uint64_t> parse_window_number(const nlohmann::json& arguments, std::uint64_t fallback) {
  const auto it = arguments.is_object() ? arguments.find("window") : arguments.end();
  if (!arguments.is_object() || it == arguments.end() || it->is_null()) return fallback;
  const nlohmann::json& value = *it;
  std::optional<double> number;
  if (value.is_number_unsigned())
    number = static_cast<double>(value.get<std::uint64_t>());
  else if (value.is_number_integer())
    number = static_cast<double>(value.get<std::int64_t>());
  else if (value.is_number_float())
    number = value.get<double>();
  if (number && *number >= 0 && *number < 100 && std::floor(*number) == *number)
    return static_cast<std::uint64_t>(*number);
  return fail("`window` must be a window number: 0 for the app itself, 1, 2, … for the others.");
}

std::string tree_text(const Node& tree) {
  if (tree.is_leaf) return std::to_string(tree.window);
  std::string out = tree.split + "[";
  const std::size_t count = std::min(tree.sizes.size(), tree.children.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(tree.sizes[i]) + "% " + tree_text(tree.children[i]);
  }
  return out + "]";
}

std::string room_text(const std::optional<Place>& pending) {
  if (!pending) return {};
  return " The user made room " + std::string(side_phrase(pending->side)) + " window " +
         std::to_string(pending->beside) +
         " for the next window: a new window opened without `beside` goes there.";
}

std::string describe_screen(const TiledScreen& screen) {
  const std::size_t m = screen.windows.size();
  if (m == 0) return "Only window 0 (the app) is on screen.";
  return std::to_string(m + 1) + " windows (0 is the app), tiled as " + tree_text(screen.tree) + "." +
         room_text(screen.pending);
}

Result<std::string> read_window_text(const TiledScreen& screen, const nlohmann::json& arguments,
                                     const std::optional<AppPage>& app) {
  const auto it = arguments.is_object() ? arguments.find("window") : arguments.end();
  if (!arguments.is_object() || it == arguments.end() || it->is_null())
    return fail("Give `window`: 0 for the app itself, 1, 2, … for the others.");
  TRY(n, parse_window_number(arguments, 0));
  std::string title;
  std::string html;
  if (n == 0) {
    if (!app) return fail("Window 0's page is not available here.");
    title = app->title;
    html = app->html;
  } else {
    if (n > screen.windows.size())
      return fail("There is no window " + std::to_string(n) + ". " + describe_screen(screen));
    title = screen.windows[n - 1].title;
    html = screen.windows[n - 1].html;
  }
  return "Window " + std::to_string(n) + " (\"" + title + "\") shows this HTML document:\n\n" + html;
}

nlohmann::json node_json(const Node& tree) { return layout::node_json(tree); }

nlohmann::json place_json(const Place& place) {
  return nlohmann::json{{"beside", place.beside}, {"side", side_name(place.side)}};
}

nlohmann::json screen_layout_json(const TiledScreen& screen) {
  return nlohmann::json{{"columns", screen.columns},
                        {"tree", node_json(screen.tree)},
                        {"pending", screen.pending ? place_json(*screen.pending) : nlohmann::json(nullptr)}};
}

bool layout_nodes_equal(const std::vector<Node>& a, const std::vector<Node>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!nodes_equal(a[i], b[i])) return false;
  return true;
}

std::vector<std::uint64_t> tree_windows(const Node& tree) {
  std::vector<std::uint64_t> out;
  collect(tree, out);
  return out;
}

std::pair<std::string, Window> placeholder_window(std::uint64_t n) {
  std::string title = "Window " + std::to_string(n);
  Window window{title, placeholder_html(title), true};
  return {std::move(title), std::move(window)};
}

bool is_placeholder_window(const Window& window) { return window.html == placeholder_html(window.title); }

TiledScreen clone_screen(const TiledScreen& screen) { return screen; }

std::optional<std::string> check_screen(const TiledScreen& screen) {
  const std::size_t m = screen.windows.size();
  if (auto leaves = layout::check_tree_leaves(screen.tree, m)) return leaves;
  if (screen.pending && screen.pending->beside > m)
    return "The room waiting for a window is next to a window that is gone.";
  return layout::check_splits(screen.tree);
}

void repair_screen_tree(TiledScreen& screen) {
  layout::normalize_tree(screen.tree);
  if (check_screen(screen))
    screen.tree =
        layout::grid_layout_tree(screen.windows.size() + 1, screen.columns, std::nullopt, std::nullopt);
}

std::optional<std::vector<std::size_t>> find_window_path(const Node& tree, std::uint64_t n) {
  std::vector<std::size_t> path;
  if (!find_path(tree, n, path)) return std::nullopt;
  return path;
}

std::vector<WindowRect> window_rects(const Node& tree) {
  std::vector<WindowRect> out;
  lay_out(tree, 0, 0, 100, 100, out);
  return out;
}

store::Windows stored_windows(const TiledScreen& screen) {
  return store::Windows{screen.windows, screen.columns, screen.tree};
}

}  // namespace doskel::core::screen
