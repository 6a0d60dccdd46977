// The settings file: the input is "launcher.ini" in a scratch game folder. Loading,
// saving and loading again must give the same map, and saving it again the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "launcher/settings.h"
#include "fuzz_common.h"
#include "testing/temp_dir.h"

namespace {

// One scratch folder for the whole run, the current directory as the launcher's game
// folder is; removed when the fuzzer exits normally.
struct ScratchFolder {
    ScratchFolder() {
        std::error_code ignored;
        std::filesystem::current_path(folder.path(), ignored);
        if (ignored) {
            std::fprintf(stderr, "fuzz_settings: cannot enter the scratch folder\n");
            std::abort();
        }
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::current_path(folder.path().parent_path(), ignored);
    }
    orv::testing::TempDir folder;
};

std::string readBack() {
    std::string text;
    if (std::FILE* file = std::fopen("launcher.ini", "rb")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
        std::fclose(file);
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFolder scratch;
    {
        std::FILE* file = std::fopen("launcher.ini", "wb");
        ORV_FUZZ_CHECK(file != nullptr, "cannot write launcher.ini");
        ORV_FUZZ_CHECK(std::fwrite(data, 1, size, file) == size, "cannot write launcher.ini");
        std::fclose(file);
    }

    orv::loadSettings();
    const std::map<std::string, std::string> first = orv::settings;
    orv::saveSettings();
    const std::string saved = readBack();
    ORV_FUZZ_CHECK(saved == orv::formatSettings(first), "the saved file is not the map's text");

    orv::loadSettings();
    ORV_FUZZ_CHECK(orv::settings == first, "settings changed by a save and a load");
    orv::saveSettings();
    ORV_FUZZ_CHECK(readBack() == saved, "a second save wrote different bytes");
    ORV_FUZZ_CHECK(!std::filesystem::exists("launcher.ini.part"), "a twin was left behind");
    return 0;
}
