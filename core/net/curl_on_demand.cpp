// The libcurl calls this program makes, answered by the system's libcurl
// opened on the first of them instead of at start: libcurl brings OpenSSL,
// GnuTLS, LDAP, SSH and RTMP libraries, several megabytes that a start
// never uses. The program links these definitions in place of libcurl, so
// every caller keeps libcurl's own header and its type checks.
//
// Should the library not open, the calls that make a handle answer none and
// the rest answer libcurl's own failure codes, and the reason is logged
// once: a transfer then fails as one would without a network.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "base/on_demand_library.hpp"

namespace {

void* libcurl() {
  static void* const handle = doskel::open_on_demand("libcurl.so.4");
  return handle;
}

#define FORWARD_OR(name, failure) DOSKEL_FORWARD_OR(libcurl(), name, failure)

// What each variadic option takes follows from its number, as libcurl itself
// reads it: a long, an object or function pointer, or a curl_off_t.
enum class OptionArgument { long_value, pointer, off_t_value };

OptionArgument option_argument(int option) {
  if (option < CURLOPTTYPE_OBJECTPOINT) return OptionArgument::long_value;
  if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) return OptionArgument::off_t_value;
  return OptionArgument::pointer;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  FORWARD_OR(curl_global_init, CURLE_FAILED_INIT);
  return forward(flags);
}

CURL* curl_easy_init(void) {
  FORWARD_OR(curl_easy_init, nullptr);
  return forward();
}

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  FORWARD_OR(curl_easy_setopt, CURLE_FAILED_INIT);
  va_list args;
  va_start(args, option);
  CURLcode code = CURLE_OK;
  switch (option_argument(option)) {
    case OptionArgument::long_value:
      code = forward(curl, option, va_arg(args, long));
      break;
    case OptionArgument::off_t_value:
      code = forward(curl, option, va_arg(args, curl_off_t));
      break;
    case OptionArgument::pointer:
      code = forward(curl, option, va_arg(args, void*));
      break;
  }
  va_end(args);
  return code;
}

CURLcode curl_easy_perform(CURL* curl) {
  FORWARD_OR(curl_easy_perform, CURLE_FAILED_INIT);
  return forward(curl);
}

void curl_easy_cleanup(CURL* curl) {
  FORWARD_OR(curl_easy_cleanup, );
  forward(curl);
}

// Every piece of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  FORWARD_OR(curl_easy_getinfo, CURLE_FAILED_INIT);
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return forward(curl, info, out);
}

const char* curl_easy_strerror(CURLcode code) {
  FORWARD_OR(curl_easy_strerror, "libcurl could not be loaded");
  return forward(code);
}

void curl_free(void* p) {
  FORWARD_OR(curl_free, );
  forward(p);
}

CURLM* curl_multi_init(void) {
  FORWARD_OR(curl_multi_init, nullptr);
  return forward();
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl) {
  FORWARD_OR(curl_multi_add_handle, CURLM_INTERNAL_ERROR);
  return forward(multi, curl);
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl) {
  FORWARD_OR(curl_multi_remove_handle, CURLM_INTERNAL_ERROR);
  return forward(multi, curl);
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  FORWARD_OR(curl_multi_perform, CURLM_INTERNAL_ERROR);
  return forward(multi, running);
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds,
                          int timeout_ms, int* ret) {
  FORWARD_OR(curl_multi_poll, CURLM_INTERNAL_ERROR);
  return forward(multi, extra_fds, extra_nfds, timeout_ms, ret);
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
  FORWARD_OR(curl_multi_wakeup, CURLM_INTERNAL_ERROR);
  return forward(multi);
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  FORWARD_OR(curl_multi_info_read, nullptr);
  return forward(multi, left);
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  FORWARD_OR(curl_multi_cleanup, CURLM_INTERNAL_ERROR);
  return forward(multi);
}

CURLSH* curl_share_init(void) {
  FORWARD_OR(curl_share_init, nullptr);
  return forward();
}

// Sharing and unsharing name a curl_lock_data, passed as an int; the other
// options take a function or data pointer.
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  FORWARD_OR(curl_share_setopt, CURLSHE_NOT_BUILT_IN);
  va_list args;
  va_start(args, option);
  CURLSHcode code;
  if (option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE)
    code = forward(share, option, va_arg(args, int));
  else
    code = forward(share, option, va_arg(args, void*));
  va_end(args);
  return code;
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
  FORWARD_OR(curl_share_cleanup, CURLSHE_INVALID);
  return forward(share);
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* data) {
  FORWARD_OR(curl_slist_append, nullptr);
  return forward(list, data);
}

void curl_slist_free_all(struct curl_slist* list) {
  FORWARD_OR(curl_slist_free_all, );
  forward(list);
}

CURLU* curl_url(void) {
  FORWARD_OR(curl_url, nullptr);
  return forward();
}

void curl_url_cleanup(CURLU* url) {
  FORWARD_OR(curl_url_cleanup, );
  forward(url);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart what, char** part, unsigned int flags) {
  FORWARD_OR(curl_url_get, CURLUE_OUT_OF_MEMORY);
  return forward(url, what, part, flags);
}

CURLUcode curl_url_set(CURLU* url, CURLUPart what, const char* part, unsigned int flags) {
  FORWARD_OR(curl_url_set, CURLUE_OUT_OF_MEMORY);
  return forward(url, what, part, flags);
}

const char* curl_url_strerror(CURLUcode code) {
  FORWARD_OR(curl_url_strerror, "libcurl could not be loaded");
  return forward(code);
}

}  // extern "C"
