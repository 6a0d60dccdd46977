#include "net/base_url.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

// The expected fields are compared even when `ok` is false, so a refused row must list what the
// parser leaves behind, such as port 65536.
struct UrlCase {
    const char* url;
    bool ok;
    const char* host;
    int port;
    const char* basePath;
};

TEST(BaseUrl, ParsesOrRefusesEachForm) {
    const UrlCase cases[] = {
        {"http://updates.example", true, "updates.example", 80, "/"},
        {"http://updates.example/", true, "updates.example", 80, "/"},
        {"http://h:8080/updates", true, "h", 8080, "/updates/"},
        {"http://h/a/b/", true, "h", 80, "/a/b/"},
        {"http://a:b:81/x", true, "a:b", 81, "/x/"},
        {"http://h:80abc/", true, "h", 80, "/"},
        {"http://h: 8080/", true, "h", 8080, "/"},  // atoi skips leading white space
        {"http://h:+81", true, "h", 81, "/"},
        {"http://h:65535", true, "h", 65535, "/"},
        {"http://h:1/?q=1#f", true, "h", 1, "/?q=1#f/"},  // nothing after the host is interpreted
        {"http://h:/", false, "h", 0, "/"},
        {"http://h:0/", false, "h", 0, "/"},
        {"http://h:65536/", false, "h", 65536, "/"},
        {"http://h:-80/", false, "h", -80, "/"},
        {"http://h:abc/", false, "h", 0, "/"},
        {"http://h:4294967377/", false, "h", 2147483647, "/"},  // 2^32 + 81 must not wrap to 81
        {"http://h:123456789012345678901234567890/", false, "h", 2147483647, "/"},
        {"http://", false, "", 80, "/"},
        {"http:///updates", false, "", 80, "/updates/"},
        {"http://:8080/", false, "", 8080, "/"},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.url);
        BaseUrl base;
        EXPECT_EQ(parseBaseUrl(c.url, base), c.ok);
        EXPECT_EQ(base.host, c.host);
        EXPECT_EQ(base.port, c.port);
        EXPECT_EQ(base.basePath, c.basePath);
    }
}

TEST(BaseUrl, OtherSchemesLeaveTheRecordUntouched) {
    for (const char* url : {"https://h/", "HTTP://h/", "Http://h/", "ftp://h/", "h:80/", ""}) {
        SCOPED_TRACE(url);
        BaseUrl base;
        // These values differ from the defaults and from the parts of the URLs above, so a stray
        // write of "h", 80 or "/" would show.
        base.host = "kept";
        base.port = 1234;
        base.basePath = "/kept/";
        EXPECT_FALSE(parseBaseUrl(url, base));
        EXPECT_EQ(base.host, "kept");
        EXPECT_EQ(base.port, 1234);
        EXPECT_EQ(base.basePath, "/kept/");
    }
}

}  // namespace
}  // namespace orv
