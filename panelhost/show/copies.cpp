/*
 * Keeps the window's private copies of the user's files under one temporary folder of this
 * process, and maps each copy back to the file or folder it copies. make_copies_folder must run
 * first: it sets the root and hooks message rewriting. After that, new_load_folder and copy_in add
 * folders and files to the map that to_originals and copy_at read. remove_tree clears a load's
 * folder, or the whole root at exit.
 */
#include "show/copies.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "base/common.h"
#include "lang/panel_cfg.h"

namespace live {
namespace {

struct {
    std::string root, with;
    // Counts the load folders made so far, so each new one gets the next number.
    int loads = 0;
    // Each private copy, and each load's folder, with the file or folder the user named: messages
    // name those.
    std::map<std::string, std::string> originals;
} copies;

// to_originals for the fault handler, which may not allocate: the longest copy `text` starts with.
size_t copy_at(const char *text, const char *&original) {
    // Returns 0 when no copy begins the text, leaving `original` as it was. Every entry is scanned
    // and the longest kept, so a file's copy wins over its load folder, which is also a prefix of
    // it.
    size_t longest = 0;
    for (const auto &[copy, name] : copies.originals)
        if (copy.size() > longest && std::strncmp(text, copy.c_str(), copy.size()) == 0)
            longest = copy.size(), original = name.c_str();
    return longest;
}

void make_folder(const std::string &path) {
    // A folder that already exists is accepted.
    if (!CreateDirectoryW(wide(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        fail(exit_error, "cannot make the folder " + path + ": " + windows_error(GetLastError()));
}

}  // namespace

std::string to_originals(const std::string &message) {
    std::vector<std::pair<std::string, std::string>> names(copies.originals.begin(), copies.originals.end());
    // Longest copies go first. With g1 mapped to the panel's folder and g1/x.dll to the user's
    // x.dll, a message naming g1/x.dll becomes the user's x.dll, not the panel folder joined with
    // x.dll.
    std::sort(names.begin(), names.end(), [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
    std::string out = message;
    for (const auto &[copy, original] : names)
        for (size_t at = out.find(copy); at != std::string::npos; at = out.find(copy, at + original.size()))
            out.replace(at, copy.size(), original);
    return out;
}

void make_copies_folder() {
    wchar_t temp[MAX_PATH];
    if (!GetTempPathW(MAX_PATH, temp)) fail(exit_error, "show: no temporary folder: " + windows_error(GetLastError()));
    // GetTempPathW's result ends in a backslash, so the name is appended directly; the process id
    // keeps two windows' folders apart.
    copies.root = utf8(temp) + format("panelhost-show-%lu", GetCurrentProcessId());
    copies.with = copies.root + "/with";
    make_folder(copies.root);
    make_folder(copies.with);
    // From here on, messages and the fault handler's text pass through the copy map.
    rewrite_message = to_originals;
    original_at = copy_at;
    std::atexit(remove_copies_folder);  // also after a refusal ends the run
}

void remove_copies_folder() { remove_tree(copies.root); }

const std::string &with_folder() { return copies.with; }

std::string new_load_folder(const std::string &original_folder) {
    // The pre-increment names the first load's folder g1.
    const std::string folder = copies.root + format("/g%d", ++copies.loads);
    make_folder(folder);
    // An empty original folder is named "." in messages.
    copies.originals[folder] = original_folder.empty() ? "." : original_folder;
    return folder;
}

std::string copy_in(const std::string &original, const std::string &folder, const std::string &name, std::string &why) {
    if (panel::leads_out_of_folder(name)) {
        why = "show: the window runs a copy of the panel, and " + quoted(name) +
              " leads out of the panel's folder: keep the file in that folder or one below it";
        return "";
    }
    std::string path = folder;
    // Makes each folder part of `name` in turn: "art/bg.bmp" makes FOLDER/art. A failure here is
    // left for CopyFileW to report.
    for (size_t start = 0, slash; (slash = name.find_first_of("/\\", start)) != std::string::npos; start = slash + 1) {
        path += "/" + name.substr(start, slash - start);
        CreateDirectoryW(wide(path).c_str(), nullptr);
    }
    path = folder + "/" + name;
    // FALSE lets a copy overwrite an earlier one of the same name.
    if (!CopyFileW(wide(original).c_str(), wide(path).c_str(), FALSE)) {
        why = "cannot copy " + original + ": " + windows_error(GetLastError());
        return "";
    }
    copies.originals[path] = original;
    return path;
}

void remove_tree(const std::string &path) {
    // Depth first, so files and subfolders go before the folder itself; every failure is ignored.
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(wide(path + "/*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = utf8(found.cFileName);
            if (name == "." || name == "..") continue;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(path + "/" + name);
            else
                DeleteFileW(wide(path + "/" + name).c_str());
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    RemoveDirectoryW(wide(path).c_str());
}

bool same_content(const std::string &a, const std::string &b) {
    // False when b is empty, or when either file cannot be read whole within 256 MiB; true only
    // for byte-for-byte equal contents.
    std::string x, y;
    return !b.empty() && read_whole_file(a, 256u << 20, x).empty() && read_whole_file(b, 256u << 20, y).empty() &&
           x == y;
}

}  // namespace live
