#include "core/account/rpc_frame.hpp"

#include <variant>

namespace doskel::core::account {

namespace {

bool rpc_has_repeated_key(const ojson& object) {
  // Answers' objects are small: comparing each key with the ones before it
  // costs less than building a set.
  const auto& entries = object.get_ref<const ojson::object_t&>();
  for (auto it = entries.begin(); it != entries.end(); ++it)
    for (auto before = entries.begin(); before != it; ++before)
      if (before->first == it->first) return true;
  return false;
}

// Each object keeps one entry per key, holding the value given last. Only an
// object that repeats a key is built anew; the rest are mended in place.
void rpc_fold_repeated_keys(ojson& value) {
  if (value.is_array()) {
    for (ojson& item : value) rpc_fold_repeated_keys(item);
    return;
  }
  if (!value.is_object()) return;
  for (auto& entry : value.get_ref<ojson::object_t&>()) rpc_fold_repeated_keys(entry.second);
  if (!rpc_has_repeated_key(value)) return;
  ojson folded = ojson::object();
  for (auto& [key, item] : value.items()) folded[key] = std::move(item);
  value = std::move(folded);
}

}  // namespace

Result<store::RpcAnswer> rpc_read_answer(std::string_view body) {
  auto parsed = store::parse_answer(body);
  if (!parsed) return fail("Failed to read JSON: " + parsed.error().message);
  rpc_fold_repeated_keys(*parsed);
  auto answer = store::take_rpc_answer(std::move(*parsed));
  if (!answer) return fail("Failed to read JSON: " + answer.error().message);
  return answer;
}

Error rpc_error_from_wire(const store::WireError& error) {
  if (error.kind == "no_rows") return Error::no_rows();
  return Error(error.message);
}

Result<ojson> rpc_call(ApiClient& client, std::string_view method, const ojson& body) {
  ApiRequest request;
  request.method = "POST";
  request.path = "/v1/rpc/" + std::string(method);
  request.body = body.dump();
  auto answer = client.send(request);
  if (!answer) return std::unexpected(api_error_from_response(client, answer.error()));
  auto envelope = rpc_read_answer(answer->body);
  if (!envelope) return fail("unreadable answer from the API server: " + envelope.error().message);
  if (envelope->error) return std::unexpected(rpc_error_from_wire(*envelope->error));
  return std::move(envelope->ok);
}

Result<std::optional<std::string>> rpc_call_with_string(ApiClient& client, std::string_view method,
                                                        std::string_view text) {
  auto value = rpc_call(client, method, ojson::array({std::string(text)}));
  if (!value) return std::unexpected(value.error());
  return rpc_decode<std::optional<std::string>>(method, *value);
}

Result<void> rpc_call_with_two_strings(ApiClient& client, std::string_view method, std::string_view first,
                                       std::string_view second) {
  auto value = rpc_call(client, method, ojson::array({std::string(first), std::string(second)}));
  if (!value) return std::unexpected(value.error());
  auto nothing = rpc_decode<std::monostate>(method, *value);
  if (!nothing) return std::unexpected(nothing.error());
  return {};
}

}  // namespace doskel::core::account
