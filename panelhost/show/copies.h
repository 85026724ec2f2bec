// The window runs private copies of the files it was given, so that a build can always write the
// originals: Windows refuses to overwrite a loaded module's file, and Wine maps it as it lies on
// disk. They live in a folder of this run's own: `with` holds the companion modules, loaded once
// and kept, and each load of gauges gets a folder of its own (g1, g2, ...). Messages name the
// files the user gave, never their copies.
#pragma once
#include <string>

namespace live {

// Makes the run's folder (removed at exit, also after a refusal ends the run) and has every
// message name the originals from then on.
void make_copies_folder();
void remove_copies_folder();
const std::string &with_folder();

std::string new_load_folder(const std::string &original_folder);
// Copies a file into a private folder under `name` (which may hold a folder part, as a panel's
// background may); returns the copy's path, and "" with `why` when it cannot. A copy never lands
// outside the folder: panel.cfg refuses such a background, and a name is checked here all the same.
std::string copy_in(const std::string &original, const std::string &folder, const std::string &name, std::string &why);
void remove_tree(const std::string &path);
bool same_content(const std::string &a, const std::string &b);
// A message with each private copy named by the file or folder it copies.
std::string to_originals(const std::string &message);

}  // namespace live
