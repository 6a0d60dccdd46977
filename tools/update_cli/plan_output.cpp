/*
 * Formats an UpdatePlan as one JSON object or as readable text, and a failure as a JSON object.
 * Each function builds and returns a string and keeps no state, so the calls need no order. Both
 * plan forms take their file list from updatePaths() and their total from wireBytes(), which keeps
 * them in agreement. The JSON gives raw byte counts in a fixed set of fields, while the text adds
 * megabytes and leaves out some lines that have nothing to tell.
 */
#include "plan_output.h"

#include <cstdio>
#include <vector>

#include "base/text.h"

namespace orv::cli {

namespace {

// The comma goes before each item but the first, so an empty list gives [] with no special case.
// The quotes around an item have to come from jsonQuoted, as none are added here.
std::string jsonList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += jsonQuoted(items[i]);
    }
    return out + "]";
}

// Divides by 1048576, so 1572864 gives "1.5 MB" and 50000 gives "0.0 MB"; callers print the exact
// bytes beside it for that reason. The largest 64-bit count needs 19 characters, well within the
// buffer.
std::string megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
    return text;
}

}  // namespace

// Every field is written even when zero or empty, so a reader can count on each key. The commas
// sit at the start of the literals, and a new field must follow that pattern. upToDate and
// firstInstall are taken from the caller, not worked out from the plan.
std::string planJson(const UpdatePlan& plan, bool upToDate, bool firstInstall, const std::string& channel) {
    auto number = [](std::uint64_t value) { return std::to_string(value); };
    // std::to_string would turn a bool into 1 or 0, which JSON reads as a number.
    auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    return "{\"schema\":" + std::to_string(planSchemaVersion) +
           ",\"ok\":true,\"fromVersion\":" + std::to_string(plan.fromVersion) +
           ",\"toVersion\":" + std::to_string(plan.toVersion) + ",\"upToDate\":" + flag(upToDate) +
           ",\"firstInstall\":" + flag(firstInstall) + ",\"rebuild\":" + jsonList(plan.updatePaths()) +
           ",\"delete\":" + jsonList(plan.toDelete) + ",\"downloadObjects\":" + number(plan.downloadObjects) +
           ",\"downloadBytes\":" + number(plan.downloadBytes) +
           ",\"downloadPlainBytes\":" + number(plan.downloadPlainBytes) + ",\"estimated\":" + flag(plan.costEstimated) +
           ",\"pointerBytes\":" + number(plan.pointerBytes) + ",\"manifestBytes\":" + number(plan.manifestBytes) +
           ",\"deltaIndexBytes\":" + number(plan.deltaIndexBytes) + ",\"wireBytes\":" + number(plan.wireBytes()) +
           ",\"reusedBytes\":" + number(plan.reusedBytes) + ",\"deltaObjects\":" + number(plan.deltaObjects) +
           ",\"deltaBytes\":" + number(plan.deltaBytes) + ",\"deltaTargetBytes\":" + number(plan.deltaTargetBytes) +
           ",\"packIndexBytes\":" + number(plan.packIndexBytes) + ",\"packRuns\":" + number(plan.packRequests()) +
           ",\"packBytes\":" + number(plan.packBytes) + ",\"packTargetBytes\":" + number(plan.packTargetBytes) +
           ",\"channel\":" + jsonQuoted(channel) + "}\n";
}

std::string planText(const UpdatePlan& plan, bool upToDate, bool firstInstall, const std::string& channel) {
    // Kept in a local because both the count and the listing below need it.
    const std::vector<std::string> rebuild = plan.updatePaths();
    // The optional parts bring their own leading comma, giving for example "plan: version 4 -> 7,
    // channel beta".
    std::string out = "plan: version " + std::to_string(plan.fromVersion) + " -> " + std::to_string(plan.toVersion) +
                      (upToDate ? ", up to date" : "") +
                      (firstInstall ? ", first install (the folder does not exist)" : "") +
                      (channel.empty() ? "" : ", channel " + channel) + "\n";
    out += "rebuild: " + std::to_string(rebuild.size()) + " file(s)\n";
    for (const auto& path : rebuild) out += "  " + path + "\n";
    out += "delete: " + std::to_string(plan.toDelete.size()) + " file(s)\n";
    for (const auto& path : plan.toDelete) out += "  " + path + "\n";
    // When the cost is estimated, the first figure is already a size before compression, so
    // downloadPlainBytes is printed only in the other case.
    out += "download: " + std::to_string(plan.downloadObjects) + " object(s), " + std::to_string(plan.downloadBytes) +
           " bytes (" + megabytes(plan.downloadBytes) + ")" +
           (plan.costEstimated ? ", estimated: the server lists no object sizes, so these are sizes before compression"
                               : " as served (its chunk objects " + std::to_string(plan.downloadPlainBytes) +
                                     " bytes before compression)") +
           "\n";
    // Delta objects are compressed already: their size is what comes.
    if (!plan.deltas.empty()) {
        // Indented as a share of the download line above: these bytes are not to be added to it.
        out += "  of them " + std::to_string(plan.deltaObjects) + " delta(s), " + std::to_string(plan.deltaBytes) +
               " bytes (" + megabytes(plan.deltaBytes) + "), rebuilding " + std::to_string(plan.deltaTargetBytes) +
               " bytes (" + megabytes(plan.deltaTargetBytes) + ") of chunks\n";
    }
    // Each pack run is one range request; its bytes are the frames as served.
    if (!plan.packRuns.empty()) {
        out += "  of them " + std::to_string(plan.packRequests()) + " pack range request(s), " +
               std::to_string(plan.packBytes) + " bytes (" + megabytes(plan.packBytes) + "), bringing " +
               std::to_string(plan.packTargetBytes) + " bytes (" + megabytes(plan.packTargetBytes) + ") of chunks\n";
    }
    out += "pointer, manifest and delta index: " +
           std::to_string(plan.pointerBytes + plan.manifestBytes + plan.deltaIndexBytes) + " bytes\n";
    if (plan.packIndexBytes) out += "pack index: " + std::to_string(plan.packIndexBytes) + " bytes\n";
    // Taken from wireBytes() instead of being summed from the lines above, so it equals the JSON's
    // wireBytes.
    out += "on the wire in all: " + std::to_string(plan.wireBytes()) + " bytes (" + megabytes(plan.wireBytes()) + ")" +
           (plan.costEstimated ? ", estimated" : "") + "\n";
    out += "reused from local files: " + std::to_string(plan.reusedBytes) + " bytes (" + megabytes(plan.reusedBytes) +
           ")\n";
    return out;
}

// usage and detail are left out when unset, so a reader must take a missing usage as false. A
// usage error without detail reads {"schema":2,"ok":false,"usage":true,"error":...}.
std::string errorJson(const std::string& message, const std::string& detail, bool usage) {
    return "{\"schema\":" + std::to_string(planSchemaVersion) + ",\"ok\":false" + (usage ? ",\"usage\":true" : "") +
           ",\"error\":" + jsonQuoted(message) + (detail.empty() ? "" : ",\"detail\":" + jsonQuoted(detail)) + "}\n";
}

}  // namespace orv::cli
