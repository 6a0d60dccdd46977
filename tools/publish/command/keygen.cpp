// orv-publish keygen: a new signing key file and its public key.
#include "publish/command/command.h"
#include "publish/command/verb.h"
#include "publish/tree/keys.h"

namespace orv::publish {

namespace {

const char* const keygenUsage =
    "usage: orv-publish keygen --out KEY\n"
    "\n"
    "Writes a new Ed25519 signing key to the file KEY (PEM, PKCS#8, readable by its\n"
    "owner only; an existing file is never overwritten) and prints its public key: the\n"
    "64 hex characters that go into the launcher's ORV_PUBLIC_KEYS build setting.\n"
    "Keep KEY out of the game folder and out of any repository.\n";

struct KeygenOptions {
    std::string out;  // the new key file
};

// Only makes sure that --out names something; whether the file can be created is left to
// writeNewKeyFile.
bool readOptions(const ParsedOptions& parsed, CommandIo& io, KeygenOptions& options, int& status) {
    if (!requireAll(parsed, {"--out"}, "keygen", io.err, status)) return false;
    options.out = parsed.get("--out");
    return true;
}

int run(const ParsedOptions& parsed, CommandIo& io) {
    KeygenOptions options;
    int status = exitOk;
    if (!readOptions(parsed, io, options, status)) return status;
    std::string publicHex;
    std::string error;
    // The file is written before anything is printed, so a failure leaves standard output empty
    // and no public key is shown without its key file.
    if (!writeNewKeyFile(options.out, publicHex, error)) return failure(io.err, "keygen", error);
    // The public key goes to standard output alone and the note to stderr, so a script can capture
    // the key without any other text.
    io.out << publicHex << "\n";
    io.err << "orv-publish keygen: wrote the private key to \"" << options.out
           << "\"; the line above is its public key\n";
    return exitOk;
}

}  // namespace

const Verb& keygenVerb() {
    // The name here is also spelled out in the error messages above, so both have to change
    // together.
    static const Verb verb{"keygen", keygenUsage, {{"--out"}}, false, run};
    return verb;
}

}  // namespace orv::publish
