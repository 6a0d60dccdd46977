// The release pointer parser. The first byte picks the mode:
//   bit 0   re-sign: the rest is a signed region that the target signs with its own
//           key, so the field parser behind the signature check is reached;
//           otherwise the rest is the whole document as served
//   bit 1   trust a foreign key first, then ours (the key list is tried in order)
//   bits 2-3  what follows the re-signed signature: LF, nothing, CR LF or LF LF
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "base/digest.h"
#include "base/text.h"
#include "testing/keys.h"
#include "update/format/latest.h"

namespace {

using orv::fuzzing::quoted;

const std::set<std::string> signatureMessages = {
    "latest sem assinatura",
    "assinatura malformada",
    "assinatura invalida: a atualizacao nao veio do servidor do ORV Kelvane",
};
const std::set<std::string> fieldMessages = {
    "latest de formato desconhecido",
    "versao invalida",
    "linha manifest invalida",
    "linha expires invalida",
    "linha channel invalida",
    "latest incompleto",
};

std::string resign(std::string_view text, unsigned tailChoice) {
    std::string region;
    const std::size_t marker = text.rfind("\nsig ");
    if (marker != std::string_view::npos) {
        region.assign(text.substr(0, marker + 1));
    } else {
        region.assign(text);
        if (region.empty() || region.back() != '\n') region += '\n';
    }
    static const char* const tails[] = {"\n", "", "\r\n", "\n\n"};
    std::string document = orv::testing::signedDocument(orv::fuzzing::fuzzKey(), region);
    document.pop_back();  // signedDocument ends with one LF; the tail replaces it
    document += tails[tailChoice & 3];
    return document;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned mode = data[0];
    const std::string_view rest = orv::fuzzing::asText(data + 1, size - 1);
    const bool resigned = (mode & 1) != 0;

    std::vector<orv::Ed25519PublicKey> keys;
    if (mode & 2) keys.push_back(orv::fuzzing::otherFuzzKey().publicKey);
    keys.push_back(orv::fuzzing::fuzzKey().publicKey);

    const std::string document = resigned ? resign(rest, mode >> 2) : std::string(rest);
    orv::Latest latest;
    std::string error;
    const bool ok = orv::parseLatest(document, keys, latest, error);

    if (!ok) {
        ORV_FUZZ_CHECK(signatureMessages.count(error) || fieldMessages.count(error), "unknown message " + quoted(error));
        ORV_FUZZ_CHECK(!resigned || !signatureMessages.count(error),
                       "a document signed with a trusted key was refused: " + error);
        return 0;
    }
    ORV_FUZZ_CHECK(error.empty(), "success changed the error text");
    ORV_FUZZ_CHECK(document.rfind("ORVUPDATE-LATEST 1\n", 0) == 0, "accepted without the magic line");
    ORV_FUZZ_CHECK(latest.version <= orv::maxReleaseVersion, "version above the limit");
    ORV_FUZZ_CHECK(orv::isDigestHex(latest.manifestDigest), "manifest digest " + quoted(latest.manifestDigest));
    ORV_FUZZ_CHECK(latest.manifestSize <= orv::maxManifestSize, "manifest size above the limit");

    // The publisher's reader of the fields, without a key, comes to the same.
    orv::Latest fields;
    orv::LatestFault fault = orv::LatestFault::Unsigned;
    ORV_FUZZ_CHECK(orv::parseLatestFields(document, fields, fault) && fields == latest,
                   "the fields reader disagrees with the launcher");

    // What was accepted, written by our own writer, reads back the same.
    const std::string again = orv::testing::signedDocument(orv::fuzzing::fuzzKey(), orv::formatLatestRegion(latest));
    orv::Latest reread;
    ORV_FUZZ_CHECK(orv::parseLatest(again, keys, reread, error), "rewritten document refused: " + error);
    ORV_FUZZ_CHECK(reread == latest, "rewritten document reads back differently");
    return 0;
}
