/*
 * Checks the pointer's reader, writer, expiry test and small text helpers, mostly against tables
 * of cases. The trusted key pairs are made at run time, and the field tests sign their documents
 * with them, so those documents get past the signature check and reach the field parser. parse
 * runs the launcher's reader and keeps its result; expectFieldsReaderAgrees then runs the reader
 * that skips the signature on the same text and compares the two. Expected error texts are spelled
 * out here, so changing a message in latestFaultMessage means changing these tables too.
 */
#include "update/format/latest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/digest.h"
#include "testing/keys.h"

namespace orv {
namespace {

using testing::generateTestKeyPair;
using testing::signEd25519;
using testing::signedDocument;
using testing::TestKeyPair;

// The static local makes the pair once, on first use; a second call must give the same pair, or a
// document signed with one call's key would not verify against the next's.
const TestKeyPair& firstKey() {
    static const TestKeyPair keys = generateTestKeyPair();
    return keys;
}
const TestKeyPair& secondKey() {
    static const TestKeyPair keys = generateTestKeyPair();
    return keys;
}

// Hashes of arbitrary text: the tests need two different values that pass isDigestHex, not the
// digest of a real manifest.
const std::string digestA = sha256Hex("manifest a");
const std::string digestB = sha256Hex("manifest b");
const std::string invalidSignature = "assinatura invalida: a atualizacao nao veio do servidor do ORV Kelvane";

// Adds the magic line; `fieldLines` must bring its own LF on each line, since some tests append
// "sig " straight after the region.
std::string region(const std::string& fieldLines) { return "ORVUPDATE-LATEST 1\n" + fieldLines; }

// The signature as the document spells it, for tests that assemble the signature line by hand
// instead of through signedDocument.
std::string signatureHex(const TestKeyPair& keys, std::string_view message) {
    const std::string raw = signEd25519(keys, message);
    return hexEncode(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

struct Outcome {
    bool ok;
    std::string error;
    Latest latest;
};

Outcome parse(std::string_view document, const std::vector<Ed25519PublicKey>& keys) {
    // The error starts as "untouched" so that a test can tell an accepted document, where
    // parseLatest writes no error, from one that got a message.
    Outcome out{false, "untouched", {}};
    out.ok = parseLatest(document, keys, out.latest, out.error);
    return out;
}

// First key first, so a document signed with the second one verifies only if the reader goes on
// past a key that fails.
std::vector<Ed25519PublicKey> bothKeys() { return {firstKey().publicKey, secondKey().publicKey}; }

// The publisher reads a document's fields without a key: for a document a trusted key
// signed, it must come to exactly what the launcher came to.
void expectFieldsReaderAgrees(std::string_view document, const Outcome& launcher) {
    Latest fields;
    LatestFault fault = LatestFault::Unsigned;
    const bool ok = parseLatestFields(document, fields, fault);
    ASSERT_EQ(ok, launcher.ok);
    if (ok) {
        EXPECT_EQ(fields, launcher.latest);
    } else {
        EXPECT_EQ(latestFaultMessage(fault), launcher.error);
    }
}

TEST(VerifyEd25519, AcceptsOnlyTheSigningKeyAndTheSignedBytes) {
    const std::string message = "ORVUPDATE-LATEST 1\n";
    const std::string signature = signEd25519(firstKey(), message);
    const auto* raw = reinterpret_cast<const unsigned char*>(signature.data());
    EXPECT_TRUE(verifyEd25519(firstKey().publicKey, message.data(), message.size(), raw));
    // Same message and signature under another key, then the right key with the last byte left out
    // of the message: each must fail by itself.
    EXPECT_FALSE(verifyEd25519(secondKey().publicKey, message.data(), message.size(), raw));
    EXPECT_FALSE(verifyEd25519(firstKey().publicKey, message.data(), message.size() - 1, raw));

    std::string damaged = signature;
    // Flips a single bit; the length stays 64, so the refusal comes from the verification.
    damaged[10] = static_cast<char>(damaged[10] ^ 0x01);
    EXPECT_FALSE(verifyEd25519(firstKey().publicKey, message.data(), message.size(),
                               reinterpret_cast<const unsigned char*>(damaged.data())));
    // A key that is not a curve point must give false, not a crash.
    Ed25519PublicKey bogus;
    bogus.bytes.fill(0xff);
    EXPECT_FALSE(verifyEd25519(bogus, message.data(), message.size(), raw));
}

TEST(DecodePublicKeyText, TakesOnly64LowerCaseHexCharacters) {
    Ed25519PublicKey key;
    ASSERT_TRUE(decodePublicKeyText(firstKey().publicHex(), key));
    EXPECT_EQ(key.bytes, firstKey().publicKey.bytes);

    const std::string hex = firstKey().publicHex();
    // Wrong lengths 0, 63 and 65, then 64 characters with a non-hex digit or an upper-case letter.
    // append(hex, 1) copies from index 1 on, so the "A" replaces the first character and the
    // length stays 64.
    for (const std::string& text : {std::string(), hex.substr(1), hex + "0", hex.substr(0, 63) + "g",
                                    hex.substr(0, 63) + "A", std::string("A").append(hex, 1)}) {
        Ed25519PublicKey untouched;
        EXPECT_FALSE(decodePublicKeyText(text, untouched)) << text;
    }
}

// Correctly signed regions: the fields decide the outcome.
TEST(ParseLatest, FieldLinesOfASignedDocument) {
    struct Case {
        const char* name;
        std::string region;
        std::string error;  // empty: accepted
        Latest expected;
    };
    auto accept = [](const char* name, std::string text, std::uint32_t version, std::string digest,
                     std::uint64_t size) {
        return Case{name, std::move(text), "", Latest{version, std::move(digest), size, false, 0, {}}};
    };
    auto reject = [](const char* name, std::string text, std::string error) {
        return Case{name, std::move(text), std::move(error), Latest{}};
    };
    const std::string manifestA = "manifest " + digestA + " 1234\n";
    // Rows worth tracing: 1000000001 and 67108865 are each one above their limit. The 20-digit
    // version has the value 1, so its length is what refuses it. "Version 1" matches no keyword,
    // is skipped as unknown and leaves the version missing, hence "latest incompleto". With CR LF
    // the first line is read up to the LF and keeps its CR, so it differs from the magic line. The
    // early "sig " line stays inside the region because the split takes the last one.
    const std::vector<Case> cases = {
        accept("plain", region("version 7\n" + manifestA), 7, digestA, 1234),
        accept("fields in any order, blank and unknown lines",
               region("\n# comment\n" + manifestA + "\nversion 3\nfoo\n"), 3, digestA, 1234),
        accept("version 0", region("version 0\n" + manifestA), 0, digestA, 1234),
        accept("leading zeros", region("version 0012\n" + manifestA), 12, digestA, 1234),
        accept("highest version", region("version 1000000000\n" + manifestA), 1000000000, digestA, 1234),
        reject("version one too high", region("version 1000000001\n" + manifestA), "versao invalida"),
        reject("version without number", region("version \n" + manifestA), "versao invalida"),
        reject("negative version", region("version -1\n" + manifestA), "versao invalida"),
        reject("version with trailing space", region("version 5 \n" + manifestA), "versao invalida"),
        reject("version of 20 digits", region("version 00000000000000000001\n" + manifestA), "versao invalida"),
        accept("later version wins", region("version 1\n" + manifestA + "version 2\n"), 2, digestA, 1234),
        accept("largest manifest", region("version 1\nmanifest " + digestA + " 67108864\n"), 1, digestA, 67108864),
        reject("manifest one byte too large", region("version 1\nmanifest " + digestA + " 67108865\n"),
               "linha manifest invalida"),
        accept("empty manifest", region("version 1\nmanifest " + digestA + " 0\n"), 1, digestA, 0),
        reject("two spaces before size", region("version 1\nmanifest " + digestA + "  12\n"),
               "linha manifest invalida"),
        reject("no size", region("version 1\nmanifest " + digestA + "\n"), "linha manifest invalida"),
        reject("third field", region("version 1\nmanifest " + digestA + " 12 x\n"), "linha manifest invalida"),
        reject("upper-case digest", region("version 1\nmanifest " + std::string(64, 'A') + " 12\n"),
               "linha manifest invalida"),
        reject("short digest", region("version 1\nmanifest " + digestA.substr(1) + " 12\n"), "linha manifest invalida"),
        accept("repeated manifest line, second wins",
               region("version 1\n" + manifestA + "manifest " + digestB + " 99\n"), 1, digestB, 99),
        accept("keywords without their space are ignored lines",
               region("version\nmanifest\n" + manifestA + "version 4\n"), 4, digestA, 1234),
        reject("keywords are case-sensitive", region("Version 1\n" + manifestA), "latest incompleto"),
        reject("version only", region("version 1\n"), "latest incompleto"),
        reject("manifest only", region(manifestA), "latest incompleto"),
        reject("magic only", region(""), "latest incompleto"),
        accept("an earlier sig line is signed and ignored",
               region("sig " + std::string(128, 'a') + "\nversion 9\n" + manifestA), 9, digestA, 1234),
        reject("other format number", "ORVUPDATE-LATEST 2\nversion 1\n" + manifestA, "latest de formato desconhecido"),
        reject("magic with CR", "ORVUPDATE-LATEST 1\r\nversion 1\n" + manifestA, "latest de formato desconhecido"),
        reject("CR LF document", "ORVUPDATE-LATEST 1\r\nversion 1\r\nmanifest " + digestA + " 1234\r\n",
               "latest de formato desconhecido"),
        reject("empty first line", "\nORVUPDATE-LATEST 1\nversion 1\n" + manifestA, "latest de formato desconhecido"),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string document = signedDocument(firstKey(), c.region);
        const Outcome out = parse(document, bothKeys());
        // Holds here because the signature is good; with a bad one the fields reader could accept
        // what the launcher refuses.
        expectFieldsReaderAgrees(document, out);
        if (c.error.empty()) {
            ASSERT_TRUE(out.ok) << out.error;
            // Acceptance must leave the caller's error text alone.
            EXPECT_EQ(out.error, "untouched");
            EXPECT_EQ(out.latest.version, c.expected.version);
            EXPECT_EQ(out.latest.manifestDigest, c.expected.manifestDigest);
            EXPECT_EQ(out.latest.manifestSize, c.expected.manifestSize);
        } else {
            EXPECT_FALSE(out.ok);
            EXPECT_EQ(out.error, c.error);
        }
    }
}

// The signature line and the trusted keys decide before any field is read.
TEST(ParseLatest, SignatureLineAndKeys) {
    const std::string good = region("version 5\nmanifest " + digestA + " 10\n");
    const std::string sig = signatureHex(firstKey(), good);
    std::string upperSig = sig;
    for (char& c : upperSig) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    // A signature without letters would make both texts equal, and the upper-case row would then
    // be a valid document.
    ASSERT_NE(upperSig, sig);

    struct Case {
        const char* name;
        std::string document;
        std::vector<Ed25519PublicKey> keys;
        std::string error;  // empty: accepted
    };
    // Trailing CR and LF in any mix are stripped from the signature; anything else counts. The
    // further line after "sig" makes the text 128 + 1 + 9 = 138 characters, so it is malformed
    // instead of ignored. "sig \r\n" strips to nothing. A "sig " line at the very start has no LF
    // before it and is not found at all. In the garbage row the 128 zeros are well-formed hex, so
    // the signature is refused before the bad first line is looked at.
    const std::vector<Case> cases = {
        {"LF after sig", good + "sig " + sig + "\n", bothKeys(), ""},
        {"CR LF after sig", good + "sig " + sig + "\r\n", bothKeys(), ""},
        {"LF LF after sig", good + "sig " + sig + "\n\n", bothKeys(), ""},
        {"nothing after sig", good + "sig " + sig, bothKeys(), ""},
        {"mixed CR and LF after sig", good + "sig " + sig + "\r\n\r\r\n", bothKeys(), ""},
        {"only the second key signs", signedDocument(secondKey(), good), bothKeys(), ""},
        {"first key alone trusted", signedDocument(secondKey(), good), {firstKey().publicKey}, invalidSignature},
        {"empty key list", good + "sig " + sig + "\n", {}, invalidSignature},
        {"no sig line", good, bothKeys(), "latest sem assinatura"},
        {"sig as the first line", "sig " + sig + "\n", bothKeys(), "latest sem assinatura"},
        {"sig without its space", good + "sig\n", bothKeys(), "latest sem assinatura"},
        {"a further line after sig", good + "sig " + sig + "\nversion 6\n", bothKeys(), "assinatura malformada"},
        {"space after sig", good + "sig " + sig + " \n", bothKeys(), "assinatura malformada"},
        {"upper-case signature", good + "sig " + upperSig + "\n", bothKeys(), "assinatura malformada"},
        {"empty signature", good + "sig \r\n", bothKeys(), "assinatura malformada"},
        {"127 characters", good + "sig " + sig.substr(1) + "\n", bothKeys(), "assinatura malformada"},
        {"129 characters", good + "sig " + sig + "0\n", bothKeys(), "assinatura malformada"},
        {"unsigned and malformed reports the signature", "garbage\nsig " + std::string(128, '0') + "\n", bothKeys(),
         invalidSignature},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = parse(c.document, c.keys);
        if (c.error.empty()) {
            ASSERT_TRUE(out.ok) << out.error;
            EXPECT_EQ(out.latest.version, 5u);
            EXPECT_EQ(out.latest.manifestDigest, digestA);
            EXPECT_EQ(out.latest.manifestSize, 10u);
        } else {
            EXPECT_FALSE(out.ok);
            EXPECT_EQ(out.error, c.error);
        }
    }
}

TEST(ParseLatest, AnyChangeToTheSignedRegionBreaksTheSignature) {
    const std::string good = region("version 5\nmanifest " + digestA + " 10\n");
    const std::string tail = "sig " + signatureHex(firstKey(), good) + "\n";
    // The unchanged document must pass first, otherwise the refusals below would show nothing.
    ASSERT_TRUE(parse(good + tail, bothKeys()).ok);

    for (std::size_t i = 0; i < good.size(); ++i) {
        std::string changed = good;
        // XOR with 0x20 changes each byte whatever its value: letters switch case, a space becomes
        // NUL and an LF becomes '*'.
        changed[i] = static_cast<char>(changed[i] ^ 0x20);
        const Outcome out = parse(changed + tail, bothKeys());
        EXPECT_FALSE(out.ok) << "byte " << i;
        // Changing the LF before "sig " removes the signature line itself.
        EXPECT_EQ(out.error, i + 1 == good.size() ? "latest sem assinatura" : invalidSignature) << "byte " << i;
    }
    for (std::size_t i = 0; i < good.size(); ++i) {
        if (good[i] != '\n') continue;
        // Inserting a CR leaves each LF in place, even the one before "sig ", so the signature
        // line is still found and the refusal comes from the changed bytes.
        const std::string withCr = good.substr(0, i) + '\r' + good.substr(i);
        EXPECT_EQ(parse(withCr + tail, bothKeys()).error, invalidSignature) << "CR before LF at " << i;
    }
}

// The optional signed expiry: read when present, ends parsing when malformed, and a
// document without it is accepted as it always was.
TEST(ParseLatest, ExpiresLine) {
    const std::string fields = "version 5\nmanifest " + digestA + " 10\n";
    struct Case {
        const char* name;
        std::string lines;
        std::string error;  // empty: accepted
        bool hasExpiry;
        std::uint64_t expires;
    };
    // An expiry of 7 is long past and still accepted, because parsing does not look at the clock.
    // For 0, hasExpiry is true, which tells it from a document without the line.
    // 10000000000000000000 would fit in 64 bits; it is refused for having 20 digits, one more than
    // the 19 the number lines take. A keyword without its space, or in another case, is an unknown
    // line, so the document counts as having no expiry.
    const std::vector<Case> cases = {
        {"no expiry", fields, "", false, 0},
        {"expiry after the fields", fields + "expires 1798761600\n", "", true, 1798761600},
        {"expiry first", "expires 7\n" + fields, "", true, 7},
        {"zero", fields + "expires 0\n", "", true, 0},
        {"later line wins", fields + "expires 9\nexpires 1798761600\n", "", true, 1798761600},
        {"keyword without its space is ignored", fields + "expires\n", "", false, 0},
        {"keyword is case-sensitive", fields + "Expires 5\n", "", false, 0},
        {"no number", fields + "expires \n", "linha expires invalida", false, 0},
        {"negative", fields + "expires -5\n", "linha expires invalida", false, 0},
        {"trailing space", fields + "expires 5 \n", "linha expires invalida", false, 0},
        {"date text", fields + "expires 2027-01-01\n", "linha expires invalida", false, 0},
        {"20 digits", fields + "expires 10000000000000000000\n", "linha expires invalida", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string document = signedDocument(firstKey(), region(c.lines));
        const Outcome out = parse(document, bothKeys());
        expectFieldsReaderAgrees(document, out);
        if (!c.error.empty()) {
            EXPECT_FALSE(out.ok);
            EXPECT_EQ(out.error, c.error);
            continue;
        }
        ASSERT_TRUE(out.ok) << out.error;
        EXPECT_EQ(out.latest.version, 5u);
        EXPECT_EQ(out.latest.hasExpiry, c.hasExpiry);
        EXPECT_EQ(out.latest.expires, c.expires);
    }
}

// The channel line: a name a URL path can carry, nothing else; the default channel has
// none (a name "default" would be taken for it where names are written).
TEST(ParseLatest, ChannelLine) {
    const std::string fields = "version 5\nmanifest " + digestA + " 10\n";
    const std::string longest(maxChannelNameLength, 'a');
    struct Case {
        const char* name;
        std::string lines;
        std::string error;  // empty: accepted
        std::string channel;
    };
    // The refused names are ones that would change a path (a slash, dots), that break the
    // character set, or that miss the length limits; "default" is well-formed and refused for its
    // meaning. With two channel lines the second replaces the first, and an empty expected channel
    // stands for the default one.
    const std::vector<Case> cases = {
        {"no line: the default channel", fields, "", ""},
        {"a channel", fields + "channel beta\n", "", "beta"},
        {"first", "channel beta-2\n" + fields, "", "beta-2"},
        {"32 characters", fields + "channel " + longest + "\n", "", longest},
        {"later line wins", fields + "channel alpha\nchannel beta\n", "", "beta"},
        {"keyword without its space is ignored", fields + "channel\n", "", ""},
        {"empty name", fields + "channel \n", "linha channel invalida", ""},
        {"33 characters", fields + "channel " + longest + "a\n", "linha channel invalida", ""},
        {"upper case", fields + "channel Beta\n", "linha channel invalida", ""},
        {"a path", fields + "channel ../latest\n", "linha channel invalida", ""},
        {"a slash", fields + "channel a/b\n", "linha channel invalida", ""},
        {"trailing space", fields + "channel beta \n", "linha channel invalida", ""},
        {"the default's word", fields + "channel default\n", "linha channel invalida", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string document = signedDocument(firstKey(), region(c.lines));
        const Outcome out = parse(document, bothKeys());
        expectFieldsReaderAgrees(document, out);
        if (!c.error.empty()) {
            EXPECT_FALSE(out.ok);
            EXPECT_EQ(out.error, c.error);
            continue;
        }
        ASSERT_TRUE(out.ok) << out.error;
        EXPECT_EQ(out.latest.channel, c.channel);
    }
    // The default channel's pointer is written exactly as before channels existed.
    EXPECT_EQ(formatLatestRegion(Latest{7, digestA, 10, false, 0, {}}),
              "ORVUPDATE-LATEST 1\nversion 7\nmanifest " + digestA + " 10\n");
    EXPECT_EQ(formatLatestRegion(Latest{7, digestA, 10, false, 0, "beta"}),
              "ORVUPDATE-LATEST 1\nversion 7\nmanifest " + digestA + " 10\nchannel beta\n");
    // An empty channel gives the bare document name, with no "channels/" directory.
    EXPECT_EQ(channelPointerPath("", "latest"), "latest");
    EXPECT_EQ(channelPointerPath("beta", "next"), "channels/beta/next");
}

TEST(CheckLatestExpiry, RefusesFromTheExpiryOnWithItsDate) {
    struct Case {
        bool hasExpiry;
        std::uint64_t expires;
        std::int64_t now;
        std::string error;  // empty: fresh
    };
    // The limit is inclusive: 1798761599 is still fresh for an expiry of 1798761600, and that
    // second itself is not. The next row expires one second earlier and reports 2026-12-31, so the
    // date is the expiry's and not the clock's. 951782400 and 951868799 are the first and last
    // second of one leap day. In the last row both values are compared unsigned; turning
    // UINT64_MAX into a signed number would give -1 and refuse a fresh pointer.
    const std::vector<Case> cases = {
        {false, 0, 4000000000, ""},
        {true, 1798761600, 1798761599, ""},
        {true, 1798761600, 1798761600, "latest expirado em 2027-01-01"},
        {true, 1798761599, 1798761600, "latest expirado em 2026-12-31"},
        {true, 951782400, 2000000000, "latest expirado em 2000-02-29"},
        {true, 951868799, 2000000000, "latest expirado em 2000-02-29"},
        {true, 0, 0, "latest expirado em 1970-01-01"},
        {true, 253402300799, 253402300799, "latest expirado em 9999-12-31"},
        {true, 10, -1, ""},  // a clock before 1970 has not reached any expiry
        {true, UINT64_MAX, INT64_MAX, ""},
    };
    for (const Case& c : cases) {
        Latest latest;
        latest.hasExpiry = c.hasExpiry;
        latest.expires = c.expires;
        // checkLatestExpiry must write the error only when it refuses.
        std::string error = "untouched";
        EXPECT_EQ(checkLatestExpiry(latest, c.now, error), c.error.empty()) << c.expires << " at " << c.now;
        EXPECT_EQ(error, c.error.empty() ? "untouched" : c.error) << c.expires << " at " << c.now;
    }
}

// The writer is the format, byte for byte, and reads back to its fields at the edges of
// every range.
TEST(FormatLatest, WritesTheFormatAndReadsBack) {
    Latest plain{7, digestA, 1234, false, 0, {}};
    EXPECT_EQ(formatLatestRegion(plain), "ORVUPDATE-LATEST 1\nversion 7\nmanifest " + digestA + " 1234\n");
    Latest expiring = plain;
    expiring.hasExpiry = true;
    expiring.expires = 1798761600;
    EXPECT_EQ(formatLatestRegion(expiring),
              "ORVUPDATE-LATEST 1\nversion 7\nmanifest " + digestA + " 1234\nexpires 1798761600\n");

    const std::string region = formatLatestRegion(plain);
    const std::string signature = signEd25519(firstKey(), region);
    // Signs the region a second time for the expected text; this works because Ed25519 gives the
    // same signature for the same key and message.
    EXPECT_EQ(formatLatestDocument(region, signature), region + "sig " + signatureHex(firstKey(), region) + "\n");

    // Lowest and highest version and manifest size, expiry 0 with hasExpiry set, the longest
    // accepted number (19 digits), and a 32-character name made of hyphens alone, which the name
    // rule allows.
    const std::vector<Latest> edges = {
        Latest{0, digestB, 0, false, 0, {}},
        Latest{maxReleaseVersion, digestB, maxManifestSize, false, 0, {}},
        Latest{1, digestB, 1, true, 0, {}},
        Latest{1, digestB, 1, true, 9999999999999999999u, {}},  // the most digits a number line has
        Latest{1, digestB, 1, false, 0, "beta"},
        Latest{1, digestB, 1, true, 5, std::string(maxChannelNameLength, '-')},
    };
    for (const Latest& fields : edges) {
        // Signed with the second key, so the round trip also passes a trusted key that does not
        // match first.
        const Outcome out = parse(signedDocument(secondKey(), formatLatestRegion(fields)), bothKeys());
        ASSERT_TRUE(out.ok) << out.error;
        // Latest compares member by member, so a field the writer drops or the reader misplaces
        // shows up here.
        EXPECT_EQ(out.latest, fields) << formatLatestRegion(fields);
    }
}

TEST(ParseLatest, HelperDocumentIsAccepted) {
    // Ties the testing helper to the real reader: 42, digestB and 777 must come back as version,
    // digest and size.
    const Outcome out = parse(testing::makeLatestDocument(secondKey(), 42, digestB, 777), bothKeys());
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.latest.version, 42u);
    EXPECT_EQ(out.latest.manifestDigest, digestB);
    EXPECT_EQ(out.latest.manifestSize, 777u);
}

}  // namespace
}  // namespace orv
