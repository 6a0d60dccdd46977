// A scripted TCP peer on 127.0.0.1 for HTTP faults that no real server produces on
// demand (broken framing, early closes, odd status lines). Everything a real server
// does well is tested against nginx instead (testing/nginx.h).
//
// Each accepted connection plays its own script, step by step, on its own thread,
// and every byte the client sends is recorded per connection. Every wait has a
// time-out, so a test never hangs on a client that does something unexpected.
//
//   ScriptedServer server({{receiveHead(), sendBytes(httpResponse(200, "hello"))}});
//   HttpConnection connection(server.baseUrl());
//
// Windows test programs that open sockets without constructing a server first must
// call orv::startSockets() themselves (this file already does it at start-up).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/base_url.h"
#include "net/socket.h"

namespace orv::testing {

struct ScriptStep {
    enum class Kind { Send, ReceiveBytes, ReceiveHead, Sleep, Mark, Close };
    Kind kind = Kind::Close;
    std::string bytes;      // Send
    std::size_t count = 0;  // ReceiveBytes
    int milliseconds = 0;   // Sleep
};
using Script = std::vector<ScriptStep>;

ScriptStep sendBytes(std::string bytes);
// Waits until `count` more bytes than the steps before consumed have arrived.
ScriptStep receiveBytes(std::size_t count);
// Waits for the next complete request head (up to and including "\r\n\r\n").
ScriptStep receiveHead();
ScriptStep pause(int milliseconds);
// Notes how many bytes this connection has received so far (marks()): what a client had
// sent by then, for a client that must not send ahead of a limit.
ScriptStep mark();
// Closes the connection at once; later steps are not played.
ScriptStep closeConnection();

// "HTTP/1.1 <status> X", a Content-Length for the body, the extra header lines (each
// ending in "\r\n"), the blank line and the body.
std::string httpResponse(int status, std::string_view body, std::string_view extraHeaders = {});

class ScriptedServer {
public:
    // Connection i (in the order accepted) plays scripts[i]; connections beyond the list
    // are closed at once. When a script ends without closeConnection the server keeps
    // recording until the client closes (or the server is destroyed).
    explicit ScriptedServer(std::vector<Script> scripts, int stepTimeoutMs = 10000);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return port_; }
    // http://127.0.0.1:PORT + path, already parsed.
    BaseUrl baseUrl(const std::string& path = "/") const;

    std::size_t connectionsAccepted() const;
    // Everything received on one connection so far (empty for an unknown index).
    std::string received(std::size_t connection) const;
    // When each request head completed, over all connections, in order.
    std::vector<std::chrono::steady_clock::time_point> requestTimes() const;
    // The byte counts noted by mark steps, over all connections, in order.
    std::vector<std::size_t> marks() const;
    // Waits until at least `connections` have been accepted.
    bool waitAccepted(std::size_t connections, int timeoutMs = 10000) const;
    // Waits until at least `connections` accepted connections have ended (script done
    // and socket closed).
    bool waitFinished(std::size_t connections, int timeoutMs = 10000) const;
    // A receive step that timed out or a send that failed, on any connection.
    bool anyStepFailed() const;

private:
    struct Connection {
        SocketHandle socket = invalidSocket;
        std::string received;
        bool finished = false;
        std::thread thread;
    };

    void acceptLoop();
    void play(std::size_t index);
    // Reads once into the connection's record; false at end of stream, error or stop.
    bool receiveOnce(std::size_t index, std::chrono::steady_clock::time_point deadline);

    std::vector<Script> scripts_;
    int stepTimeoutMs_;
    SocketHandle listener_ = invalidSocket;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> stepFailed_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<std::chrono::steady_clock::time_point> requestTimes_;
    std::vector<std::size_t> marks_;
    std::thread acceptThread_;
};

}  // namespace orv::testing
