// Compiling one request of a plug-in manifest: what it becomes, and the
// first broken rule's text for each kind of mistake.
#include <gtest/gtest.h>

#include "core/connectors/plugin/request.hpp"

namespace doskel::core::connectors::plugin {
namespace {

using nlohmann::json;

// The optional `q` matters as much as the required `id`: a url may name `args.id`, while `args.q`
// is accepted in a query, header or body and refused in a url. Changing either flag would break
// cases further down.
TemplateContext request_context() {
  TemplateContext c;
  c.field_keys = {"api_key", "base_url", "host"};
  c.params = {{"id", ParamType::String, true, {}}, {"q", ParamType::String, false, {}}};
  return c;
}

HttpRaw with_url(std::string url) {
  HttpRaw raw;
  raw.url = std::move(url);
  return raw;
}

// The flag travels beside the JSON value, and setting it is enough to have the body refused, even
// for a harmless table such as `{"a": 1}`.
RawBody body(json value, bool has_date = false) { return {std::move(value), has_date}; }

TEST(PluginRequest, AUrlAloneIsAPlainGet) {
  auto request = compile_plugin_request(with_url("https://api.test/x"), "tool `get`", ToolAccess::Read,
                                        request_context());
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->method, "GET");
  EXPECT_TRUE(request->query.empty());
  EXPECT_TRUE(request->headers.empty());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(request->body));
  EXPECT_TRUE(request->result_path.empty());
}

TEST(PluginRequest, CompilesMethodsHeadersBodiesAndPaths) {
  HttpRaw raw = with_url("{{base_url}}/items/{{args.id}}");
  raw.method = "post";
  // `z` is given before `a`, yet `a` is expected at index 0, because the compiled query comes out
  // in key order.
  raw.query = {{"z", "{{args.q}}"}, {"a", "1"}};
  raw.headers = {{"Authorization", "Bearer {{api_key}}"}};
  // Only values are treated as templates. The key `{{x}}` names neither a field nor a parameter,
  // so compiling would fail here if keys were checked too.
  raw.body = body({{"{{x}}", "{{args.q}}"}});
  // The path is split at the dots and empty pieces are dropped: `data`, nothing, `items`, nothing
  // leaves `data` and `items`.
  raw.result_path = "data..items.";
  auto request = compile_plugin_request(raw, "tool `add`", ToolAccess::Change, request_context());
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->method, "POST");
  ASSERT_EQ(request->query.size(), 2u);
  EXPECT_EQ(request->query[0].first, "a");
  EXPECT_EQ(request->headers[0].first, "Authorization");
  EXPECT_EQ(std::get<json>(request->body), (json{{"{{x}}", "{{args.q}}"}}));
  EXPECT_EQ(request->result_path, (std::vector<std::string>{"data", "items"}));

  // Numbers and on/off values turn into literal text in a form, so 5 is expected as "5" and true
  // as "true". The fields are again in key order: `n`, `on`, `text`.
  raw.body = body({{"n", 5}, {"on", true}, {"text", "{{args.q}}"}});
  raw.body_format = "form";
  request = compile_plugin_request(raw, "tool `add`", ToolAccess::Send, request_context());
  ASSERT_TRUE(request) << request.error();
  // This reference points into `request`, so it must not be used once `request` is assigned again.
  // The calls below therefore test temporaries.
  const auto& form = std::get<NamedTemplates>(request->body);
  ASSERT_EQ(form.size(), 3u);
  EXPECT_EQ(form[0].second.parts[0].text, "5");
  EXPECT_EQ(form[1].second.parts[0].text, "true");

  // Without a body the format is not looked at.
  raw.body.reset();
  raw.body_format = "xml";
  EXPECT_TRUE(compile_plugin_request(raw, "tool `add`", ToolAccess::Change, request_context()));
  EXPECT_TRUE(
      compile_plugin_request(with_url("https://{{host}}/x"), "t", ToolAccess::Read, request_context()));
}

TEST(PluginRequest, AnswersTheFirstBrokenRule) {
  struct Case {
    HttpRaw raw;
    ToolAccess access;
    std::string message;
  };
  // The url is a valid one by default, so the method is the only thing that can be refused.
  const auto method = [](std::string m, std::string url = "https://a.test") {
    HttpRaw raw = with_url(std::move(url));
    raw.method = std::move(m);
    return raw;
  };
  const auto header = [](std::string name, std::string value = "v") {
    HttpRaw raw = with_url("https://a.test");
    raw.headers[std::move(name)] = std::move(value);
    return raw;
  };
  // Bodies are tried on a POST, since a GET would be refused for having a body at all before its
  // content mattered.
  const auto post_body = [&](RawBody b, std::string format = "json") {
    HttpRaw raw = method("POST");
    raw.body = std::move(b);
    raw.body_format = std::move(format);
    return raw;
  };
  HttpRaw query_error = with_url("https://a.test");
  query_error.query["k"] = "{{nope}}";
  HttpRaw get_body = with_url("https://a.test");
  get_body.body = body({{"a", 1}});
  // Four cases share this text. An argument can't supply the start of the url the way a setting
  // can, the scheme is matched in lower case only, and an empty url fails in the same way.
  const std::string start =
      "tool `t`: the url must start with https:// or with a setting such as {{base_url}}.";
  // Each case should break one rule and satisfy the others, which is why the writing methods are
  // paired with Change access. The last body hides its bad placeholder in an array inside a nested
  // table, so the check has to walk the whole value.
  const std::vector<Case> cases = {
      {method("post"), ToolAccess::Read,
       "tool `t`: a POST request changes data, so the tool needs access = \"change\" or \"send\"."},
      {method("HEAD"), ToolAccess::Change, "tool `t`: method must be GET, POST, PUT, PATCH or DELETE."},
      {method(" GET"), ToolAccess::Change, "tool `t`: method must be GET, POST, PUT, PATCH or DELETE."},
      {with_url("{{args.id}}/x"), ToolAccess::Read, start},
      {with_url("ftp://x"), ToolAccess::Read, start},
      {with_url("HTTPS://x"), ToolAccess::Read, start},
      {with_url(""), ToolAccess::Read, start},
      {with_url("{{base_url}}/items/{{args.q}}"), ToolAccess::Read,
       "tool `t`: `args.q` is used in the url, so it must be required."},
      {with_url("https://a.test/{{nope}}"), ToolAccess::Read,
       "tool `t`: `{{nope}}` in `https://a.test/{{nope}}` is neither a field of the connector nor "
       "`args.<parameter>`."},
      {query_error, ToolAccess::Read,
       "tool `t`, query `k`: `{{nope}}` in `{{nope}}` is neither a field of the connector nor "
       "`args.<parameter>`."},
      {header("Content-Length"), ToolAccess::Read, "tool `t`: the header `Content-Length` can't be set."},
      {header("HOST"), ToolAccess::Read, "tool `t`: the header `HOST` can't be set."},
      {header("X Token"), ToolAccess::Read, "tool `t`: `X Token` is not a valid header name."},
      {header("X-A", "x{{y"), ToolAccess::Read,
       "tool `t`, header `X-A`: `x{{y` has a {{ without a closing }}."},
      {get_body, ToolAccess::Read, "tool `t`: a GET request has no body."},
      {post_body(body("text")), ToolAccess::Change, "tool `t`: the body must be a table."},
      {post_body(body({{"a", 1}}), "xml"), ToolAccess::Change,
       "tool `t`: body_format `xml` is not json or form."},
      {post_body(body({{"a", 1}}, true)), ToolAccess::Change,
       "tool `t`, body: dates are not supported in a body; use a string."},
      {post_body(body({{"a", json::array({1})}}), "form"), ToolAccess::Change,
       "tool `t`: form field `a` must be text, a number or on/off."},
      {post_body(body({{"a", {{"b", json::array({"{{x}}"})}}}})), ToolAccess::Change,
       "tool `t`, body: `{{x}}` in `{{x}}` is neither a field of the connector nor `args.<parameter>`."},
  };
  for (const Case& c : cases) {
    // The second argument is the prefix of the error text. Mistakes in a query, header or body
    // value add their place to it, as in "tool `t`, query `k`".
    auto request = compile_plugin_request(c.raw, "tool `t`", c.access, request_context());
    ASSERT_FALSE(request) << c.message;
    EXPECT_EQ(request.error().message, c.message);
  }
}

}  // namespace
}  // namespace doskel::core::connectors::plugin
