#include "publish/tree/pointer.h"

#include <gtest/gtest.h>

#include <string>

#include "publish/tree/history.h"
#include "update/format/latest.h"

namespace orv::publish {
namespace {

const std::string digest(64, 'a');

TEST(Pointer, ExpiryLineIsSignedAndTheLauncherParserStillAcceptsIt) {
    SigningKey key;
    std::string error;
    ASSERT_TRUE(key.generate(error)) << error;
    for (std::uint32_t days : {0u, 30u}) {
        Latest fields{7, digest, 1234, false, 0, {}};
        setExpiry(fields, 1798761600, days);
        std::string document;
        ASSERT_TRUE(signPointer(fields, key, document, error)) << error;
        Latest latest;
        ASSERT_TRUE(parseLatest(document, {key.publicKey()}, latest, error)) << error;
        // The launcher reads the same fields back, the moment of the expiry too.
        EXPECT_EQ(latest, fields);
        EXPECT_EQ(latest.hasExpiry, days != 0);
        EXPECT_EQ(expirySeconds(latest), days == 0 ? 0 : 1801353600);

        // The line sits in the signed region, before "sig ".
        const std::size_t sig = document.rfind("\nsig ");
        const std::size_t line = document.find("\nexpires ");
        if (days == 0) {
            EXPECT_EQ(line, std::string::npos) << document;
        } else {
            EXPECT_LT(line, sig);
            EXPECT_NE(document.find("\nexpires 1801353600\n"), std::string::npos) << document;
        }
        Latest back;
        LatestFault fault;
        ASSERT_TRUE(parseLatestFields(document, back, fault)) << latestFaultMessage(fault);
        EXPECT_EQ(back, fields);
        EXPECT_TRUE(pointerSignedBy(document, key));

        // Changing the expiry breaks the signature: a server cannot extend it.
        std::string moved = document;
        if (days != 0) {
            moved.replace(moved.find("1801353600"), 10, "1901353600");
            EXPECT_FALSE(parseLatest(moved, {key.publicKey()}, latest, error));
        }
    }
    SigningKey other;
    ASSERT_TRUE(other.generate(error));
    std::string document;
    ASSERT_TRUE(signPointer(Latest{1, digest, 1, false, 0, {}}, key, document, error));
    EXPECT_FALSE(pointerSignedBy(document, other));
}

TEST(Pointer, UtcDates) {
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "1970-01-01 00:00 UTC"},
        {951782400, "2000-02-29 00:00 UTC"},  // a leap day of a century divisible by 400
        {1798761599, "2026-12-31 23:59 UTC"},
        {1798761600, "2027-01-01 00:00 UTC"},
        {4107542400, "2100-03-01 00:00 UTC"},  // 2100 is no leap year
        {-60, "1969-12-31 23:59 UTC"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatUtc(c.seconds), c.text) << c.seconds;
}

TEST(ReleaseRecordText, DateAndRollbackRoundTripAndOlderRecordsStillRead) {
    ReleaseRecord record;
    record.version = 9;
    record.manifestDigest = digest;
    record.manifestSize = 77;
    record.published = 1798761600;
    record.rollbackOf = 0;  // version 0 is a release like any other
    ReleaseRecord back;
    std::string error;
    ASSERT_TRUE(parseReleaseRecord(formatReleaseRecord(record), back, error)) << error;
    EXPECT_EQ(back, record);

    const std::string older = "ORVPUBLISH-RELEASE 1\nversion 3\nmanifest " + digest + " 10\n";
    ASSERT_TRUE(parseReleaseRecord(older, back, error)) << error;
    EXPECT_EQ(back.published, 0);
    EXPECT_FALSE(back.rollbackOf);

    for (const char* line : {"published x\n", "published \n", "rollback-of 1000000001\n"}) {
        EXPECT_FALSE(parseReleaseRecord(older + line, back, error)) << line;
    }
}

}  // namespace
}  // namespace orv::publish
