#include "platform/os/files/file_identity.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace korvale::os {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
#ifdef _WIN32
    // Backup semantics let a folder be opened; no access rights are asked for.
    const HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    return FileIdentity{.device = info.dwVolumeSerialNumber,
                        .file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
#else
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{.device = static_cast<std::uint64_t>(st.st_dev),
                        .file = static_cast<std::uint64_t>(st.st_ino)};
#endif
}

}  // namespace korvale::os
