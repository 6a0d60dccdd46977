// The update server's base location: "http://" host [":" port] [path].
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

struct BaseUrl {
    std::string host;
    std::int32_t port = 80;
    std::string basePath = "/";
};

bool parseBaseUrl(std::string_view url, BaseUrl& base);

}  // namespace orv
