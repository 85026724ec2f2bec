// Loading a module with the system loader, and, when the loader refuses it, saying why in terms a panel designer can
// act on: which modules it imports from, and which of them are nowhere to be found.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// What a module imports from one other module: its name as the import table gives it, and the
// names imported from it in the table's order ("#5" for one imported by ordinal).
struct import {
    std::string module;
    std::vector<std::string> names;
};

// Reads the import table of a module file, mapping its sections as the loader would, every field
// checked against the file. Returns "" or what keeps it from being read, as a clause that follows
// "; " in a message ("it is no Windows module (...)").
std::string file_imports(const std::vector<uint8_t> &file, std::vector<import> &out);
// Holds a module file against its own headers: the headers, every section and every data
// directory inside the file and the image. Returns "" or what is wrong, as a clause.
std::string file_layout(const std::vector<uint8_t> &file);
// What a gauge module's file tells of the gauge without running any of its code: the name and
// default width in its gauge header, and the size of its background (its root element's bitmap).
struct gauge_facts {
    std::string gauge_name;
    uint32_t default_width_mm = 0;
    int32_t background_width = 0, background_height = 0;
};
// Returns "" or why the file tells none of it (a clause, as fileLayout's).
std::string read_gauge_facts(const std::vector<uint8_t> &file, gauge_facts &out);
// Reads a module file whole; returns "" or why not ("there is no such file").
std::string read_module_file(const std::string &path, std::vector<uint8_t> &out);

// The full path of a file (Windows makes it from the current folder when `path` is relative).
std::string full_path(const std::string &path);

// Loads a module by its full path with the altered search path (Windows 95 and NT 4 have it), so
// that the modules it imports from are found beside it, where a panel designer keeps a companion
// module. When the loader refuses, the run stops with one line: "cannot load WHAT PATH:
// Windows error N: ...; " and what the file's import table tells.
// `file`: the module file's bytes where the caller has read them already (a panel's lint has).
HMODULE load_module_file(const std::string &path, const std::string &what = "module",
                         const std::vector<uint8_t> *file = nullptr);
// What a module loaded imports, as its file's import table names them: read when it was loaded
// (else now, from the file).
const std::vector<import> &module_imports(const std::string &path);

// The folders where the companion modules of the modules loaded next are looked for, after the
// places the loader itself searches: a panel's folder and its --gauges folders.
void set_companion_folders(const std::vector<std::string> &folders);
// The bench's own stand-in companion modules (decelunit.GAU): the build puts them in the folder
// stand-ins beside panelhost.exe, which the sandbox shows with the program. Looked in last.
std::string stand_in_folder();
// Where a module that `importer` (a full path) imports from would be found: already loaded, where
// the loader looks, in the companion folders, or among the stand-ins; every file looked for, in order.
struct companion_search {
    std::string file;     // "" when nowhere (or already loaded)
    std::string problem;  // why the file found is no module the loader takes ("" when it is one)
    bool loaded = false, by_loader = false, stand_in = false;
    std::vector<std::string> looked_in;
    std::vector<uint8_t> bytes;  // the file as read for `problem`: loading it reads it no more
};
companion_search find_companion(const std::string &importer, const std::string &name);
