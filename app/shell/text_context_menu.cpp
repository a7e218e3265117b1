/*
 * Trims a web view's right-click menu down to its text actions. When a view hooked by
 * use_text_context_menu raises "context-menu", the handler has keep_text_actions strip the menu
 * WebKit has built, then either lets WebKit show what is left or suppresses the menu.
 */
#include "app/shell/text_context_menu.hpp"

#include <vector>

namespace doskel::app {

namespace {

bool is_text_menu_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
      return true;
    default:
      return false;
  }
}

gboolean on_text_view_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                   gpointer) {
  // TRUE tells WebKit the signal is handled, so an emptied menu does not appear; FALSE lets the
  // trimmed one show.
  return keep_text_actions(menu) ? FALSE : TRUE;
}

}  // namespace

bool keep_text_actions(WebKitContextMenu* menu) {
  // Separators and submenus go too: what stays is one short list.
  std::vector<WebKitContextMenuItem*> dropped;
  for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    if (webkit_context_menu_item_get_submenu(item) ||
        !is_text_menu_action(webkit_context_menu_item_get_stock_action(item)))
      dropped.push_back(item);
  }
  // Removal waits until the walk above is over, because taking an item out changes the list being
  // walked.
  for (WebKitContextMenuItem* item : dropped) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) > 0;
}

void use_text_context_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_text_view_context_menu), nullptr);
}

}  // namespace doskel::app
