/*
 * These helpers serve the commands before, during and after their work. The option checks return
 * false once the problem is described, either printed with an exit status left in status or as
 * text in error, so a command only has to stop and pass that on. The message writers put
 * "orv-publish COMMAND:" in front of what they print on err, and usageError and failure also
 * return the exit status. Warnings leave the status alone, and the pack summary goes to out.
 */
#include "publish/command/command.h"

#include <iomanip>

#include "base/text.h"
#include "publish/platform/platform.h"
#include "publish/platform/progress.h"
#include "publish/platform/text.h"
#include "publish/tree/pointer.h"
#include "update/format/latest.h"

namespace orv::publish {

int usageError(std::ostream& err, const std::string& command, const std::string& message) {
    err << "orv-publish" << (command.empty() ? "" : " " + command) << ": " << message << "\n"
        << "Run \"orv-publish " << (command.empty() ? "" : command + " ") << "--help\" for the usage.\n";
    return exitUsage;
}

int failure(std::ostream& err, const std::string& command, const std::string& message) {
    std::size_t start = 0;
    // The comparison is <= so that an empty message still prints one prefixed line. For "a\nb", of
    // size 3, start goes 0, 2, 4, which prints two lines and stops.
    while (start <= message.size()) {
        std::size_t end = message.find('\n', start);
        if (end == std::string::npos) end = message.size();
        err << "orv-publish " << command << ": " << message.substr(start, end - start) << "\n";
        start = end + 1;
    }
    return exitFailed;
}

// On false, value is left untouched, so a default the caller put there survives.
bool parseNumber(const std::string& text, std::uint64_t max, std::uint64_t& value) {
    std::uint64_t parsed = 0;
    if (!parseDecimal(text, parsed) || parsed > max) return false;
    value = parsed;
    return true;
}

bool parseReleaseVersion(const std::string& text, std::uint32_t& version) {
    std::uint64_t value = 0;
    if (!parseNumber(text, maxReleaseVersion, value)) return false;
    // parseNumber has already held the value to maxReleaseVersion, and that limit has to fit in 32
    // bits for this cast to keep the number.
    version = static_cast<std::uint32_t>(value);
    return true;
}

bool requireAll(const ParsedOptions& parsed, const std::vector<std::string>& names, const std::string& command,
                std::ostream& err, int& status) {
    for (const std::string& name : names) {
        // An option given with an empty value counts as missing. The first such name, in the
        // caller's order, is the one reported.
        if (!parsed.has(name) || parsed.get(name).empty()) {
            status = usageError(err, command, name + " is required");
            return false;
        }
    }
    return true;
}

bool parseExpiryDays(const ParsedOptions& parsed, const std::string& command, std::ostream& err, std::uint32_t& days,
                     int& status) {
    days = 0;
    // Without the option days stays 0 and the call succeeds. A typed 0 is refused below, so a
    // result of 0 means only that no expiry was asked for.
    if (!parsed.has("--expires-in")) return true;
    std::uint64_t value = 0;
    if (!parseNumber(parsed.get("--expires-in"), maxExpiryDays, value) || value == 0) {
        status =
            usageError(err, command, "--expires-in takes a number of days from 1 to " + std::to_string(maxExpiryDays));
        return false;
    }
    days = static_cast<std::uint32_t>(value);
    return true;
}

bool loadCommandKey(const std::string& path, const std::string& command, std::ostream& err, SigningKey& key,
                    int& status) {
    std::string error;
    if (!key.load(path, error)) {
        status = failure(err, command, error);
        return false;
    }
    // Checked after a successful load and only warned about: the key stays usable and status is
    // not changed.
    if (isReadableByOthers(path)) {
        err << "orv-publish " << command << ": warning: \"" << path << "\" can be read by other users; chmod 600 it\n";
    }
    return true;
}

void warnOtherKey(std::ostream& err, const std::string& command) {
    err << "orv-publish " << command
        << ": warning: the previous latest was not signed with this key; launchers that do not trust it refuse the "
           "new one\n";
}

void warnExpiryChange(std::ostream& err, const std::string& command, std::int64_t previous, std::int64_t next) {
    // An empty text means that the change from previous to next needs no warning.
    const std::string text = expiryChangeWarning(previous, next);
    if (!text.empty()) err << "orv-publish " << command << ": warning: " << text << "\n";
}

unsigned defaultJobs() {
    // Inside a container, its share of the CPUs, not the host's.
    return usableCpuCount();
}

LockWait commandLockWait(const ParsedOptions& parsed, const std::string& command, std::ostream& err) {
    LockWait wait;
    wait.wait = parsed.has("--wait");
    // The callback leaves this function inside the returned LockWait, so command is copied into
    // it, while err is held by reference and must outlive it.
    wait.waiting = [&err, command] {
        err << "orv-publish " << command << ": another orv-publish is working on this tree; waiting for it\n";
    };
    return wait;
}

bool readPackOptions(const ParsedOptions& parsed, PackOptions& packs, std::string& error) {
    std::uint64_t value = 0;
    // An option that is not given leaves its field as the caller set it. Errors are only described
    // in error; printing them and choosing the status is up to the caller.
    if (parsed.has("--packs")) {
        if (!parseNumber(parsed.get("--packs"), 1, value)) {
            error = "--packs must be 0 or 1";
            return false;
        }
        packs.enabled = value == 1;
    }
    if (parsed.has("--no-packs")) {
        // Relies on --packs having been read above. The has() check keeps a caller's preset
        // enabled from counting as a typed 1: "--no-packs" alone passes, as does "--packs 0
        // --no-packs", and only "--packs 1 --no-packs" is refused.
        if (parsed.has("--packs") && packs.enabled) {
            error = "--no-packs and --packs 1 contradict each other";
            return false;
        }
        packs.enabled = false;
    }
    if (parsed.has("--pack-level")) {
        if (!parseNumber(parsed.get("--pack-level"), 22, value) || value == 0) {
            error = "--pack-level must be 1 to 22";
            return false;
        }
        packs.level = static_cast<int>(value);
    }
    if (parsed.has("--pack-frame-mib")) {
        if (!parseNumber(parsed.get("--pack-frame-mib"), maxPackFrameMiB, value) || value == 0) {
            error = "--pack-frame-mib must be 1 to " + std::to_string(maxPackFrameMiB);
            return false;
        }
        // MiB to bytes: 4 becomes 4 << 20 = 4194304.
        packs.framePlainTarget = value << 20;
    }
    return true;
}

void reportPacks(std::ostream& out, const PackRun& run, std::uint64_t objectBytes) {
    if (!run.ref) return;
    const std::uint64_t stored = run.packBytes + run.indexBytes;
    // The extra one is the index file beside the packs, whose bytes are in stored too: one pack
    // reads "2 files".
    out << "packs: " << plural(run.packs + 1, "file", "files") << ", " << humanBytes(stored);
    // The ratio is left out when there are no object bytes, which would make it a division by
    // zero.
    if (objectBytes > 0) {
        out << " (" << std::fixed << std::setprecision(2) << static_cast<double>(stored) / objectBytes
            << "x of the objects)";
        // std::fixed sticks to the stream, so it is cleared again for whatever the caller prints
        // next.
        out.unsetf(std::ios::floatfield);
    }
    out << "; " << run.newPacks << " new (" << humanBytes(run.newPackBytes) << "), "
        << plural(run.frames, "frame", "frames") << ", " << std::fixed << std::setprecision(1) << run.seconds
        << " s on " << plural(run.encoders, "encoder", "encoders") << "\n";
    out.unsetf(std::ios::floatfield);
}

}  // namespace orv::publish
