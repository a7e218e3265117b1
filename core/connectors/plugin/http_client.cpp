#include "core/connectors/plugin/http_client.hpp"

#include <algorithm>

#include "core/net/transfer.hpp"

namespace doskel::core::connectors::plugin {

PluginHttpClient::PluginHttpClient(PluginHttpOptions options)
    : share_(std::make_unique<net::TransferShare>()), options_(std::move(options)) {}

PluginHttpClient::~PluginHttpClient() = default;

Result<PluginHttpAnswer> PluginHttpClient::send(const PluginHttpRequest& request,
                                                std::stop_token stop) const {
  if (stop.stop_requested()) return std::unexpected(Error::cancelled());
  net::TransferSetup setup;
  setup.url = request.url;
  for (const auto& [name, value] : request.headers) {
    // curl drops a header with nothing after the colon; this form sends it.
    setup.header_lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  setup.resolve = options_.resolve;
  setup.user_agent = net::kUserAgent;
  setup.connect_timeout = options_.connect;
  setup.total_timeout = options_.total;
  // The server's own encoding of the body is undone, so the size limit
  // counts what is decoded.
  setup.decode_content = true;
  setup.extra_ca_file = options_.extra_ca_file;
  if (request.method == "GET") {
    setup.shape.http_get = true;
  } else {
    setup.shape.custom_method = request.method;
  }
  if (request.body) {
    setup.shape.fields = *request.body;
  } else if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
    // An empty body still says so, for servers that want a length.
    setup.shape.fields = std::string_view("");
  }

  std::string body;
  net::TransferHandlers callbacks;
  callbacks.on_body = [&](std::string_view chunk) {
    const std::size_t room = kMaxAnswerBytes + 1 - body.size();
    body.append(chunk.data(), std::min(chunk.size(), room));
    // Past the limit: stop reading; the caller refuses the answer by its size.
    return body.size() <= kMaxAnswerBytes;
  };
  net::Transfer transfer(setup, std::move(callbacks), share_->handle());
  if (!transfer) return fail("The HTTP client could not be started.");

  const net::TransferEnd end = transfer.run(stop);
  PluginHttpAnswer answer;
  answer.status = transfer.status();
  if (end.cancelled) return std::unexpected(Error::cancelled());
  const bool too_large = end.code == CURLE_WRITE_ERROR && body.size() > kMaxAnswerBytes;
  if (end.code != CURLE_OK && !too_large)
    return fail("The request failed: " + transfer.failure_detail(end.code) + ".");
  answer.body = std::move(body);
  return answer;
}

std::shared_ptr<const PluginHttpClient> plugin_http_client() {
  // A function-local static is made once, even when the first calls race.
  static const auto* client =
      new std::shared_ptr<const PluginHttpClient>(std::make_shared<PluginHttpClient>());
  return *client;
}

}  // namespace doskel::core::connectors::plugin
