// The update base URL parser: a refused URL without the scheme leaves the record as it
// was, an accepted one is usable (host, port in range, path framed by "/") and its
// canonical form parses to the same record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_common.h"
#include "net/base_url.h"

namespace {

using orv::fuzzing::quoted;

bool same(const orv::BaseUrl& a, const orv::BaseUrl& b) {
    return a.host == b.host && a.port == b.port && a.basePath == b.basePath;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url = orv::fuzzing::asText(data, size);
    orv::BaseUrl sentinel;
    sentinel.host = "untouched";
    sentinel.port = 4321;
    sentinel.basePath = "/untouched/";
    orv::BaseUrl base = sentinel;
    const bool ok = orv::parseBaseUrl(url, base);

    if (url.substr(0, 7) != "http://") {
        ORV_FUZZ_CHECK(!ok, "accepted without the http scheme");
        ORV_FUZZ_CHECK(same(base, sentinel), "record changed by a refused scheme");
        return 0;
    }
    ORV_FUZZ_CHECK(!base.basePath.empty() && base.basePath.front() == '/' && base.basePath.back() == '/',
                   "base path " + quoted(base.basePath));
    if (!ok) return 0;
    ORV_FUZZ_CHECK(!base.host.empty(), "empty host accepted");
    ORV_FUZZ_CHECK(base.port >= 1 && base.port <= 65535, "port " + std::to_string(base.port));
    ORV_FUZZ_CHECK(base.host.find('/') == std::string::npos, "host with a slash " + quoted(base.host));

    const std::string canonical = "http://" + base.host + ":" + std::to_string(base.port) + base.basePath;
    orv::BaseUrl again;
    ORV_FUZZ_CHECK(orv::parseBaseUrl(canonical, again) && same(again, base),
                   "canonical form " + quoted(canonical) + " reads differently");
    return 0;
}
