// Files and folders by real (UTF-8) path.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The entry of a folder whose name equals name without regard to ASCII case;
// empty when there is none.
std::string FindNameNoCase(const std::string& folder, const std::string& name);
// Reads a whole file; the time is the last write as a FILETIME-like count of
// 100 ns units since 1601.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out, uint64_t* write_time);

}  // namespace platform

#include <memory>
#include <cstdio>

namespace platform {

using FileHandle = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
FileHandle OpenFile(const std::string& path, const char* mode);  // null handle on failure
bool SeekFile(std::FILE* f, int64_t pos);                         // absolute
int64_t FileLength(std::FILE* f);                                 // -1 when unknown

struct DirEntry {
  std::string name;  // UTF-8, as on disk
  bool is_dir = false;   // a link to a folder counts as a folder
  bool is_link = false;  // a symbolic link (to anything)
  bool hidden = false;   // dot files count as hidden
};
// The entries of a folder (without "." and ".."), in the system's order.
bool ListFolder(const std::string& path, std::vector<DirEntry>* out);
bool IsDirectory(const std::string& path);
// An existing folder this process may create files in.
bool IsWritableFolder(const std::string& path);
bool IsRegularFile(const std::string& path);
bool StatFile(const std::string& path, uint64_t* size, uint64_t* write_time);
std::string AbsolutePath(const std::string& path);
// The path names a file or folder at or below the folder, links of both
// followed; false when the folder or the path's own folder does not exist.
bool IsPathInside(const std::string& path, const std::string& folder);
std::string CurrentDirectory();

// Resolves a relative path whose components may differ in case from the
// names on disk, one component at a time. Listings are cached per folder;
// InvalidateFolderCache drops them (after writes). Empty when not found.
std::string ResolvePathNoCase(const std::string& base, const std::vector<std::string>& components);
void InvalidateFolderCache();

// Writes a file through a temporary file, fsync and rename, so a crash
// leaves the old or the new contents, never a mix.
bool WriteFileAtomic(const std::string& path, const void* data, size_t size);
// Why the last WriteFileAtomic of this thread failed, in English (the step,
// the file and the system's reason); empty after a success.
const std::string& LastWriteError();
// The temporary file WriteFileAtomic writes beside the path for a process.
std::string AtomicTempPath(const std::string& path, int pid);
// Fuzz targets write thousands of files a second and keep none: they turn
// the fsync of WriteFileAtomic off (the rename stays).
void SetAtomicWriteSyncForTests(bool on);
// Tests: called after each step of an atomic write (the temporary file
// opened, each 64 KB written, synced, closed, renamed); false stops the write
// there and leaves the files as a process killed at that point would.
void SetAtomicWriteStepHook(bool (*hook)(int step));
// Sets a file's last-write time (the FILETIME-like count of StatFile).
bool SetFileWriteTime(const std::string& path, uint64_t write_time);
bool MakeFolders(const std::string& path);
// Renames a file, replacing what the new name held; false when it could not.
bool RenameFile(const std::string& from, const std::string& to);

}  // namespace platform
