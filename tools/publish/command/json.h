// The one-line JSON object a command prints under --json instead of its summary, for
// scripts: {"schema":1,"command":"push","ok":true,...}. A failure of the work is one too,
// on standard output: {"schema":1,"command":"push","ok":false,"error":"..."} with status
// 1; usage errors stay text on stderr, status 2.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace orv::publish {

// Raised with every change a reader has to know about: a reader refuses a schema it
// does not know.
inline constexpr int publishJsonSchema = 1;

class JsonObject {
public:
    // Starts with "schema", "command" and "ok".
    JsonObject(const std::string& command, bool ok);
    // An object inside the top one (a release of a list).
    static JsonObject nested() { return JsonObject(); }

    JsonObject& add(const std::string& key, std::uint64_t value);
    JsonObject& add(const std::string& key, std::int64_t value);
    JsonObject& add(const std::string& key, std::uint32_t value) { return add(key, std::uint64_t{value}); }
    JsonObject& add(const std::string& key, bool value);
    JsonObject& add(const std::string& key, const std::string& value);
    JsonObject& add(const std::string& key, const char* value) { return add(key, std::string(value)); }
    JsonObject& add(const std::string& key, const std::vector<std::string>& values);
    // A value already written as JSON (an array of objects).
    JsonObject& addJson(const std::string& key, const std::string& json);

    std::string text() const { return body_ + "}"; }

private:
    JsonObject() : body_("{") {}
    std::string body_;
};

// The failure as JSON on out; status 1.
int jsonFailure(std::ostream& out, const std::string& command, const std::string& message);

}  // namespace orv::publish
