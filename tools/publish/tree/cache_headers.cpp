/*
 * Judges a Cache-Control header against the kind of file it was served with and answers with a
 * complaint or an empty string. The header is lowered once, then searched for whole directives and
 * for counts of seconds, where -1 means no count was found. Pointers are held to an upper limit
 * and immutable files to a lower one, so a header that suits one kind can fail for the other. No
 * state is kept between calls.
 */
#include "publish/tree/cache_headers.h"

#include <cctype>

namespace orv::publish {

namespace {

// Both rules close the messages below, so a complaint also says what to configure. 31536000 is 365
// days of 86400 s.
const char* const pointerRule = "send \"Cache-Control: no-cache\"";
const char* const objectRule = "send \"Cache-Control: public, max-age=31536000, immutable\"";

std::string lower(const std::string& text) {
    std::string out = text;
    // std::tolower is undefined for negative values, which a plain char above 127 can be, hence
    // the cast to unsigned char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Whether the directive is there as a whole word (not "no-cache" inside "x-no-cache").
bool hasDirective(const std::string& header, const std::string& name) {
    // A hit inside a longer word moves the search on instead of ending it: in "x-no-cache,
    // no-cache" the hit at 2 follows '-', the one at 12 follows a space and counts.
    for (std::size_t at = header.find(name); at != std::string::npos; at = header.find(name, at + 1)) {
        const bool startOk = at == 0 || header[at - 1] == ',' || header[at - 1] == ' ';
        const std::size_t end = at + name.size();
        // An '=' may follow, so a directive with an argument, such as no-cache="set-cookie",
        // counts as present.
        const bool endOk = end == header.size() || header[end] == ',' || header[end] == ' ' || header[end] == '=';
        if (startOk && endOk) return true;
    }
    return false;
}

// The seconds of "name=N"; -1 when absent or unreadable.
long long directiveSeconds(const std::string& header, const std::string& name) {
    for (std::size_t at = header.find(name + "="); at != std::string::npos; at = header.find(name + "=", at + 1)) {
        if (at != 0 && header[at - 1] != ',' && header[at - 1] != ' ') continue;
        std::size_t i = at + name.size() + 1;
        // A quoted number is read too: max-age="86400" gives 86400, as the closing quote ends the
        // digit loop.
        if (i < header.size() && header[i] == '"') ++i;
        long long value = 0;
        bool digits = false;
        for (; i < header.size() && std::isdigit(static_cast<unsigned char>(header[i])); ++i) {
            digits = true;
            // Digits after the value reaches 10^12 are read but not added, so it stays below 10^13
            // and cannot overflow.
            if (value < 1000000000000LL) value = value * 10 + (header[i] - '0');
        }
        return digits ? value : -1;
    }
    return -1;
}

}  // namespace

std::string cacheHeaderProblem(ServedKind kind, const std::string& cacheControl) {
    const std::string header = lower(cacheControl);
    const long long maxAge = directiveSeconds(header, "max-age");
    const long long sharedMaxAge = directiveSeconds(header, "s-maxage");
    if (kind == ServedKind::Pointer) {
        if (header.empty())
            return std::string("no Cache-Control: a cache in front keeps it by its own rules; ") + pointerRule;
        // Tested before no-cache, so a pointer sent with "no-cache, immutable" is still reported.
        if (hasDirective(header, "immutable"))
            return std::string("marked immutable: caches never ask again; ") + pointerRule;
        if (hasDirective(header, "no-cache") || hasDirective(header, "no-store")) return {};
        // For a shared cache s-maxage overrides max-age: "max-age=10, s-maxage=3600" counts as
        // 3600, and s-maxage=0 wins as well.
        const long long longest = sharedMaxAge >= 0 ? sharedMaxAge : maxAge;
        if (longest < 0) return "\"" + cacheControl + "\" gives no cache time; " + pointerRule;
        if (longest > longestPointerCacheSeconds) {
            return "cached for " + std::to_string(longest) +
                   " s: players behind a cache stay on the old release that long; " + pointerRule;
        }
        return {};
    }
    if (header.empty())
        return std::string("no Cache-Control: caches ask the origin again for what never changes; ") + objectRule;
    if (hasDirective(header, "no-store") || hasDirective(header, "no-cache")) {
        return "\"" + cacheControl + "\": every player's copy comes from the origin; " + objectRule;
    }
    // The -1 of a missing max-age also falls below the limit, so one test catches both cases and
    // the message tells them apart.
    if (maxAge < shortestObjectCacheSeconds) {
        return (maxAge < 0 ? "\"" + cacheControl + "\" gives no cache time"
                           : "cached for only " + std::to_string(maxAge) + " s") +
               "; it never changes, so " + objectRule;
    }
    return {};
}

}  // namespace orv::publish
