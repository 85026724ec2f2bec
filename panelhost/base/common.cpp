/*
 * Holds panelhost's way out on errors and its Windows file plumbing, with names kept as UTF-8 and
 * widened at each system call. fail prefixes a message with the step and module held in
 * fail_context and hands it to fail_at, which flattens it to one line, records the outcome as
 * stopped and exits. replace_file and replace_file_as_read share one write-then-rename routine
 * whose last hook, run just before the rename, can still refuse.
 */
#include "base/common.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include "base/outcome.h"

std::string (*rewrite_message)(const std::string &message) = nullptr;
size_t (*original_at)(const char *text, const char *&original) = nullptr;

void fail_at(int code, const std::string &message) {
    std::fflush(stdout);
    // One line whatever a system message or a module name holds.
    std::string line = rewrite_message ? rewrite_message(message) : message;
    // CR and LF each become a space, so "a\r\nb" prints as "a  b", with two spaces, on one line.
    for (char &c : line) c = c == '\n' || c == '\r' ? ' ' : c;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    // The outcome file is written before exiting, so a run that ends here reads as stopped rather
    // than unsaid.
    say_outcome(run_outcome::stopped);
    // std::exit returns to no caller and unwinds none of the stack frames above it, as the
    // header's rule on module frames asks.
    std::exit(code);
}

run_context fail_context;

namespace {
// A module can ask for pictures larger than memory holds (bitmaps up to 16384 pixels a side):
// that ends the run with a message like any other refusal, not with an abort.
const bool out_of_memory_fails = (std::set_new_handler([] { fail(exit_error, "out of memory"); }), true);
}  // namespace

void fail(int code, const std::string &message) {
    // With step "FILE:LINE" and module "m.dll" the line reads "FILE:LINE: m.dll: message"; with
    // neither set it reads "panelhost: message".
    std::string head = fail_context.step.empty() ? "panelhost: " : fail_context.step + ": ";
    if (!fail_context.module.empty()) head += fail_context.module + ": ";
    fail_at(code, head + message);
}

std::wstring wide(const std::string &s) {
    if (s.empty()) return {};
    // The first call only measures, giving the count of wide characters; when that count is 0 the
    // conversion failed and the result stays empty.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

std::string utf8(const std::wstring &w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::vector<std::string> command_line() {
    int n = 0;
    // When CommandLineToArgvW fails, w is null, the loop adds nothing and the result is empty.
    wchar_t **w = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> out;
    for (int i = 0; w && i < n; ++i) out.push_back(utf8(w[i]));
    LocalFree(w);
    return out;
}

void binary_output() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

path_type path_kind(const std::string &path) {
    DWORD a = GetFileAttributesW(wide(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return path_type::none;
    return a & FILE_ATTRIBUTE_DIRECTORY ? path_type::folder : path_type::file;
}

std::string folder_part(const std::string &path) {
    size_t slash = path.find_last_of("/\\");
    // With no slash, "C:name" keeps its drive "C:" and a bare "name" gives "".
    if (slash == std::string::npos) return path.size() > 1 && path[1] == ':' ? path.substr(0, 2) : "";
    // The root keeps its slash: "/" and "C:\" are folders, "" and "C:" are not the same.
    bool root = slash == 0 || (slash == 2 && path[1] == ':');
    // For example, "a\\b.txt" gives "a", "\\b.txt" gives "\\" and "C:\\b.txt" gives "C:\\".
    return path.substr(0, root ? slash + 1 : slash);
}

std::string file_part(const std::string &path) { return path.substr(path.find_last_of("/\\") + 1); }

std::string read_whole_file(const std::string &path, size_t limit, std::string &out) {
    out.clear();
    // Checked first so that a folder gets its own reason rather than whatever error the open
    // reports.
    if (path_kind(path) == path_type::folder) return "it is a folder";
    HANDLE f = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return "there is no such file";
        return windows_error(code);
    }
    std::string why;
    DWORD high = 0, size = GetFileSize(f, &high);
    // A nonzero high word means 4 GB or more; with a limit of 64 << 20 the reason reads "larger
    // than 64 MB".
    if (high || size > limit) {
        why = format("it is larger than %u MB, more than panelhost reads", unsigned(limit >> 20));
    } else {
        out.resize(size);
        DWORD got = 0;
        // One ReadFile covers the whole file because its size fits a DWORD; a short read counts as
        // a failure, and an empty file skips the read.
        if (size && (!ReadFile(f, out.data(), size, &got, nullptr) || got != size)) why = windows_error(GetLastError());
    }
    CloseHandle(f);
    return why;
}

namespace {

// replace_file's work, with `before_rename` asked last, once the temporary file is complete: a
// reason it gives ("" for none) leaves the target as it is.
std::string replace_file_unless(const std::string &path, const void *data, size_t size,
                                const std::function<std::string()> &before_rename) {
    if (path_kind(path) == path_type::folder) return "it is a folder";
    std::string folder = folder_part(path);
    if (!folder.empty() && path_kind(folder) != path_type::folder)
        return "there is no folder " + printable(folder, 200);
    wchar_t temp[MAX_PATH];
    // GetTempFileNameW creates the empty temporary file itself, in the target's folder (or "." for
    // a bare name), so the later rename stays on one volume.
    if (!GetTempFileNameW(folder.empty() ? L"." : wide(folder).c_str(), L"ph", 0, temp))
        return "cannot make a temporary file beside it: " + windows_error(GetLastError());
    std::string why;
    HANDLE f = CreateFileW(temp, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        why = windows_error(GetLastError());
    } else {
        for (size_t at = 0; at < size && why.empty();) {
            // Each call writes at most 1 MB; a call that writes 0 bytes records an error, which
            // ends the loop instead of leaving it spinning.
            DWORD chunk = DWORD(std::min<size_t>(size - at, 1u << 20)), wrote = 0;
            if (!WriteFile(f, static_cast<const char *>(data) + at, chunk, &wrote, nullptr) || wrote == 0)
                why = windows_error(GetLastError());
            at += wrote;
        }
        // A failed close can lose buffered bytes, so it counts as an error unless an earlier one
        // is already recorded.
        if (!CloseHandle(f) && why.empty()) why = windows_error(GetLastError());
    }
    if (why.empty() && before_rename) why = before_rename();
    if (why.empty() && !MoveFileExW(temp, wide(path).c_str(), MOVEFILE_REPLACE_EXISTING))
        why = "cannot put it in place: " + windows_error(GetLastError());
    if (!why.empty()) DeleteFileW(temp);
    return why;
}

}  // namespace

std::string replace_file(const std::string &path, const void *data, size_t size) {
    return replace_file_unless(path, data, size, nullptr);
}

std::string replace_file_as_read(const std::string &path, const std::string &as_read, const void *data, size_t size,
                                 bool &changed) {
    changed = false;
    // The size is compared first; only a file of the same size is read again, with as_read.size()
    // as the limit, which it then fits. A file grown from 100 to 101 bytes counts as changed
    // without a reread.
    return replace_file_unless(path, data, size, [&]() -> std::string {
        WIN32_FILE_ATTRIBUTE_DATA a;
        std::string now, why;
        if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &a) ||
            a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ||
            ((uint64_t(a.nFileSizeHigh) << 32) | a.nFileSizeLow) != as_read.size())
            changed = true;  // gone, or no longer of the size read
        else if (why = read_whole_file(path, as_read.size(), now); why.empty())
            changed = now != as_read;
        // Any reason returned here makes replace_file_unless delete the temporary file and leave
        // the target untouched.
        if (changed) return "it was changed on disk since it was read, so it is not overwritten: read it again";
        return why.empty() ? "" : "cannot read it again to see that it is as it was read: " + why;
    });
}

std::string windows_error(unsigned long code) {
    char *text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string s = text ? text : "(no text for this code)";
    LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    return format("Windows error %lu: %s", static_cast<unsigned long>(code), s.c_str());
}
