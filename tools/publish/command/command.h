// What every orv-publish command shares: the exit statuses, how usage errors and
// failures are reported, number options, the signing key and the clock.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "publish/command/cli.h"
#include "publish/command/options.h"
#include "publish/make/pack_maker.h"
#include "publish/tree/keys.h"
#include "publish/tree/tree_guard.h"

namespace orv::publish {

// Usage problems print the command's usage line after the message; status 2.
int usageError(std::ostream& err, const std::string& command, const std::string& message);
// One "orv-publish COMMAND: " line per line of the message; status 1.
int failure(std::ostream& err, const std::string& command, const std::string& message);

// A decimal number from 0 to max.
bool parseNumber(const std::string& text, std::uint64_t max, std::uint64_t& value);
// A release version from 0 to the highest a launcher accepts.
bool parseReleaseVersion(const std::string& text, std::uint32_t& version);
// Every named option present with a non-empty value; otherwise status is the usage error.
bool requireAll(const ParsedOptions& parsed, const std::vector<std::string>& names, const std::string& command,
                std::ostream& err, int& status);

// "--expires-in DAYS" when given: false (status set) for anything but 1 to maxExpiryDays.
bool parseExpiryDays(const ParsedOptions& parsed, const std::string& command, std::ostream& err, std::uint32_t& days,
                     int& status);

// Loads the key of "--key", warning when others can read its file.
bool loadCommandKey(const std::string& path, const std::string& command, std::ostream& err, SigningKey& key,
                    int& status);

// After a new pointer went out: launchers that trust only the key of the pointer it
// replaced refuse it.
void warnOtherKey(std::ostream& err, const std::string& command);

// A warning when the new pointer drops or shortens the old one's expiry.
void warnExpiryChange(std::ostream& err, const std::string& command, std::int64_t previous, std::int64_t next);

// Threads for work that scales with the cores: their number, at least 1.
unsigned defaultJobs();

// "--wait" of the command: wait for the tree lock, saying so once on err.
LockWait commandLockWait(const ParsedOptions& parsed, const std::string& command, std::ostream& err);

// The options of the verbs that write release packs, and how they read them:
// "--packs 0|1", "--no-packs", "--pack-level N", "--pack-frame-mib N", each when given.
// Each verb lists the four in its specs and splices the usage text in.
#define ORV_PUBLISH_PACK_USAGE                                                               \
    "  --packs 0|1          release packs of the distinct chunks under packs/ (default 1;\n" \
    "                       the objects stay, older launchers ignore the packs)\n"           \
    "  --no-packs           the same as --packs 0\n"                                         \
    "  --pack-level N       zstd level of the packs, 1 to 22 (default 19)\n"                 \
    "  --pack-frame-mib N   plain MiB per pack frame, 1 to 16 (default 4)\n"
bool readPackOptions(const ParsedOptions& parsed, PackOptions& packs, std::string& error);

// "packs: 2 files, 301.2 MiB (0.97x of the objects), ..." for a run that wrote or reused packs.
void reportPacks(std::ostream& out, const PackRun& run, std::uint64_t objectBytes);

}  // namespace orv::publish
