// settings.json may be edited by hand or cut short: reading it must never crash, and what was
// read must survive a save and a second reading unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/settings.hpp"

namespace {

bool sameRecord(const util::OrvuSettings& a, const util::OrvuSettings& b) {
    return a.ToJson() == b.ToJson();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    util::OrvuSettings settings;
    settings.FromJson(std::string_view(reinterpret_cast<const char*>(data), size));

    util::OrvuSettings reread;
    reread.FromJson(settings.ToJson());
    if (!sameRecord(settings, reread)) std::abort();
    return 0;
}
