/*
 * Answers the Model Context Protocol on /mcp: each POST carries one JSON-RPC message, checked in
 * turn for method, agent token, version header, Accept header, JSON syntax and JSON-RPC shape
 * before it is dispatched. Faults in the transport or the message's shape get an HTTP 4xx status,
 * while faults in a well-formed request get status 200 with a JSON-RPC error that echoes its id.
 * Tool calls go to AssistantTools, whose answer may arrive after handle returns, so the reply is
 * captured by value. Notifications and responses get a bare 202.
 */
#include "mcp/endpoint.h"

#include "base/ascii_text.h"
#include "http/json_reply.h"
#include "mcp/agent_auth.h"

#include <algorithm>

namespace nubo::server {

namespace {

// JSON-RPC error codes.
constexpr int PARSE_ERROR = -32700;
constexpr int INVALID_REQUEST = -32600;
constexpr int METHOD_NOT_FOUND = -32601;
constexpr int INVALID_PARAMS = -32602;

// Sent as the initialize answer's instructions, telling a client which tool to start with and the
// query syntax find_tasks takes.
constexpr std::string_view INSTRUCTIONS =
    "nubo keeps the user's tasks as outlines in buckets. Start with list_buckets, find tasks with "
    "find_tasks (the command-bar query syntax: words, #tag, !priority, /date) and change them with "
    "add_tasks, update_tasks, move_task and delete_tasks. Every change appears at once in the user's "
    "open outliner and those of their teammates.";

// Builds the JSON-RPC error envelope; callers pass a null id when the request's own id is unknown
// or unusable, as for parse errors.
Json rpcError(const Json& id, int code, std::string_view message) {
    return Json(Json::Object{
        {"jsonrpc", "2.0"}, {"id", id}, {"error", Json(Json::Object{{"code", code}, {"message", message}})}});
}

Json rpcResult(const Json& id, Json result) {
    return Json(Json::Object{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

// Exact string match against MCP_PROTOCOL_VERSIONS, used both for the MCP-Protocol-Version header
// and for the version asked in initialize.
bool supported(std::string_view version) {
    return std::find(MCP_PROTOCOL_VERSIONS.begin(), MCP_PROTOCOL_VERSIONS.end(), version) !=
           MCP_PROTOCOL_VERSIONS.end();
}

Json initializeResult(const Json* params) {
    // Version negotiation: the client's version when we speak it, else our newest for it to judge.
    std::string_view version = MCP_PROTOCOL_VERSIONS.front();
    // A client asking for 2025-06-18 gets it back; one asking for a version outside the list, or
    // sending no params, gets 2025-11-25, the list's front.
    if (const Json* asked = params ? params->find("protocolVersion") : nullptr;
        asked && asked->isString() && supported(asked->asString())) {
        version = asked->asString();
    }
    return Json(Json::Object{
        {"protocolVersion", version},
        {"capabilities", Json(Json::Object{{"tools", Json(Json::Object{{"listChanged", false}})}})},
        {"serverInfo", Json(Json::Object{{"name", "nubo"}, {"title", "nubo tasks"}, {"version", "1.0.0"}})},
        {"instructions", INSTRUCTIONS},
    });
}

// The text always goes out as one text content block; the structured value is added only on
// success, since an error result carries null there.
Json toolCallResult(ToolResult result) {
    Json content = Json::array();
    content.push(Json(Json::Object{{"type", "text"}, {"text", std::move(result.text)}}));
    Json out(Json::Object{{"content", std::move(content)}});
    if (!result.isError) {
        out.set("structuredContent", std::move(result.structured));
    }
    out.set("isError", result.isError);
    return out;
}

// Whether an Accept header admits the JSON answer every POST gets; a client that sends none takes it.
bool acceptsJson(std::string_view accept) {
    if (accept.empty()) {
        return true;
    }
    // Walks the comma-separated ranges one by one, dropping parameters after ';' and surrounding
    // blanks, then compares lowercased: "text/event-stream, Application/JSON;q=0.9" is accepted on
    // its second range, while "text/html" alone is refused.
    while (!accept.empty()) {
        auto comma = accept.find(',');
        std::string_view range = accept.substr(0, comma);
        accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
        range = range.substr(0, range.find(';'));
        while (!range.empty() && (range.front() == ' ' || range.front() == '\t')) {
            range.remove_prefix(1);
        }
        while (!range.empty() && (range.back() == ' ' || range.back() == '\t')) {
            range.remove_suffix(1);
        }
        std::string type = asciiLower(range);
        if (type == "application/json" || type == "application/*" || type == "*/*") {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<HttpResponse> oauthProbeAnswer(std::string_view path) {
    // rfind from position 0 only tests whether the path starts with the prefix, so every
    // /.well-known/oauth-… path matches.
    if (path.rfind("/.well-known/oauth-", 0) != 0) {
        return std::nullopt;
    }
    // A plain JSON 404 makes them use the configured header.
    return errorResponse(404, "no OAuth here: send the agent token as Authorization: Bearer nubo_…");
}

// Auth::None keeps the router from asking for a sign-in; handle checks the agent token itself.
std::vector<Route> McpEndpoint::routes() {
    return {{"", "/mcp", Auth::None,
             [this](const RouteCall& call, const HttpReply& reply) { handle(call.request, reply); }}};
}

void McpEndpoint::handle(const HttpRequest& request, const HttpReply& reply) {
    if (request.method != "POST") {
        // Stateless: no stream to open with GET and no session to end with DELETE.
        HttpResponse response = errorResponse(405, "method not allowed; POST JSON-RPC");
        response.headers.emplace_back("Allow", "POST");
        reply(std::move(response));
        return;
    }
    // The token is checked before the body is read, so a caller without a valid agent token gets
    // 401 whatever it sent; the uid found is who every tool call acts for.
    auto uid = authenticateAgent(storage_, clock_, request.authorization);
    if (!uid) {
        HttpResponse response =
            errorResponse(401, "an agent token is required: Authorization: Bearer nubo_…, "
                               "made in nubo's settings under MCP Access");
        // No error code when nothing was presented, as bearer challenges go.
        response.headers.emplace_back("WWW-Authenticate",
                                      request.authorization.empty()
                                          ? "Bearer realm=\"nubo\""
                                          : "Bearer realm=\"nubo\", error=\"invalid_token\"");
        reply(std::move(response));
        return;
    }
    // The header is optional; only a version outside MCP_PROTOCOL_VERSIONS is refused, with a null
    // id since the body has not been read yet.
    if (request.mcpProtocolVersion && !supported(*request.mcpProtocolVersion)) {
        reply(jsonResponse(400, rpcError(nullptr, INVALID_REQUEST,
                                         "unsupported MCP-Protocol-Version \"" + *request.mcpProtocolVersion +
                                             "\"; supported: 2025-11-25, 2025-06-18, 2025-03-26")));
        return;
    }
    if (!acceptsJson(request.accept)) {
        reply(jsonResponse(406,
                           rpcError(nullptr, INVALID_REQUEST,
                                    "this endpoint answers application/json; send Accept: application/json, "
                                    "text/event-stream")));
        return;
    }
    auto parsed = parseJson(request.body);
    if (!parsed) {
        reply(jsonResponse(400, rpcError(nullptr, PARSE_ERROR, "parse error: " + parsed.error)));
        return;
    }
    const Json& message = *parsed.value;
    // An array gets its own message because a batch would need several answers in one reply.
    if (!message.isObject()) {
        reply(jsonResponse(400,
                           rpcError(nullptr, INVALID_REQUEST,
                                    message.isArray() ? "batches are not supported; send one message per POST"
                                                      : "a JSON-RPC message must be an object")));
        return;
    }
    const Json* method = message.find("method");
    const Json* id = message.find("id");
    const Json* version = message.find("jsonrpc");
    // Well formed means jsonrpc is the string "2.0", method if present is a string, and id if
    // present is a string or number; an id of any other type is not echoed in the error.
    const bool wellFormed = version && version->isString() && version->asString() == "2.0" &&
                            (!method || method->isString()) && (!id || id->isString() || id->isNumber());
    if (!wellFormed) {
        reply(jsonResponse(400, rpcError(id && (id->isString() || id->isNumber()) ? *id : Json(nullptr),
                                         INVALID_REQUEST, "not a JSON-RPC 2.0 request")));
        return;
    }
    // Without a method the message is a response, without an id a notification; either way a 202
    // with no body and no content type ends it.
    if (!method || !id) {
        // Notifications (initialized, cancelled, …) and responses need no answer.
        HttpResponse accepted;
        accepted.status = 202;
        accepted.contentType.clear();
        reply(std::move(accepted));
        return;
    }

    const std::string& name = method->asString();
    const Json* params = message.find("params");
    // From here the request has an id, so errors go out as status 200 JSON-RPC errors carrying it.
    if (params && !params->isObject()) {
        reply(jsonResponse(200, rpcError(*id, INVALID_PARAMS, "params must be an object")));
        return;
    }
    if (name == "initialize") {
        reply(jsonResponse(200, rpcResult(*id, initializeResult(params))));
    } else if (name == "ping") {
        reply(jsonResponse(200, rpcResult(*id, Json::object())));
    } else if (name == "tools/list") {
        reply(jsonResponse(200, rpcResult(*id, Json(Json::Object{{"tools", tools_.descriptions()}}))));
    } else if (name == "tools/call") {
        const Json* toolName = params ? params->find("name") : nullptr;
        if (!toolName || !toolName->isString()) {
            reply(jsonResponse(200, rpcError(*id, INVALID_PARAMS, "tools/call needs params.name")));
            return;
        }
        // Unknown names are refused here, so AssistantTools::call is only reached with names from
        // its table.
        if (!tools_.has(toolName->asString())) {
            reply(jsonResponse(
                200, rpcError(*id, INVALID_PARAMS,
                              "Unknown tool: " + toolName->asString() + "; tools/list names the tools")));
            return;
        }
        // params is non-null here, since a missing params leaves toolName null and returns above;
        // missing arguments become an empty object.
        const Json* arguments = params->find("arguments");
        tools_.call(*uid, toolName->asString(), arguments ? *arguments : Json::object(),
                    [reply, id = *id](ToolResult result) {
                        reply(jsonResponse(200, rpcResult(id, toolCallResult(std::move(result)))));
                    });
    } else {
        reply(jsonResponse(200, rpcError(*id, METHOD_NOT_FOUND, "method not found: " + name)));
    }
}

} // namespace nubo::server
