/*
 * Supplies the two halves of a PDF print: the page's HTML in a temporary file with its address,
 * and a web view that is kept to that page. The caller puts the address from write_print_page into
 * the PrintWalls it passes to make_print_view, and on_policy checks navigations against it. With
 * `address_job` set the same view prints a web address instead, with network and scripts left on.
 * The view only borrows the walls, so they must outlive its handlers.
 */
#include "app/shell/print_view.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "app/platform/settings/temp_dir.hpp"
#include "app/platform/runtime/os_error.hpp"
#include "app/platform/settings/temp_dir.hpp"
#include "app/shell/page_network.hpp"

namespace doskel::app {
namespace {

namespace fs = std::filesystem;

std::string fresh_uuid() {
  uuid_t raw;
  uuid_generate_random(raw);
  // 36 characters of text and the closing null.
  char text[37];
  uuid_unparse_lower(raw, text);
  return text;
}

Result<fs::path> write_page_file(const std::string& html) {
  auto dir = ensure_private_temp_dir();
  if (!dir) return fail("Could not prepare the PDF: " + dir.error().message);
  const fs::path path = *dir / ("doskel-pdf-" + fresh_uuid() + ".html");
  // O_EXCL fails if the name is taken, even by a link, so nothing already there is written to.
  // Mode 0600 leaves the page readable by its owner alone.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("Could not prepare the PDF: " + os_error_text(errno));
  std::size_t done = 0;
  // One write may take only part: of 10000 bytes with 4096 taken, the next round offers the
  // remaining 5904 from offset 4096.
  while (done < html.size()) {
    const ssize_t n = ::write(fd, html.data() + done, html.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Read before close and remove, which may change errno. A write of zero bytes sets no errno,
      // so EIO stands for it.
      const int code = n < 0 ? errno : EIO;
      ::close(fd);
      std::error_code ignored;
      fs::remove(path, ignored);
      return fail("Could not prepare the PDF: " + os_error_text(code));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return path;
}

// Each segment of the absolute path percent-encoded.
std::optional<std::string> file_address(const fs::path& path) {
  const std::string text = path.string();
  if (text.empty() || text.front() != '/') return std::nullopt;
  gchar* uri = g_filename_to_uri(text.c_str(), nullptr, nullptr);
  if (!uri) return std::nullopt;
  std::string address(uri);
  g_free(uri);
  return address;
}

// Text without a colon gives an empty scheme, which navigation_allowed refuses.
std::string scheme_of(std::string_view uri) {
  const auto colon = uri.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(uri.substr(0, colon));
}

// Without a "#" find returns npos, and substr then keeps the whole address.
std::string_view without_fragment(std::string_view uri) { return uri.substr(0, uri.find('#')); }

bool navigation_allowed(const PrintWalls& print, std::string_view uri) {
  const std::string scheme = scheme_of(uri);
  if (scheme == "data" || scheme == "about") return true;
  if (scheme == "http" || scheme == "https") return print.address_job;
  if (scheme == "file") return !print.address_job && without_fragment(uri) == print.own_address;
  return false;
}

gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                   gpointer data) {
  const auto& print = *static_cast<const PrintWalls*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // FALSE leaves the decision to WebKit, which then goes ahead. A request without an address
    // falls through to the refusal at the end.
    if (uri && navigation_allowed(print, uri)) return FALSE;
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // What the view cannot show would become a download: nothing leaves
    // the page that way.
    if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
      return FALSE;
  }
  // New windows included: the page prints where it is.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Null tells WebKit that no window was made, so the request ends there.
GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

// On success the file is the caller's to remove.
Result<PrintPage> write_print_page(const std::string& html) {
  auto file = write_page_file(html);
  if (!file) return std::unexpected(file.error());
  auto address = file_address(*file);
  if (!address) {
    std::error_code ignored;
    // The caller never learns the path in this case, so the file has to go here.
    fs::remove(*file, ignored);
    return fail("Could not prepare the PDF.");
  }
  return PrintPage{*file, std::move(*address)};
}

WebKitWebView* make_print_view(const PrintWalls& walls) {
  // Ephemeral, so the print shares no cookies or cache with other views and stores none on disk.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  // A page's own document reaches what page frames reach and no more; a
  // web address being printed needs the network it names.
  if (!walls.address_job) close_page_network(webkit_web_context_get_website_data_manager(context));
  WebKitSettings* settings = webkit_settings_new();
  quiet_page_settings(settings);
  // The page is printed as it is: a document with no script of its own.
  if (!walls.address_job) webkit_settings_set_enable_javascript(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(context);  // the view keeps it
  if (!view) return nullptr;
  // Signal data cannot be const, but on_policy only reads it. This address is also what the owner
  // of the walls disconnects the handlers by.
  auto* data = const_cast<PrintWalls*>(&walls);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_policy), data);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_window), data);
  return view;
}

}  // namespace doskel::app
