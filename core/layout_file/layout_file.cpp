/*
 * Reads and writes layout files as JSON, and builds the same record from a bare tree. Reading
 * checks size, version and keys, stops at the first fault, and then joins windows, tree, columns
 * and sizes into a screen that is repaired where needed. The first window in a file is the app and
 * the others are extra windows, so their order carries meaning and writing puts the app in front
 * again. A bare tree gets placeholder windows and is refused, not repaired, when the screen check
 * finds a fault.
 */
#include "core/layout_file/layout_file.hpp"

#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/try.hpp"
#include "store/layout/tiling.hpp"
#include "store/text/file_name_from_title.hpp"

namespace doskel::core::layout_file {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Files written before the placeholder filled the window with a fixed box.
constexpr std::string_view kOlderPlaceholderHead =
    "<div style=\"height:100vh;display:grid;place-items:center;font:600 15px "
    "system-ui,sans-serif;opacity:.45\">";

// The app counts too, which leaves room for 99 extra windows.
constexpr std::size_t kMaxWindows = 100;

Error not_layout() { return Error(std::string(kNotLayoutFile)); }

// The version key, when one holds a non-negative integer.
Result<std::uint64_t> read_version(const json& value) {
  if (!value.is_object()) return std::unexpected(not_layout());
  auto it = value.find("doskel_layout");
  if (it == value.end()) it = value.find("brisel_layout");
  // The JSON parser stores whole numbers from zero up as unsigned, so -1, 1.0 and "1" are all
  // refused.
  if (it == value.end() || !it->is_number_unsigned()) return std::unexpected(not_layout());
  return it->get<std::uint64_t>();
}

Result<std::optional<std::vector<std::uint32_t>>> read_percents(const json& object, const char* key) {
  auto it = object.find(key);
  // A missing or null key is a success without a value, which callers can tell from the failure
  // for a wrong type.
  if (it == object.end() || it->is_null()) return std::optional<std::vector<std::uint32_t>>{};
  if (!it->is_array()) return std::unexpected(not_layout());
  std::vector<std::uint32_t> out;
  for (const auto& v : *it) {
    // The range is tested before the narrowing, which would turn 4294967296 into 0.
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(not_layout());
    out.push_back(v.get<std::uint32_t>());
  }
  return std::optional{std::move(out)};
}

Result<std::pair<std::string, std::string>> read_tile(const json& tile) {
  const json* title = nullptr;
  const json* html = nullptr;
  // A tile may be an object with both keys or a pair [title, html]. Any other shape leaves the
  // pointers null and fails in the one test below.
  if (tile.is_object()) {
    auto t = tile.find("title");
    auto h = tile.find("html");
    if (t != tile.end()) title = &*t;
    if (h != tile.end()) html = &*h;
  } else if (tile.is_array() && tile.size() == 2) {
    title = &tile[0];
    html = &tile[1];
  }
  if (!title || !html || !title->is_string() || !html->is_string()) return std::unexpected(not_layout());
  return std::pair{title->get<std::string>(), html->get<std::string>()};
}

ordered_json ordered_node(const screen::Node& node) {
  // A leaf is written as its bare `window` value and a split as an object, so the recursion ends
  // at the leaves.
  if (node.is_leaf) return node.window;
  ordered_json children = ordered_json::array();
  for (const auto& child : node.children) children.push_back(ordered_node(child));
  ordered_json out = ordered_json::object();
  out["split"] = node.split;
  out["sizes"] = node.sizes;
  out["children"] = std::move(children);
  return out;
}

}  // namespace

std::string upgrade_placeholder_html(const std::string& title, std::string html) {
  // The whole text is compared, title included, so a page that differs by a single character is
  // kept as it is.
  const std::string older = std::string(kOlderPlaceholderHead) + title + "</div>";
  if (html != older) return html;
  // The current form is the page an empty window shows, with this title.
  auto [sample_title, sample] = screen::placeholder_window(0);
  // The sample page must end in its own title and "</div>". Both are cut off by length, 11
  // characters for a title of 5, and the new ending is put on. A change to that ending in
  // placeholder_window has to be followed here.
  const std::size_t tail = sample_title.size() + std::string_view("</div>").size();
  return sample.html.substr(0, sample.html.size() - tail) + title + "</div>";
}

screen::TiledScreen screen_from_saved_windows(std::vector<screen::Window> extra,
                                              std::optional<std::uint64_t> columns,
                                              const std::optional<std::vector<std::uint32_t>>& widths,
                                              const std::optional<std::vector<std::uint32_t>>& heights,
                                              std::optional<screen::Node> tree) {
  // One rule for the library and for layouts.
  auto windows = layout::windows_from_layout(std::move(extra), columns, std::move(tree), widths, heights);
  screen::TiledScreen out;
  out.windows = std::move(windows.extra);
  out.tree = std::move(windows.tree);
  out.columns = windows.columns;
  // The repair comes last because it works on the windows and the tree together.
  screen::repair_screen_tree(out);
  return out;
}

Result<LayoutRecord> read_layout_file(std::string_view bytes) {
  if (bytes.size() > kMaxLayoutBytes) return fail(std::string(kTooLarge));
  json value = json::parse(bytes, nullptr, false);
  if (value.is_discarded()) return std::unexpected(not_layout());
  TRY(version, read_version(value));
  // The version is judged before the other keys, so a newer file with a different shape gets the
  // advice to update and not the message that it is no layout.
  if (version > kLayoutVersion)
    return fail("This layout was made by a newer Doskel (layout version " + std::to_string(version) +
                "). Update Doskel to open it.");
  // read_version takes the first key it finds, so a file with both, which might disagree, is
  // turned away here.
  if (value.contains("doskel_layout") && value.contains("brisel_layout"))
    return std::unexpected(not_layout());

  auto name = value.find("name");
  auto columns = value.find("columns");
  auto windows = value.find("windows");
  if (name == value.end() || !name->is_string()) return std::unexpected(not_layout());
  if (columns == value.end() || !columns->is_number_unsigned()) return std::unexpected(not_layout());
  if (windows == value.end() || !windows->is_array()) return std::unexpected(not_layout());
  std::string saved;
  if (auto it = value.find("saved"); it != value.end()) {
    if (!it->is_string()) return std::unexpected(not_layout());
    saved = it->get<std::string>();
  }
  std::optional<screen::Node> tree;
  if (auto it = value.find("tree"); it != value.end() && !it->is_null()) {
    auto node = layout::deserialize_layout_node(*it);
    if (!node) return std::unexpected(not_layout());
    tree = std::move(*node);
  }
  TRY(widths, read_percents(value, "widths"));
  TRY(heights, read_percents(value, "heights"));
  std::vector<std::pair<std::string, std::string>> tiles;
  for (const auto& tile : *windows) {
    TRY(read, read_tile(tile));
    tiles.push_back(std::move(read));
  }
  // The code below takes tiles[0] as the app and relies on this test.
  if (tiles.empty()) return fail("The layout has no windows.");
  if (tiles.size() > kMaxWindows) return fail("A layout holds at most 100 windows.");

  LayoutRecord record;
  record.name = store::file_name_from_title(name->get<std::string>(), "Layout");
  record.saved = std::move(saved);
  record.app_title = tiles[0].first;
  record.app_html = upgrade_placeholder_html(tiles[0].first, std::move(tiles[0].second));
  std::vector<screen::Window> extra;
  for (std::size_t i = 1; i < tiles.size(); ++i) {
    // The page is upgraded first, since that reads the title which the next line moves away.
    auto html = upgrade_placeholder_html(tiles[i].first, std::move(tiles[i].second));
    extra.push_back(screen::Window{std::move(tiles[i].first), std::move(html), true});
  }
  record.screen = screen_from_saved_windows(std::move(extra), columns->get<std::uint64_t>(), widths, heights,
                                            std::move(tree));
  return record;
}

std::string write_layout_file(const LayoutRecord& record) {
  ordered_json out = ordered_json::object();
  out["doskel_layout"] = kLayoutVersion;
  out["name"] = record.name;
  out["saved"] = record.saved;
  out["columns"] = record.screen.columns;
  // Sizes travel inside the tree, so `widths` and `heights`, which the reader also accepts, are
  // not written.
  out["tree"] = ordered_node(record.screen.tree);
  ordered_json windows = ordered_json::array();
  windows.push_back(ordered_json{{"title", record.app_title}, {"html", record.app_html}});
  for (const auto& window : record.screen.windows)
    windows.push_back(ordered_json{{"title", window.title}, {"html", window.html}});
  out["windows"] = std::move(windows);
  // Bytes that are not valid UTF-8 are written as replacement characters; the default handler
  // would throw.
  return out.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

Result<LayoutRecord> layout_from_tree(std::string name, std::string saved, const screen::Node& tree) {
  const auto leaves = screen::tree_windows(tree);
  if (leaves.size() > kMaxWindows) return fail("A screen holds at most 100 windows.");
  screen::TiledScreen drawn;
  // Window 0 is the app, so counting starts at 1: five leaves give four extra windows.
  for (std::uint64_t n = 1; n < leaves.size(); ++n)
    drawn.windows.push_back(screen::placeholder_window(n).second);
  drawn.tree = tree;
  drawn.columns = 4;
  // The tree is normalized before the check, so the check judges the form that ends up in the
  // record.
  layout::normalize_tree(drawn.tree);
  if (auto fault = screen::check_screen(drawn)) return fail(*fault);
  auto [title, app] = screen::placeholder_window(0);
  return LayoutRecord{std::move(name), std::move(saved), std::move(title), std::move(app.html),
                      std::move(drawn)};
}

}  // namespace doskel::core::layout_file
