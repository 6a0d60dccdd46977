// The state file reader: whatever it reads, our writer writes back so that it reads
// the same again (the update run trusts that round trip for rollback protection and
// for skipping unchanged files).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_common.h"
#include "update/format/launcher_state.h"

namespace {

using orv::fuzzing::quoted;

std::string describe(const orv::LauncherState& state) {
    std::string out = "applied " + quoted(state.appliedDigest) + " " + std::to_string(state.appliedVersion) +
                      ", maxversion " + std::to_string(state.maxVersion) + ", " +
                      std::to_string(state.files.size()) + " files";
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const orv::LauncherState state = orv::parseLauncherState(orv::fuzzing::asText(data, size));
    for (const auto& [path, stamp] : state.files) {
        ORV_FUZZ_CHECK(!path.empty(), "empty path kept");
        ORV_FUZZ_CHECK(stamp.digest.size() == 64, "stamp digest of " + std::to_string(stamp.digest.size()) + " bytes");
    }

    const std::string written = orv::formatLauncherState(state);
    const orv::LauncherState reread = orv::parseLauncherState(written);
    ORV_FUZZ_CHECK(reread == state, "written state reads back differently: " + describe(state) + " became " +
                                        describe(reread) + " through " + quoted(written));
    ORV_FUZZ_CHECK(orv::formatLauncherState(reread) == written, "writer is not stable");
    return 0;
}
