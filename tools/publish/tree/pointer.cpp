#include "publish/tree/pointer.h"

#include <cstdint>
#include <cstdio>

#include "base/text.h"

namespace orv::publish {

std::int64_t expiryAfterDays(std::int64_t now, std::uint32_t days) {
    return now + static_cast<std::int64_t>(days) * secondsPerDay;
}

void setExpiry(Latest& pointer, std::int64_t now, std::uint32_t days) {
    pointer.hasExpiry = days > 0;
    pointer.expires = days > 0 ? static_cast<std::uint64_t>(expiryAfterDays(now, days)) : 0;
}

std::int64_t expirySeconds(const Latest& pointer) {
    // Ours are at most ten years ahead; a hand-made one past the range of our dates is
    // shown as far as they go.
    if (!pointer.hasExpiry) return 0;
    return pointer.expires > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                                   : static_cast<std::int64_t>(pointer.expires);
}

bool signPointer(const Latest& fields, const SigningKey& key, std::string& document, std::string& error) {
    const std::string region = formatLatestRegion(fields);
    const std::string signature = key.sign(region);
    if (signature.size() != 64) {
        error = "cannot sign the release pointer";
        return false;
    }
    const std::string text = formatLatestDocument(region, signature);
    Latest check;
    std::string why;
    if (!parseLatest(text, {key.publicKey()}, check, why) || !(check == fields) || text.size() > maxLatestSize) {
        error = "the signed release pointer does not verify: " + (why.empty() ? "it reads back differently" : why);
        return false;
    }
    document = text;
    return true;
}

bool pointerSignedBy(std::string_view text, const SigningKey& key) {
    Latest ignored;
    std::string why;
    return key.valid() && parseLatest(text, {key.publicKey()}, ignored, why);
}

std::string formatUtc(std::int64_t unixSeconds) {
    std::int64_t rest = unixSeconds % secondsPerDay;
    if (rest < 0) rest += secondsPerDay;
    char time[64];
    std::snprintf(time, sizeof time, " %02lld:%02lld UTC", static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest % 3600 / 60));
    return utcDateText(unixSeconds) + time;
}

}  // namespace orv::publish
