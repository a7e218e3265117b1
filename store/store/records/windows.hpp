// An app's extra windows and how its windows are tiled, and an app with its
// windows as the cache and the account server hold it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "store/store/records/fields.hpp"

namespace doskel::store {

using ojson = nlohmann::ordered_json;

// A node of a window tiling tree: a leaf is a window number (JSON integer),
// a split an object {"split", "sizes", "children"}.
struct Node {
  bool is_leaf = true;
  std::uint64_t window = 0;  // leaf
  std::string split;         // "right" or "down"
  std::vector<std::uint32_t> sizes;
  std::vector<Node> children;
  static Node leaf(std::uint64_t n) { return Node{true, n, {}, {}, {}}; }
  bool operator==(const Node&) const = default;
};

Result<Node> read_node(const ojson& value);

// The fields of a split; a leaf is read and written as its number alone.
template <>
struct Shape<Node> {
  static constexpr const char* name = "Node";
  static constexpr Form form = Form::object;
  static constexpr std::size_t min_len = 3, max_len = 3;
  static constexpr auto fields = std::tuple{
      field("split", &Node::split),
      field("sizes", &Node::sizes),
      field("children", &Node::children),
  };
  static constexpr auto read = &read_node;
};

struct Window {
  std::string title;
  std::string html;
  bool shell = false;
  bool operator==(const Window&) const = default;
};

template <>
struct Shape<Window> {
  static constexpr const char* name = "Window";
  static constexpr Form form = Form::object_or_array;
  static constexpr std::size_t min_len = 3, max_len = 3;
  static constexpr auto fields = std::tuple{
      field("title", &Window::title),
      field("html", &Window::html),
      field("shell", &Window::shell),
  };
};

struct Windows {
  std::vector<Window> extra;
  std::uint64_t columns = 0;
  Node tree = Node::leaf(0);
  bool operator==(const Windows&) const = default;
};

template <>
struct Shape<Windows> {
  static constexpr const char* name = "Windows";
  static constexpr Form form = Form::object_or_array;
  static constexpr std::size_t min_len = 2, max_len = 3;
  static constexpr auto fields = std::tuple{
      field("extra", &Windows::extra),
      field("columns", &Windows::columns),
      field("tree", &Windows::tree, Presence::defaulted),
  };
};

struct CachedApp {
  std::int64_t id = 0;
  std::string title;
  std::string html;
  Windows windows;
  bool operator==(const CachedApp&) const = default;
};

template <>
struct Shape<CachedApp> {
  static constexpr const char* name = "CachedApp";
  static constexpr Form form = Form::object_or_array;
  static constexpr std::size_t min_len = 4, max_len = 4;
  static constexpr auto fields = std::tuple{
      field("id", &CachedApp::id),
      field("title", &CachedApp::title),
      field("html", &CachedApp::html),
      field("windows", &CachedApp::windows),
  };
};

Result<Window> read_window(const ojson& value);
Result<Windows> read_windows(const ojson& value);
Result<CachedApp> read_cached_app(const ojson& value);

// Reads a `CachedApp` straight from JSON text, refusing an object that
// repeats a field's key (the account server's answer for a public app).
Result<CachedApp> read_cached_app_text(std::string_view text);

ojson to_json(const Node& v);
ojson to_json(const Window& v);
ojson to_json(const Windows& v);
ojson to_json(const CachedApp& v);

}  // namespace doskel::store
