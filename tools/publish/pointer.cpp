/*
 * Builds the release pointer's text, signs it and checks it by parsing it back with the public
 * key. Signing and checking share one text: the signed region followed by a "sig" line in hex.
 */
#include "publish/pointer.h"

#include <cstdio>

#include "base/digest.h"
#include "base/text.h"
#include "update/latest.h"

namespace orv::publish {

std::int64_t expiryAfterDays(std::int64_t now, std::uint32_t days) {
    return now + static_cast<std::int64_t>(days) * secondsPerDay;
}

std::string pointerSignedRegion(const PointerFields& fields) {
    std::string region = "ORVUPDATE-LATEST 1\nversion " + std::to_string(fields.version) + "\nmanifest " +
                         fields.manifestDigest + " " + std::to_string(fields.manifestSize) + "\n";
    // A zero or negative expiry writes no line at all. The signature covers these exact bytes, so
    // a change of spacing or order changes what is signed.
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
    // Parsing checks the signature; comparing the fields also catches text that parses to other
    // values than were asked for. The caller's document is set only after both pass.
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
    std::int64_t rest = unixSeconds % secondsPerDay;
    // The remainder of a negative time is negative: -1 becomes 86399, shown as 23:59 of the day
    // before the epoch.
    if (rest < 0) rest += secondsPerDay;
    char time[64];
    std::snprintf(time, sizeof time, " %02lld:%02lld UTC", static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest % 3600 / 60));
    return utcDateText(unixSeconds) + time;
}

}  // namespace orv::publish
