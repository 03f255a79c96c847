// Windows only: UTF-8 paths opened through the wide-character API, and the
// console switched to UTF-8 before the library writes to it.
#if defined(_WIN32)
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include "common/alloc.h"
#include "common/platform.h"

namespace {
wchar_t *utf8_to_wide(const char *text)
{
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (n <= 0) return nullptr;
    auto *wide = zq_mem_new_array<wchar_t>(n);
    if (!wide) return nullptr;
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, n) != n) {
        zq_mem_free(wide);
        return nullptr;
    }
    return wide;
}
} // namespace

FILE *zq_fopen(const char *path_utf8, const char *mode)
{
    if (!path_utf8 || !zq_read_only_mode(mode)) return nullptr;
    wchar_t *wpath = utf8_to_wide(path_utf8);
    wchar_t *wmode = utf8_to_wide(mode);
    FILE *file = (wpath && wmode) ? _wfopen(wpath, wmode) : nullptr;
    zq_mem_free(wpath);
    zq_mem_free(wmode);
    // Only regular files: a pipe or a device has no size to check reads
    // against.
    struct _stat64 info;
    if (file && (_fstat64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG)) {
        std::fclose(file);
        file = nullptr;
    }
    return file;
}

void zq_platform_console_utf8() { SetConsoleOutputCP(65001); }
#endif
