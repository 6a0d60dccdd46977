/*
 * Writes an nginx configuration into a fresh temporary folder, starts nginx on it as a child
 * process and counts it as running once its port accepts a connection. The constructor repeats the
 * whole attempt up to five times; a pid_ above zero is the mark of success that started() and
 * stop() go by. The log readers work from files in the prefix folder, which stays in place after
 * stop(), so logs can still be read once nginx has ended.
 */
#include "testing/nginx.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "testing/ports.h"
#include "testing/process_posix.h"
#include "testing/temp_dir.h"

namespace orv::testing {

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* nginxPath = "/usr/sbin/nginx";

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// nginx reads the configuration as its own syntax: quote paths.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Polls with WNOHANG because a blocking waitpid has no time limit. ECHILD means the process was
// already reaped, as by the loop in startOnce, and counts as ended. The process is checked before
// the clock, so even a time-out of 0 looks once.
bool waitExit(int pid, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

NginxServer::NginxServer(const std::string& rootFolder, NginxOptions options) {
    // The free port can be taken by someone else between probing and nginx binding it.
    for (int attempt = 0; attempt < 5 && !started(); ++attempt) startOnce(rootFolder, options);
}

NginxServer::~NginxServer() { stop(); }

bool NginxServer::startOnce(const std::string& rootFolder, const NginxOptions& options) {
    prefix_ = std::make_unique<TempDir>();
    port_ = freeLoopbackPort();
    if (port_ == 0) {
        failure_ = "no free port on 127.0.0.1";
        return false;
    }
    const std::string p = prefix_->str();
    std::string config;
    // With the daemon mode off, the master stays the direct child, so the id from startProgram is
    // the one to signal and wait for.
    config += "daemon off;\nmaster_process on;\nworker_processes 1;\n";
    if (::geteuid() == 0) config += "user root;\n";  // workers must read the test's private folders
    config += "pid " + quoted(p + "/nginx.pid") + ";\n";
    config += "error_log " + quoted(p + "/error.log") + " warn;\n";
    config += "events { worker_connections 1024; }\n";
    config += "http {\n";
    config += "  default_type application/octet-stream;\n";
    // The field order must match the extractions in accessLog. The URI comes last because it is
    // read as the rest of the line.
    config += "  log_format orv '$connection $connection_requests $status $body_bytes_sent $pipe $request_uri';\n";
    config += "  access_log " + quoted(p + "/access.log") + " orv;\n";
    config += "  sendfile on;\n  keepalive_requests " + std::to_string(options.keepaliveRequests) +
              ";\n  keepalive_timeout 60s;\n";
    // Without these lines nginx would use the temporary paths built into it, which an ordinary
    // user may be unable to write.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        config += std::string("  ") + kind + "_temp_path " + quoted(p + "/" + kind + "_temp") + ";\n";
    }
    config += "  server {\n";
    config += "    listen 127.0.0.1:" + std::to_string(port_) + ";\n";
    config += "    root " + quoted(rootFolder) + ";\n";
    if (!options.limitRate.empty()) config += "    limit_rate " + options.limitRate + ";\n";
    if (options.maxRanges >= 0) config += "    max_ranges " + std::to_string(options.maxRanges) + ";\n";
    // Inserted verbatim, so each directive needs its own semicolon. The rules cannot hold another
    // "location /", since nginx refuses a duplicate.
    config += options.serverRules;
    config += "    location / { }\n  }\n}\n";
    writeFile(p + "/nginx.conf", config);

    const std::string prefixArg = p + "/";
    const std::string configArg = p + "/nginx.conf";
    const std::string errorArg = p + "/error.log";
    const std::string outputPath = p + "/stderr.log";
    // The -e option names the log used before the configuration is read, so that early errors also
    // land in the prefix folder and reach failure_.
    const int pid = startProgram(nginxPath, {"-p", prefixArg, "-c", configArg, "-e", errorArg}, outputPath);
    if (pid < 0) {
        failure_ = std::string("cannot start ") + nginxPath;
        return false;
    }

    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (acceptsOnLoopback(port_)) {
            pid_ = pid;
            failure_.clear();
            return true;
        }
        int status = 0;
        // A child that exits early, for example over a rejected configuration, ends the wait at
        // once instead of using up the ten seconds.
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    waitExit(pid, 5000);
    failure_ = "nginx did not start: " + readAll(outputPath) + readAll(errorArg);
    return false;
}

void NginxServer::stop() {
    if (pid_ <= 0) return;
    // Fast shutdown; the master takes its worker with it.
    ::kill(pid_, SIGTERM);
    if (!waitExit(pid_, 10000)) {
        ::kill(pid_, SIGKILL);
        waitExit(pid_, 5000);
    }
    // Makes a second call, such as the destructor's after an explicit stop, return at once, and
    // keeps a later signal from hitting a process that was given the same id.
    pid_ = 0;
}

std::string NginxServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

std::vector<AccessRecord> NginxServer::accessLog(std::size_t atLeast, int timeoutMs) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<AccessRecord> records;
    for (;;) {
        // Each round parses the whole log again, so the earlier records must go or they would be
        // counted twice. On time-out the caller gets what is there, possibly fewer than atLeast.
        records.clear();
        std::istringstream lines(readAll(prefix_->str() + "/access.log"));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            AccessRecord record;
            std::string pipe;
            // For example, "7 2 200 512 p /latest" is the second request on connection 7, answered
            // 200 with 512 body bytes, pipelined, for /latest.
            if (!(fields >> record.connection >> record.connectionRequests >> record.status >> record.bodyBytes >>
                  pipe)) {
                continue;  // a line still being written
            }
            record.pipelined = pipe == "p";
            // Skips the blank after the pipe field, which would otherwise become the first
            // character of the URI.
            fields >> std::ws;
            std::getline(fields, record.uri);
            records.push_back(record);
        }
        if (records.size() >= atLeast || Clock::now() >= deadline) return records;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string NginxServer::errorLog() const { return readAll(prefix_->str() + "/error.log"); }

}  // namespace orv::testing
