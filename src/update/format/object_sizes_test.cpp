/*
 * Checks the sizes document in both directions: what formatObjectSizes writes must match a literal
 * text and read back as the same map, and malformed documents must be refused with an exact
 * message. The digests are repeated characters, which is enough because only their form is
 * checked.
 */
#include "update/format/object_sizes.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

const std::string manifestDigest(64, 'a');
const std::string one(64, '1');
const std::string two(64, '2');

TEST(ObjectSizes, WhatThePublisherWritesThePlanReads) {
    const std::string text = formatObjectSizes(manifestDigest, {{one, 1234}, {two, 5}});
    EXPECT_EQ(text, "ORVSIZES 1\nmanifest " + manifestDigest + "\n" + one + " 1234\n" + two + " 5\n");
    ObjectSizes sizes;
    std::string error;
    ASSERT_TRUE(parseObjectSizes(text, manifestDigest, sizes, error)) << error;
    EXPECT_EQ(sizes, (ObjectSizes{{one, 1234}, {two, 5}}));
    EXPECT_EQ(objectSizesPath(manifestDigest), "sizes/" + manifestDigest);
}

TEST(ObjectSizes, AnythingElseIsRefusedAndLeavesTheSizesAlone) {
    const std::string good = formatObjectSizes(manifestDigest, {{one, 7}});
    const struct {
        const char* name;
        std::string text;
        const char* error;
    } cases[] = {
        {"empty", "", "tamanhos de formato desconhecido"},
        {"other magic", "ORVSIZES 2\nmanifest " + manifestDigest + "\n", "tamanhos de formato desconhecido"},
        {"another manifest's", formatObjectSizes(std::string(64, 'b'), {{one, 7}}),
         "tamanhos de outra lista de arquivos"},
        {"no manifest line", "ORVSIZES 1\n" + one + " 7\n", "tamanhos sem lista de arquivos"},
        {"size not a number", good + two + " x\n", "linha de tamanho invalida (4)"},
        {"not a digest", good + "zz 5\n", "linha de tamanho invalida (4)"},
        {"CR LF", "ORVSIZES 1\r\nmanifest " + manifestDigest + "\r\n", "tamanhos de formato desconhecido"},
    };
    for (const auto& c : cases) {
        // Starts with an entry that good does not contain, so a partial result written before the
        // failure would show.
        ObjectSizes sizes{{two, 1}};
        std::string error;
        EXPECT_FALSE(parseObjectSizes(c.text, manifestDigest, sizes, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(sizes, (ObjectSizes{{two, 1}})) << c.name;
    }
}

}  // namespace
}  // namespace orv
