// A real nginx serving a folder as a static tree on 127.0.0.1, for tests and
// benchmarks that need the update server as players meet it (native builds only).
//
//   orv::testing::NginxServer nginx(releaseFolder);
//   ASSERT_TRUE(nginx.started()) << nginx.failure();
//   orv::BaseUrl base;
//   orv::parseBaseUrl(nginx.baseUrl(), base);        // "http://127.0.0.1:PORT/"
//   ...
//   auto log = nginx.accessLog(expectedRequests);    // one record per request served
//
// Each instance picks a free port, writes its own configuration, pid file, logs and
// temporary folders into a private prefix folder, runs nginx (/usr/sbin/nginx) in the
// foreground as a child process and stops it (and removes the prefix) on destruction.
// Keep-alive is generous (100000 requests, 60 s) and sendfile is on, as a production
// static server would be configured. The served folder is read, never written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orv::testing {

class TempDir;

struct NginxOptions {
    // nginx's limit_rate per connection (for example "64k"); empty means unlimited.
    // For tests that need a transfer to take a while.
    std::string limitRate;
    // nginx's keepalive_requests: after this many requests it closes the connection.
    int keepaliveRequests = 100000;
    // nginx's max_ranges: 0 answers every range request with the whole file (200); -1
    // leaves nginx's default (ranges served).
    int maxRanges = -1;
    // Lines added to the server block as written (locations with headers, for example).
    std::string serverRules{};
};

// One served request, from the access log.
struct AccessRecord {
    std::string uri;                       // $request_uri, as sent by the client
    int status = 0;                        // $status
    std::uint64_t connection = 0;          // $connection: the same number for one TCP connection
    std::uint64_t connectionRequests = 0;  // $connection_requests: 1 for its first request
    std::uint64_t bodyBytes = 0;           // $body_bytes_sent
    bool pipelined = false;                // $pipe: the request came before the last answer went out
};

class NginxServer {
public:
    explicit NginxServer(const std::string& rootFolder, NginxOptions options = NginxOptions());
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // False when nginx could not be started; failure() then says why.
    bool started() const { return pid_ > 0; }
    const std::string& failure() const { return failure_; }

    int port() const { return port_; }
    // "http://127.0.0.1:PORT/"
    std::string baseUrl() const;

    // The requests served so far, in log order. nginx writes a record just after the
    // response has gone out, so this waits (up to the time-out) until at least
    // `atLeast` records are there.
    std::vector<AccessRecord> accessLog(std::size_t atLeast = 0, int timeoutMs = 5000) const;
    std::string errorLog() const;

    // Stops nginx now (also done by the destructor).
    void stop();

private:
    bool startOnce(const std::string& rootFolder, const NginxOptions& options);

    std::unique_ptr<TempDir> prefix_;
    int pid_ = 0;
    int port_ = 0;
    std::string failure_;
};

}  // namespace orv::testing
