/*
 * Builds a JSON object as text in one growing string. Each add turns its value into JSON and ends
 * in addJson, which places the commas and quotes the key; text() adds the closing brace to a copy,
 * so the object can still be extended afterwards. Members appear in the order they are added, and
 * a repeated key is written twice.
 */
#include "publish/command/json.h"

#include <cstdio>

#include "base/text.h"

#include "publish/command/cli.h"

namespace orv::publish {

JsonObject::JsonObject(const std::string& command, bool ok) : body_("{") {
    // The schema is an int, which would be ambiguous between the number overloads of add, so it is
    // written out here.
    addJson("schema", std::to_string(publishJsonSchema));
    add("command", command);
    add("ok", ok);
}

JsonObject& JsonObject::add(const std::string& key, std::uint64_t value) { return addJson(key, std::to_string(value)); }

JsonObject& JsonObject::add(const std::string& key, std::int64_t value) { return addJson(key, std::to_string(value)); }

JsonObject& JsonObject::add(const std::string& key, bool value) { return addJson(key, value ? "true" : "false"); }

JsonObject& JsonObject::add(const std::string& key, const std::string& value) {
    return addJson(key, jsonQuoted(value));
}

JsonObject& JsonObject::add(const std::string& key, const std::vector<std::string>& values) {
    std::string list = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) list += ',';
        list += jsonQuoted(values[i]);
    }
    list += ']';
    return addJson(key, list);
}

JsonObject& JsonObject::addJson(const std::string& key, const std::string& json) {
    // body_ starts as "{", so a size of 1 means that no member has been written yet and no comma
    // is due.
    if (body_.size() > 1) body_ += ',';
    body_ += jsonQuoted(key);
    body_ += ':';
    body_ += json;
    return *this;
}

int jsonFailure(std::ostream& out, const std::string& command, const std::string& message) {
    out << JsonObject(command, false).add("error", message).text() << "\n";
    return exitFailed;
}

}  // namespace orv::publish
