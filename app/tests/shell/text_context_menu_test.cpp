// The right-click menu of the program's views keeps only text actions: no
// Back, Forward, Stop or Reload, which would take a view off its page.
#include <gtest/gtest.h>

#include <vector>

#include "app/shell/text_context_menu.hpp"

namespace doskel::app {
namespace {

using Action = WebKitContextMenuAction;

// Builds a menu from a list of actions, with NO_ACTION standing for a separator, so the lists in
// the cases read the same way as what actions_in gives back. The caller owns the returned menu and
// has to unref it.
WebKitContextMenu* menu_of(const std::vector<Action>& actions) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (Action action : actions)
    webkit_context_menu_append(menu, action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                         ? webkit_context_menu_item_new_separator()
                                         : webkit_context_menu_item_new_from_stock_action(action));
  return menu;
}

// Walks the item list, which belongs to the menu and so is not freed here. A separator comes out
// as NO_ACTION, so one left behind shows up as an extra entry in the comparison.
std::vector<Action> actions_in(WebKitContextMenu* menu) {
  std::vector<Action> out;
  for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next)
    out.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(it->data)));
  return out;
}

TEST(TextContextMenu, KeepsOnlyTheTextActionsInTheirOrder) {
  struct Case {
    const char* where;
    std::vector<Action> offered;
    std::vector<Action> kept;
  };
  // The message box offers 15 entries, four of them separators, and keeps 7: the separators go as
  // well as the spelling, emoji and Unicode entries that are not listed as kept.
  const std::vector<Case> cases = {
      {"page background",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
        WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {}},
      {"message box",
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
        WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
        WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE, WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, WEBKIT_CONTEXT_MENU_ACTION_UNICODE},
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_CUT,
        WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, WEBKIT_CONTEXT_MENU_ACTION_DELETE,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
      {"selected text",
       {WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
        WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
      {"link and image",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW},
       {}},
  };
  for (const Case& c : cases) {
    WebKitContextMenu* menu = menu_of(c.offered);
    // The result tells whether anything is left in the menu, so it has to be false for the cases
    // where the kept list is empty.
    EXPECT_EQ(keep_text_actions(menu), !c.kept.empty()) << c.where;
    // Whole lists are compared, so a changed order fails as much as a missing or an extra action.
    EXPECT_EQ(actions_in(menu), c.kept) << c.where;
    g_object_unref(menu);
  }
}

// Cut and Copy are kept at the top level in the test above, so here it is the nesting alone that
// makes the item go.
TEST(TextContextMenu, DropsASubmenuEvenOfTextActions) {
  WebKitContextMenu* inner = menu_of({WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY});
  WebKitContextMenu* menu = menu_of({WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL});
  webkit_context_menu_append(menu, webkit_context_menu_item_new_with_submenu("More", inner));
  // The submenu item holds its own reference to the inner menu; this gives up only the one from
  // menu_of.
  g_object_unref(inner);
  EXPECT_TRUE(keep_text_actions(menu));
  EXPECT_EQ(actions_in(menu), std::vector<Action>{WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL});
  g_object_unref(menu);
}

}  // namespace
}  // namespace doskel::app
