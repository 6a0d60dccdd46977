// What a mirror serves right now, in a few small requests: each channel's pointers, the
// newest manifest they name, a one-byte range of a sample of its objects, and the
// Cache-Control sent with a pointer and an object. Not a verify: nothing is downloaded
// whole but the pointers and one manifest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/base_url.h"
#include "update/format/latest.h"

namespace orv::publish {

// How many objects of the newest manifest are asked for.
inline constexpr std::size_t statusObjectSample = 4;

struct ServedPointer {
    std::string path;         // "latest", "channels/beta/next"
    std::int32_t status = 0;  // the HTTP status; 0: no answer
    bool present = false;     // answered 200 and was read (fields, or signature too)
    bool verified = false;    // its signature checked against the keys given
    Latest fields;
    std::string cacheControl;
    bool expired = false;
    std::string problem;  // why a pointer that is there was not taken
};

struct ServedChannel {
    std::string channel;  // empty: the default one
    ServedPointer latest;
    ServedPointer next;
};

struct MirrorStatus {
    std::string url;
    bool reachable = false;
    std::string unreachable;  // why not: the client's own words
    std::vector<ServedChannel> channels;
    std::uint32_t manifestVersion = 0;  // the newest a pointer names; 0: none
    std::string manifestDigest;
    bool manifestOk = false;  // answered 200 with the bytes its pointer names
    std::string objectCacheControl;
    bool objectAnswered = false;  // an object answered (its Cache-Control is known)
    std::uint64_t sampled = 0;
    std::uint64_t sampledOk = 0;
    // Broken: a player of this mirror fails. Warnings: it works, but not as it should.
    std::vector<std::string> problems;
    std::vector<std::string> warnings;
};

// Fills the status of one mirror. keys empty: the pointers are read by their fields only
// (no signature check). now (unix seconds) tells an expired pointer.
void readMirrorStatus(const std::string& url, const BaseUrl& base, const std::vector<std::string>& channels,
                      const std::vector<Ed25519PublicKey>& keys, std::int64_t now, MirrorStatus& status);

}  // namespace orv::publish
