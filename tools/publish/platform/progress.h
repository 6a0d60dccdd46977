// One self-rewriting status line on stderr while a long run works; nothing at all
// when stderr is not a terminal, so logs and pipes stay clean.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace orv::publish {

class TerminalProgress {
public:
    TerminalProgress(std::ostream& err, bool enabled) : err_(err), enabled_(enabled) {}
    ~TerminalProgress() { clear(); }
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    // Draws at most ten times a second unless forced.
    void show(const std::string& line, bool force = false);
    void clear();

private:
    std::ostream& err_;
    bool enabled_;
    std::size_t shown_ = 0;
    std::chrono::steady_clock::time_point last_{};
};

// "512.0 MiB"-style text for humans.
std::string humanBytes(std::uint64_t bytes);

}  // namespace orv::publish
