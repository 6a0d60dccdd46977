/*
 * Runs a table of headers through cacheHeaderProblem for both kinds and looks for the expected
 * phrase in each answer. Passing and failing values sit side by side at the pointer limit, where
 * 60 s is accepted and 61 s is not.
 */
#include "publish/tree/cache_headers.h"

#include <gtest/gtest.h>

namespace orv::publish {
namespace {

TEST(CacheHeaders, PointersShortOrUncachedObjectsLong) {
    struct Case {
        ServedKind kind;
        const char* header;
        const char* problem;  // a part of the warning; nullptr: none
    };
    // "x-no-cache" and "s-max-age" end in the name of a real directive and must not be taken for
    // it. The quoted 86400 is exactly the shortest time an object may have.
    const Case cases[] = {
        {ServedKind::Pointer, "no-cache", nullptr},
        {ServedKind::Pointer, "No-Store", nullptr},
        {ServedKind::Pointer, "public, max-age=30", nullptr},
        {ServedKind::Pointer, "max-age=60", nullptr},
        {ServedKind::Pointer, "", "no Cache-Control"},
        {ServedKind::Pointer, "max-age=61", "cached for 61 s"},
        {ServedKind::Pointer, "max-age=10, s-maxage=3600", "cached for 3600 s"},
        {ServedKind::Pointer, "public, max-age=31536000, immutable", "marked immutable"},
        {ServedKind::Pointer, "public", "gives no cache time"},
        {ServedKind::Pointer, "x-no-cache", "gives no cache time"},
        {ServedKind::Immutable, "public, max-age=31536000, immutable", nullptr},
        {ServedKind::Immutable, "max-age=\"86400\"", nullptr},
        {ServedKind::Immutable, "", "no Cache-Control"},
        {ServedKind::Immutable, "no-cache", "comes from the origin"},
        {ServedKind::Immutable, "max-age=600", "cached for only 600 s"},
        {ServedKind::Immutable, "public", "gives no cache time"},
        {ServedKind::Immutable, "s-max-age=99999999", "gives no cache time"},
    };
    for (const Case& c : cases) {
        const std::string problem = cacheHeaderProblem(c.kind, c.header);
        if (!c.problem) {
            // A passing row must give no text at all, so an unexpected warning is printed in full.
            EXPECT_EQ(problem, "") << c.header;
        } else {
            // Only a part is searched for, so the advice at the end of a message can change
            // without touching the table.
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.header << ": " << problem;
        }
    }
}

}  // namespace
}  // namespace orv::publish
