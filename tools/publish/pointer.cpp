#include "publish/pointer.h"

#include <cstdio>

#include "base/digest.h"
#include "update/latest.h"

namespace orv::publish {

std::int64_t expiryAfterDays(std::int64_t now, std::uint32_t days) {
    return now + static_cast<std::int64_t>(days) * secondsPerDay;
}

std::string pointerSignedRegion(const PointerFields& fields) {
    std::string region = "ORVUPDATE-LATEST 1\nversion " + std::to_string(fields.version) + "\nmanifest " +
                         fields.manifestDigest + " " + std::to_string(fields.manifestSize) + "\n";
    if (fields.expires > 0) region += "expires " + std::to_string(fields.expires) + "\n";
    return region;
}

bool signPointer(const PointerFields& fields, const SigningKey& key, std::string& document, std::string& error) {
    const std::string region = pointerSignedRegion(fields);
    const std::string signature = key.sign(region);
    if (signature.size() != 64) {
        error = "cannot sign the release pointer";
        return false;
    }
    const std::string text =
        region + "sig " + hexEncode(reinterpret_cast<const unsigned char*>(signature.data()), signature.size()) + "\n";
    Latest check;
    std::string why;
    if (!parseLatest(text, {key.publicKey()}, check, why) || check.version != fields.version ||
        check.manifestDigest != fields.manifestDigest || check.manifestSize != fields.manifestSize) {
        error = "the signed release pointer does not verify: " + why;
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
    // Days to a civil date (proleptic Gregorian), without the C library's time zone state.
    std::int64_t days = unixSeconds / secondsPerDay;
    std::int64_t rest = unixSeconds % secondsPerDay;
    if (rest < 0) {
        rest += secondsPerDay;
        --days;
    }
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shifted = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    const std::int64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld UTC", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest % 3600 / 60));
    return text;
}

}  // namespace orv::publish
