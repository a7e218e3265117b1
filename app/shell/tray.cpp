/*
 * Builds a status-bar menu from a TrayMenu and later attaches it to an indicator. Tray::build
 * makes the GTK menu and ties each item to a slot with its id, so choosing an item runs the
 * caller's callback with that id. show_icon wraps an indicator around the finished menu; once it
 * has succeeded, further calls change nothing. Relabelling goes by position in the menu, not by
 * id.
 */
#include "app/shell/tray.hpp"
#include "base/error.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <memory>
#include <vector>

namespace doskel::app {
namespace {

using Chosen = std::pair<Tray::OnItem*, std::string>;

void on_activate(GtkMenuItem*, gpointer data) {
  auto* chosen = static_cast<Chosen*>(data);
  (*chosen->first)(chosen->second);
}

}  // namespace

// Sits on the heap behind the Tray's pointer, so the address of on_item kept in each slot stays
// valid when ownership moves.
struct Tray::Parts {
  std::string icon_id;
  std::string tooltip;
  AppIndicator* indicator = nullptr;  // once the icon is shown
  GtkWidget* menu = nullptr;
  OnItem on_item;
  // One per menu item; the signal handlers point into these.
  std::vector<std::unique_ptr<Chosen>> items;
  std::vector<std::pair<std::string, void*>> entries;  // owned by the menu
};

Result<std::unique_ptr<Tray>> Tray::build(const TrayMenu& menu, OnItem on_item) {
  auto parts = std::make_unique<Parts>();
  parts->on_item = std::move(on_item);
  parts->icon_id = menu.icon_id;
  parts->tooltip = menu.tooltip;
  parts->menu = gtk_menu_new();
  // A new menu starts with a floating reference; sinking it makes the Tray an owner, and the
  // destructor gives that reference back.
  g_object_ref_sink(parts->menu);
  for (const TrayItem& item : menu.items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
    // Each slot is its own allocation: the vector may move its elements as it grows, while the
    // signal handler keeps the slot's raw address.
    auto& slot = parts->items.emplace_back(std::make_unique<Chosen>(&parts->on_item, item.id));
    g_signal_connect(entry, "activate", G_CALLBACK(on_activate), slot.get());
    parts->entries.emplace_back(item.id, entry);
    gtk_menu_shell_append(GTK_MENU_SHELL(parts->menu), entry);
  }
  gtk_widget_show_all(parts->menu);
  return std::unique_ptr<Tray>(new Tray(std::move(parts)));
}

Result<void> Tray::show_icon() {
  if (parts_->indicator) return {};
  parts_->indicator = app_indicator_new(("doskel-" + parts_->icon_id).c_str(), "doskel",
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!parts_->indicator) return fail("the status-bar indicator could not be made");
  app_indicator_set_title(parts_->indicator, parts_->tooltip.c_str());
  app_indicator_set_menu(parts_->indicator, GTK_MENU(parts_->menu));
  app_indicator_set_status(parts_->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

Tray::Tray(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

std::vector<std::pair<std::string, void*>> Tray::menu_items() const { return parts_->entries; }

void Tray::set_labels(const std::vector<std::string>& labels) {
  // Stops at the shorter list: with two texts for three items, the third keeps its label.
  for (std::size_t i = 0; i < labels.size() && i < parts_->entries.size(); ++i)
    gtk_menu_item_set_label(GTK_MENU_ITEM(parts_->entries[i].second), labels[i].c_str());
}

std::vector<std::string> Tray::labels() const {
  std::vector<std::string> labels;
  for (const auto& [id, entry] : parts_->entries)
    labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(entry)));
  return labels;
}

Tray::~Tray() {
  if (!parts_) return;
  if (parts_->indicator) {
    app_indicator_set_status(parts_->indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(parts_->indicator);
  }
  // Ends the items and their handlers while the slots they point into still exist; parts_ is freed
  // after this body.
  gtk_widget_destroy(parts_->menu);
  g_object_unref(parts_->menu);
}

}  // namespace doskel::app
