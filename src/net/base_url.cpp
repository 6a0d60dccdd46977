#include "net/base_url.h"

#include "base/text.h"

namespace orv {

bool parseBaseUrl(std::string_view url, BaseUrl& base) {
    constexpr std::string_view scheme = "http://";
    if (url.substr(0, scheme.size()) != scheme) return false;
    std::string_view rest = url.substr(scheme.size());

    std::size_t slash = rest.find('/');
    std::string_view hostPort = rest.substr(0, slash);
    std::string path = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
    // `path` holds at least "/" here, so back() is valid; "/updates" becomes "/updates/".
    if (path.back() != '/') path += '/';
    base.basePath = path;

    std::size_t colon = hostPort.rfind(':');
    if (colon == std::string_view::npos) {
        base.host = std::string(hostPort);
        base.port = 80;
    } else {
        base.host = std::string(hostPort.substr(0, colon));
        // Saturating: a port of thirty digits is out of range, not undefined.
        base.port = atoiSaturating(hostPort.substr(colon + 1));
    }
    return !base.host.empty() && base.port >= 1 && base.port <= 65535;
}

}  // namespace orv
