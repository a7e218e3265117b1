#include "core/web/web_address.hpp"

#include <curl/curl.h>

#include <memory>

#include "base/text/ascii.hpp"
#include "base/text/case.hpp"
#include "base/text/hex.hpp"
#include "base/text/percent.hpp"
#include "base/text/utf8.hpp"

namespace doskel::core {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

// Any scheme is read, so that a foreign one can be named in the refusal.
CURLUcode parse_into(CURLU* url, const std::string& text) {
  return curl_url_set(url, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
}

// libcurl refuses a space in a path and keeps other characters raw, where
// the URL Standard writes both percent-encoded in upper-case hex. The host is
// left alone: international names are not percent-encoded.
std::string encode_after_host(std::string_view address) {
  const std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return std::string(address);
  const std::size_t path = address.find_first_of("/?#", scheme_end + 3);
  if (path == std::string_view::npos) return std::string(address);
  std::string out(address.substr(0, path));
  for (unsigned char c : address.substr(path)) {
    if (c == ' ' || c >= 0x80) {
      out.push_back('%');
      append_hex_byte(out, c, HexCase::upper);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string part_of(CURLU* url, CURLUPart part) {
  CurlText got;
  if (curl_url_get(url, part, &got.text, 0) != CURLUE_OK || !got.text) return {};
  return got.text;
}

// The URL Standard lower-cases the scheme and the host; the path keeps its
// case.
std::string written_form(CURLU* url) {
  const std::string host = part_of(url, CURLUPART_HOST);
  if (!host.empty()) curl_url_set(url, CURLUPART_HOST, ascii_lower(host).c_str(), 0);
  return part_of(url, CURLUPART_URL);
}

bool has_white_space(std::string_view text) {
  for (char32_t c : utf8_decode_lossy(text))
    if (is_unicode_white_space(c)) return true;
  return false;
}

}  // namespace

std::string_view web_search_address() { return DOSKEL_WEB_SEARCH; }

Result<std::string> normalize_web_address(std::string_view text, std::string_view search_address) {
  const std::string trimmed(trim_unicode_space(text));
  if (utf8_is_blank(text) || trimmed.empty()) return fail("Enter an address or a search.");

  Url url(curl_url());
  if (!url) return fail("Not a valid address: out of memory");
  if (parse_into(url.get(), encode_after_host(trimmed)) == CURLUE_OK) {
    const std::string scheme = ascii_lower(part_of(url.get(), CURLUPART_SCHEME));
    if (scheme == "http" || scheme == "https") return written_form(url.get());
    if (!trimmed.starts_with("localhost") && trimmed.find("://") != std::string::npos)
      return fail("Only http and https addresses can be opened.");
  }

  const bool local = trimmed.starts_with("localhost");
  const bool search = has_white_space(trimmed) || (trimmed.find('.') == std::string::npos && !local) ||
                      trimmed.ends_with('.');
  std::string address;
  if (search) {
    address = std::string(search_address) + percent_encode(trimmed, "");
  } else {
    address = (local || trimmed.starts_with("127.") ? "http://" : "https://") + trimmed;
  }
  Url built(curl_url());
  if (!built) return fail("Not a valid address: out of memory");
  if (const CURLUcode code = parse_into(built.get(), encode_after_host(address)); code != CURLUE_OK)
    return fail(std::string("Not a valid address: ") + curl_url_strerror(code));
  return written_form(built.get());
}

Result<std::string> normalize_web_address(std::string_view text) {
  return normalize_web_address(text, web_search_address());
}

bool is_remote_address(std::string_view text) {
  Url url(curl_url());
  if (!url || parse_into(url.get(), std::string(text)) != CURLUE_OK) return true;
  const std::string host = ascii_lower(part_of(url.get(), CURLUPART_HOST));
  if (host.empty()) return true;
  return !(host == "localhost" || host == "127.0.0.1" || host == "[::1]" || host.ends_with(".localhost"));
}

namespace {

bool is_url_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// The schemes the URL Standard gives a host and a path of their own; the
// others keep an opaque text after the colon.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

}  // namespace

std::optional<AbsoluteAddress> parse_absolute_address(std::string_view text) {
  // The Standard drops C0 controls and spaces around the text, and tabs and
  // line breaks anywhere in it.
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  std::string input;
  for (char c : text.substr(begin, end - begin))
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);

  const std::size_t colon = input.find(':');
  if (colon == std::string::npos || colon == 0 ||
      !(ascii_lower(input[0]) >= 'a' && ascii_lower(input[0]) <= 'z'))
    return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i)
    if (!is_url_scheme_char(input[i])) return std::nullopt;
  const std::string scheme = ascii_lower(std::string_view(input).substr(0, colon));

  if (is_special_scheme(scheme)) {
    Url url(curl_url());
    if (!url || parse_into(url.get(), encode_after_host(input)) != CURLUE_OK) return std::nullopt;
    return AbsoluteAddress{scheme, written_form(url.get())};
  }
  // An opaque path keeps its text but for controls and bytes past ASCII;
  // from the query on, spaces and quotes are encoded as well.
  std::string written = scheme + ":";
  bool query = false;
  for (unsigned char c : std::string_view(input).substr(colon + 1)) {
    if (c == '?' || c == '#') query = true;
    const bool encode = c < 0x20 || c >= 0x7f || (query && (c == ' ' || c == '"' || c == '<' || c == '>'));
    if (encode) {
      written.push_back('%');
      append_hex_byte(written, c, HexCase::upper);
    } else {
      written.push_back(static_cast<char>(c));
    }
  }
  return AbsoluteAddress{scheme, written};
}

std::string web_address_host(std::string_view address) {
  Url url(curl_url());
  if (!url || parse_into(url.get(), std::string(address)) != CURLUE_OK) return {};
  return part_of(url.get(), CURLUPART_HOST);
}

}  // namespace doskel::core
