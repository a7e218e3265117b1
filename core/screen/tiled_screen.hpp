// A task's screen: the app in window 0 and up to 99 extra windows tiled by
// a split tree. Pure model: no input or output, no lock, no event. Callers
// hold the task session's lock, tell the front end and save. Every failure
// is a text meant for the model or the person, shown unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "store/store/records/windows.hpp"

namespace doskel::core::screen {

using store::Node;
using store::Window;

inline constexpr std::size_t kMaxExtraWindows = 99;

enum class Side { Right, Left, Below, Above };

// Where a window goes: on `side` of window `beside`.
struct Place {
  std::uint64_t beside = 0;
  Side side = Side::Right;
  bool operator==(const Place&) const = default;
};

struct TiledScreen {
  std::vector<Window> windows;   // element i is window i + 1
  Node tree = Node::leaf(0);     // arranges windows 0 to windows.size()
  std::optional<Place> pending;  // the room the person made for the next window
  std::uint64_t columns = 4;     // windows per row of the plain grid
};

// "right", "left", "below", "above".
std::string_view side_name(Side side);
std::optional<Side> side_from_name(std::string_view name);
// "to the right of", "to the left of", "below", "above".
std::string_view side_phrase(Side side);

// Opens (answers true) or replaces (false) window n.
Result<bool> screen_put_window(TiledScreen& screen, std::uint64_t n, Window window,
                               const std::optional<Place>& place, std::uint64_t columns);
Result<void> screen_close_window(TiledScreen& screen, std::uint64_t n);
Result<void> screen_move_window(TiledScreen& screen, std::uint64_t n, const Place& place);
Result<void> screen_set_share(TiledScreen& screen, std::uint64_t n, double percent);
void screen_clear_windows(TiledScreen& screen);
void swap_window_leaves(Node& tree, std::uint64_t a, std::uint64_t b);

Result<void> check_window_number(std::size_t extra, std::uint64_t n);
// The `window` argument of a tool or page call; `fallback` when absent or null.
Result<std::uint64_t> parse_window_number(const nlohmann::json& arguments, std::uint64_t fallback);

std::string describe_screen(const TiledScreen& screen);
std::string tree_text(const Node& tree);
std::string room_text(const std::optional<Place>& pending);

struct AppPage {
  std::string title;
  std::string html;
};
// What `read_window` answers: the window's title and whole page.
Result<std::string> read_window_text(const TiledScreen& screen, const nlohmann::json& arguments,
                                     const std::optional<AppPage>& app);

nlohmann::json screen_layout_json(const TiledScreen& screen);
nlohmann::json node_json(const Node& tree);
nlohmann::json place_json(const Place& place);
bool layout_nodes_equal(const std::vector<Node>& a, const std::vector<Node>& b);
std::vector<std::uint64_t> tree_windows(const Node& tree);

// The empty window numbered n, with a copy of its title.
std::pair<std::string, Window> placeholder_window(std::uint64_t n);
// Its page is, byte for byte, the placeholder page of its own title.
bool is_placeholder_window(const Window& window);

TiledScreen clone_screen(const TiledScreen& screen);

// The fault of an unsound screen, if any.
std::optional<std::string> check_screen(const TiledScreen& screen);
// Normalises the tree and falls back to the plain grid when it is unsound.
void repair_screen_tree(TiledScreen& screen);

// The child indexes from the root to window n's leaf; empty when the tree
// is that leaf; none when n has no leaf.
std::optional<std::vector<std::size_t>> find_window_path(const Node& tree, std::uint64_t n);
Result<std::vector<std::uint32_t>> sizes_with_new_child(const std::vector<std::uint32_t>& sizes,
                                                        std::size_t neighbour, std::size_t position,
                                                        bool grid);
void insert_window_leaf(Node& tree, const std::vector<std::size_t>& path, Side side, std::uint64_t n,
                        bool grid);
void place_new_window(TiledScreen& screen, std::uint64_t n);
void remove_window_leaf(Node& tree, std::uint64_t n);
void renumber_after_close(Node& tree, std::uint64_t n);

struct WindowRect {
  std::uint64_t window = 0;
  double x = 0, y = 0, width = 0, height = 0;  // percent of the stage
};
std::vector<WindowRect> window_rects(const Node& tree);

// The windows as the library keeps them with an app: no waiting room.
store::Windows stored_windows(const TiledScreen& screen);

}  // namespace doskel::core::screen
