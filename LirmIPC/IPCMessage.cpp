/*
 * Turns requests, answers and error bodies into JSON objects and back. Decoding first requires an
 * object, then takes the members by name and throws at the first one that does not fit, so a
 * caller never receives a half-filled value. An error body travels nested in an answer, through
 * its own pair of conversions.
 */
#include "LirmIPC/IPCMessage.hpp"

#include <limits>

namespace lirm {

using namespace JSONCoding;

namespace {

// Present, and allowed to be null.
const Json& presentMember(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) {
        throw JSONError("The data is missing the member \"" + std::string(key) + "\".");
    }
    // Refers into the caller's object, which must outlive the use of the result.
    return *it;
}

} // namespace

Json IPCErrorBody::toJSON() const {
    return Json{{"code", code}, {"message", message}};
}

IPCErrorBody IPCErrorBody::fromJSON(const Json& json) {
    requireObject(json, "error");
    long long number = requiredInt(json, "code");
    // Checked before narrowing: 4294967696 cast to a 32-bit int would come out as 400, a different
    // but plausible code.
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
        throw JSONError("The member \"code\" is not an error code.");
    }
    return IPCErrorBody{static_cast<int>(number), requiredString(json, "message")};
}

Json IPCRequest::toJSON() const {
    return Json{{"id", id.toJSON()}, {"method", method}, {"params", params.toJSON()}};
}

IPCRequest IPCRequest::fromJSON(const Json& json) {
    requireObject(json, "request");
    IPCRequest request;
    request.id = JSONValue::fromJSON(presentMember(json, "id"));
    const Json& method = presentMember(json, "method");
    if (!method.is_string()) {
        throw JSONError("The member \"method\" is not a text.");
    }
    request.method = method.get<std::string>();
    request.params = JSONValue::fromJSON(presentMember(json, "params"));
    return request;
}

IPCResponse IPCResponse::success(JSONValue id, JSONValue result) {
    return IPCResponse{std::move(id), std::move(result), std::nullopt};
}

IPCResponse IPCResponse::failure(JSONValue id, IPCErrorBody error) {
    return IPCResponse{std::move(id), std::nullopt, std::move(error)};
}

Json IPCResponse::toJSON() const {
    Json json = Json::object();
    json["id"] = id.toJSON();
    // Tests whether a result is held, not what it holds, so a held null is still written out.
    if (result) {
        json["result"] = result->toJSON();
    }
    if (error) {
        json["error"] = error->toJSON();
    }
    return json;
}

IPCResponse IPCResponse::fromJSON(const Json& json) {
    requireObject(json, "response");
    IPCResponse response;
    response.id = JSONValue::fromJSON(presentMember(json, "id"));
    // Looked up directly rather than through optionalMember, so that a member that is present goes
    // to JSONValue even when it is null.
    if (auto it = json.find("result"); it != json.end()) {
        response.result = JSONValue::fromJSON(*it);
    }
    if (const Json* error = optionalMember(json, "error")) {
        response.error = IPCErrorBody::fromJSON(*error);
    }
    return response;
}

} // namespace lirm
