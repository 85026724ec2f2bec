// Small helpers shared by every part of panelhost: formatting and the way out on errors.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"

// Exit codes: a failed expectation, and anything else that stops the run (a bad command line too).
enum : int { exit_failed = 1, exit_error = 2 };

// Where the run stands, for fail()'s messages: the scenario line being run ("FILE:LINE") and
// the module file once it is loaded. Empty while unknown.
struct run_context {
    std::string step, module;
};
extern run_context fail_context;

// Prints the message on stderr (after flushing the transcript so the two stay in order) and
// ends the process. The message starts with the scenario line being run, or "panelhost:", then
// the module file. Used from inside host services too, so it must not unwind: the module's
// frames on the stack have no unwind information.
[[noreturn]] void fail(int code, const std::string &message);
// The same without the "panelhost: " prefix, for messages that already say where ("FILE:LINE: ...").
[[noreturn]] void fail_at(int code, const std::string &message);
// Rewrites each message before it is printed, or null: show runs private copies of the files it
// was given, and its messages name the files themselves.
extern std::string (*rewrite_message)(const std::string &message);
// The same for a line made where nothing may be allocated (the fault handler's): the length of the
// private copy's name that `text` starts with, and the name of what it copies; 0 when none does,
// or while there are no copies (null).
extern size_t (*original_at)(const char *text, const char *&original);

// Names are kept as UTF-8 inside panelhost and reach Windows through its wide calls.
std::wstring wide(const std::string &utf8);
std::string utf8(const std::wstring &w);
// The program's arguments as UTF-8, read from the wide command line (the narrow argv holds the
// ANSI code page's approximation of any other character).
std::vector<std::string> command_line();
// Standard output and error as bytes: lines end in LF, as on the host that reads them.
void binary_output();

// What a path names: nothing, a folder or a file.
enum class path_type { none, folder, file };
path_type path_kind(const std::string &path);
// The folder part of a path, "" for a bare name.
std::string folder_part(const std::string &path);
// The file's name, without any folder part.
std::string file_part(const std::string &path);
// "Windows error 126: Module not found", the text as the system gives it.
std::string windows_error(unsigned long code);
// Reads a whole file of at most `limit` bytes; returns "" or why not ("it is a folder", ...).
std::string read_whole_file(const std::string &path, size_t limit, std::string &out);
// Writes a file so that it is either the complete new content or untouched: a temporary file in
// the same folder, renamed over the target once every byte is written. Returns "" or why not.
std::string replace_file(const std::string &path, const void *data, size_t size);
// The same while the file still holds `as_read`, the bytes the new content was made from: it is
// read again once the temporary file is complete, just before the rename, and one changed on disk
// since (or gone) is left as it is, so that an edit made meanwhile in another program is not lost.
// Returns "" or why not; `changed` tells that this is why.
std::string replace_file_as_read(const std::string &path, const std::string &as_read, const void *data, size_t size,
                                 bool &changed);
