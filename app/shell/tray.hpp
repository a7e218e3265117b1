// The status-bar icon and its menu. The indicator gives no click on the icon
// itself, so the first menu item is the way back to the main window.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/setup/setup_host.hpp"
#include "base/error.hpp"

namespace doskel::app {

class Tray {
 public:
  using OnItem = std::function<void(std::string_view item_id)>;

  // Main thread only; `on_item` runs there with the id of the chosen item.
  // Builds the menu; the icon shows once `show_icon` is called.
  static Result<std::unique_ptr<Tray>> build(const TrayMenu& menu, OnItem on_item);
  ~Tray();
  // Puts the icon with its menu into the status bar. Registering with the
  // desktop's status-bar service takes tens of milliseconds of session-bus
  // calls, so the start does it once the main page has loaded.
  Result<void> show_icon();
  // The menu items (`GtkMenuItem*`) by id, in menu order, for relabelling.
  std::vector<std::pair<std::string, void*>> menu_items() const;

  // Relabels the items in menu order; texts beyond the items are dropped.
  void set_labels(const std::vector<std::string>& labels);
  std::vector<std::string> labels() const;

 private:
  struct Parts;
  explicit Tray(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace doskel::app
