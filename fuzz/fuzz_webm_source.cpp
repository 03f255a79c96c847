// Feeds arbitrary bytes, as a file, to the WebM module: open (with its
// counting pass over every block, or with the stated length), the reads of
// the whole length, the confirmation and destroy must neither crash, hang nor
// leak. A read that fails after a successful count means the two passes
// disagreed; a confirmed stated length must give exactly the counted samples.
#include <cstdint>
#include <cstdio>
#include <string>

#include "audio/formats/webm/webm_source.h"
#include "support/fuzz_module_paths.h"
#include "support/fuzz_temp_file.h"

namespace {

const zqfuzz::ModulePaths &kWebm = zq_webm_module;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = zqfuzz::write_temp_file(data, size, "/tmp/zq_fuzz_webm_XXXXXX");
    if (path.empty()) return 0;
    zqfuzz::check_module_paths(kWebm, path.c_str());
    std::remove(path.c_str());
    return 0;
}
