/*
 * Turns a JSON-RPC body from an authenticated client into a response text. connection_status is
 * answered on the spot; other methods pass the request gate, the retry cache, authorization and
 * the hand-over to the front end, in that order. A refusal on the way is returned as plain error
 * text, whereas an error inside the front end's reply becomes a JSON-RPC error object. The retry
 * cache outlives single requests, has its own lock and is tied to the instance id.
 */
#include "automation/json_rpc.h"

#include "automation/access.h"
#include "automation/client_registry.h"
#include "automation/forwarding.h"
#include "json/record.h"

namespace quorvane::automation {

namespace {

struct JsonRpcRequest {
  std::string jsonrpc;
  std::string method;
  json::Value params;                // absent counts as null
  std::optional<json::Value> id;     // absent stays none
};

inline const auto& describe(json::tag<JsonRpcRequest>) {
  static const auto desc = json::record<JsonRpcRequest>("JsonRpcRequest")
                               .field("jsonrpc", &JsonRpcRequest::jsonrpc)
                               .required()
                               .field("method", &JsonRpcRequest::method)
                               .required()
                               .field("params", &JsonRpcRequest::params)
                               .field("id", &JsonRpcRequest::id);
  return desc;
}

// Compact, on one line; invalid UTF-8 is replaced rather than making the call throw.
std::string dump(const json::Value& v) {
  return v.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

// A missing or null id is refused, so JSON-RPC notifications, which have no id, aren't served.
bool usable_id(const std::optional<json::Value>& id) {
  return id && (id->is_number() || id->is_string());
}

// A load_project request's end, however it ends: what its project check left pending (the
// approval of the load) does not outlive it.
class ProjectLoadEnd {
public:
  // Copies the path but keeps references to `methods` and `client`, which must outlive this
  // object. For other methods, or without a string path, path_ stays empty and the destructor does
  // nothing.
  ProjectLoadEnd(const AutomationMethods& methods, const Client& client, std::string_view method,
                 const json::Value& params)
      : methods_(methods), client_(client) {
    if (method != "load_project" || !params.is_object()) return;
    if (auto path = params.find("path"); path != params.end() && path->is_string()) {
      path_ = path->get<std::string>();
    }
  }
  ~ProjectLoadEnd() {
    if (path_ && methods_.end_project_load) methods_.end_project_load(client_, *path_);
  }
  // A copy would report the end of the same load twice.
  ProjectLoadEnd(const ProjectLoadEnd&) = delete;
  ProjectLoadEnd& operator=(const ProjectLoadEnd&) = delete;

private:
  const AutomationMethods& methods_;
  const Client& client_;
  std::optional<std::string> path_;
};

}  // namespace

// Stricter than the library's ==, which treats 1 and 1.0 as equal: here an integer and a
// floating-point number differ, at any depth.
bool json_values_equal(const json::Value& a, const json::Value& b) {
  using T = json::Value::value_t;
  auto integer = [](T t) { return t == T::number_integer || t == T::number_unsigned; };
  // Signed and unsigned are two storage types for integers, so a 5 held as either still counts as
  // the same value.
  if (integer(a.type()) && integer(b.type())) return a == b;
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case T::object: {
      // Keys are unique, so equal sizes plus finding each key of `a` in `b` prove that the key
      // sets match; key order plays no part.
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !json_values_equal(*it, *other)) return false;
      }
      return true;
    }
    case T::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_values_equal(a[i], b[i])) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

std::string build_rpc_response(const json::Value& id, const AutomationReply& reply) {
  json::Value out = json::Value::object();
  out["id"] = id;
  out["jsonrpc"] = "2.0";
  // An error takes precedence over a result. For id 7 and the error "x" the text is
  // {"error":{"code":-32000,"message":"x"},"id":7,"jsonrpc":"2.0"}.
  if (reply.error) {
    nlohmann::ordered_json error = nlohmann::ordered_json::object();
    error["code"] = -32000;
    error["message"] = *reply.error;
    // The error object keeps "code" before "message"; the outer members are sorted.
    return "{\"error\":" + error.dump(-1, ' ', false, json::Value::error_handler_t::replace) +
           ",\"id\":" + dump(id) + ",\"jsonrpc\":\"2.0\"}";
  }
  // A reply with neither error nor result still gets a "result" member, set to null.
  out["result"] = reply.result ? *reply.result : json::Value(nullptr);
  return dump(out);
}

std::expected<void, std::string> authorize_automation_method(AutomationControlState& state,
                                                             const Client& client,
                                                             std::string_view method,
                                                             const json::Value& params) {
  // The checks run inside one with_client_store call and go from general to specific: the method
  // and its params, the client's edit right, the call itself, then the project path.
  return with_client_store(state, [&](McpClientRegistry& registry)
                                      -> std::expected<void, std::string> {
    if (!state.methods.validate) {
      return std::unexpected("METHOD_NOT_FOUND: Unknown quorvane command " + std::string(method));
    }
    auto tool = state.methods.validate(method, params);
    if (!tool) return std::unexpected(std::move(tool.error()));
    if (tool->is_edit() && !client.edit) {
      return std::unexpected(std::string("PERMISSION_DENIED: This client has inspection access only"));
    }
    if (state.methods.check_call) {
      if (auto ok = state.methods.check_call(registry, client, method, params); !ok) return ok;
    }
    if (method == "load_project") {
      // Params that aren't an object give the end iterator, so they fail the same test as an
      // object without "path".
      auto path = params.is_object() ? params.find("path") : params.end();
      if (path == params.end() || !path->is_string()) {
        return std::unexpected(std::string("Invalid project source path"));
      }
      return check_mcp_project_source(state.methods, registry, client, path->get_ref<const std::string&>());
    }
    return {};
  });
}

std::expected<std::string, std::string> handle_automation_rpc(std::string_view body,
                                                              AutomationControlState& state,
                                                              const Client& client,
                                                              const std::string& instance_id) {
  auto request = json::from_text<JsonRpcRequest>(body);
  if (!request) return std::unexpected("Invalid JSON-RPC: " + request.error());
  if (request->jsonrpc != "2.0" || !usable_id(request->id)) {
    return std::unexpected(std::string("Invalid JSON-RPC request"));
  }
  const json::Value& id = *request->id;
  const std::string& method = request->method;
  const json::Value& params = request->params;

  // Answered before the gate, so a client can ask for the status while another request is being
  // worked on.
  if (method == "connection_status") {
    if (!state.methods.validate) {
      return std::unexpected("METHOD_NOT_FOUND: Unknown quorvane command " + method);
    }
    if (auto ok = state.methods.validate(method, params); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    json::Value result = json::Value::object();
    result["client"] = client_summary_json(client);
    result["connected"] = true;
    result["instanceId"] = instance_id;
    return build_rpc_response(id, AutomationReply{std::nullopt, std::move(result)});
  }

  // One request at a time: a second one is refused with kBusy at once instead of waiting. The gate
  // is held until this function returns, so no other request can come between the cache lookup and
  // the later store.
  auto gate = state.request_gate.try_lock();
  if (!gate || !*gate) return std::unexpected(std::string(kBusy));

  std::optional<std::string> key;
  if (params.is_object()) {
    if (auto op = params.find("operationId"); op != params.end() && op->is_string()) {
      // The client id keeps clients apart: operation "7" of client "a" has the key "a:7", and
      // another client may use "7" as well. Without a string operationId there is no key, and the
      // request is neither looked up nor remembered.
      key = client.id + ":" + op->get<std::string>();
    }
  }
  json::Value fingerprint = json::Value::object();
  fingerprint["method"] = method;
  fingerprint["params"] = params;

  if (key) {
    auto retries = state.retries.lock(kRetriesPoisoned);
    if (!retries) return std::unexpected(std::move(retries.error()));
    if (auto it = (*retries)->find(*key);
        it != (*retries)->end() && it->second.instance_id == instance_id) {
      // A repeat with the same method and params gets the stored reply under its own new id, and
      // nothing is run again. The same operationId with other content is a conflict. An entry from
      // another instance is passed over and later replaced.
      if (json_values_equal(it->second.fingerprint, fingerprint)) {
        return build_rpc_response(id, it->second.reply);
      }
      return std::unexpected(std::string(kOperationConflict));
    }
  }

  // Must exist before authorization, whose project check may leave an approval pending, so that
  // each return below ends it. Declared after the gate, it is destroyed first, so the next request
  // starts only once the load has ended.
  const ProjectLoadEnd load_end(state.methods, client, method, params);
  if (auto ok = authorize_automation_method(state, client, method, params); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto reply = forward_automation_request(state, client, instance_id, method, params);
  // A failed hand-over leaves no cache entry; only a reply is remembered, including one that
  // carries an error.
  if (!reply) return std::unexpected(std::move(reply.error()));

  if (key && method != "list_artifacts" && method != "read_artifact") {
    // If the lock can't be had, the reply is still returned and just not remembered.
    if (auto retries = state.retries.lock(kRetriesPoisoned)) {
      // A full cache is emptied as a whole before the insert, so it stays within
      // kRetryCacheCapacity, and operations remembered until then are no longer recognized as
      // repeats.
      if ((*retries)->size() >= kRetryCacheCapacity) (*retries)->clear();
      (*retries)->insert_or_assign(*key, RetryEntry{std::move(fingerprint), *reply, instance_id});
    }
  }
  return build_rpc_response(id, *reply);
}

}  // namespace quorvane::automation
