// The two small documents of a preload: the record in the private folder (which decides
// the staged chunks a commit keeps) and a tree's sizes document (which a plan reads from
// the server). Whatever either reader takes, our writer writes back so that it reads the
// same again; a name it keeps is always a digest text, never a path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest.h"
#include "fuzz_common.h"
#include "update/format/object_sizes.h"
#include "update/format/preload_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = orv::fuzzing::asText(data, size);
    orv::PreloadRecord record;
    if (orv::parsePreloadRecord(text, record)) {
        for (const std::string& chunk : record.chunks)
            ORV_FUZZ_CHECK(orv::isDigestHex(chunk), "kept a non-digest name");
        orv::PreloadRecord reread;
        ORV_FUZZ_CHECK(orv::parsePreloadRecord(orv::formatPreloadRecord(record), reread) && reread == record,
                       "written preload record reads back differently");
    }
    const std::string manifest(64, 'a');
    orv::ObjectSizes sizes;
    std::string error;
    if (orv::parseObjectSizes(text, manifest, sizes, error)) {
        std::vector<std::pair<std::string, std::uint64_t>> objects(sizes.begin(), sizes.end());
        orv::ObjectSizes reread;
        ORV_FUZZ_CHECK(orv::parseObjectSizes(orv::formatObjectSizes(manifest, objects), manifest, reread, error) &&
                           reread == sizes,
                       "written sizes read back differently");
    } else {
        ORV_FUZZ_CHECK(!error.empty(), "a refused sizes document without a message");
    }
    return 0;
}
