// The pure arithmetic of window tilings that both the library (which keeps
// an app's extra windows with their arrangement) and the screens (which
// build arrangements) use: whole-percent shares, keeping a tree sound, the
// plain grid, and the JSON forms of an arrangement.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "store/store/records/windows.hpp"

namespace doskel::layout {

using store::Node;
using store::Window;
using store::Windows;

// The smallest share a split of `children` children gives any child.
double minimum_share(std::size_t children);

// Positive weights as whole percentages adding up to 100, no value below
// `minimum`; an error text for an empty list or a weight that is not a
// positive finite number.
Result<std::vector<std::uint32_t>> share_percentages(const std::vector<double>& weights, double minimum);

// Equal shares for splits with unusable sizes, same-direction splits
// flattened into their parent, single-child splits replaced by the child.
void normalize_tree(Node& node);

// The last fault of the splits in a depth-first walk, if any.
std::optional<std::string> check_splits(const Node& node);

// Whether the tree holds windows 0 to `extra` once each; the fault's text
// when it does not. The splits are not looked at.
std::optional<std::string> check_tree_leaves(const Node& tree, std::size_t extra);

// Whether the tree holds windows 0 to the number of extra windows once each
// in sound splits; the fault's text when it does not.
std::optional<std::string> check_windows(const Windows& windows);

// Normalises the tree and falls back to the plain grid when it is not sound.
void repair_windows_tree(Windows& windows);

// Windows 0 to n-1 in rows of `columns`, the widths and heights used only
// when they fit the rows exactly and add up to 100.
Node grid_layout_tree(std::size_t n, std::uint64_t columns,
                      const std::optional<std::vector<std::uint32_t>>& widths,
                      const std::optional<std::vector<std::uint32_t>>& heights);

// A leaf as its number, a split as {"children", "sizes", "split"}.
nlohmann::json node_json(const Node& node);

// The arrangement as {"columns", "pending", "tree"}; a stored arrangement
// has no window waiting to be placed, so "pending" is null.
nlohmann::json screen_layout_json(const Windows& windows);

// Reads a tiling tree: a non-negative integer or a split object with a
// direction of "right" or "down".
Result<Node> deserialize_layout_node(const nlohmann::json& value);

// The arrangement of stored extra windows: empty without windows; else the
// given columns (4 when none, held between 1 and 20) and the given tree when
// it is sound, otherwise the plain grid with the given widths and heights.
Windows windows_from_layout(std::vector<Window> extra, std::optional<std::uint64_t> columns,
                            std::optional<Node> tree, const std::optional<std::vector<std::uint32_t>>& widths,
                            const std::optional<std::vector<std::uint32_t>>& heights);

}  // namespace doskel::layout
