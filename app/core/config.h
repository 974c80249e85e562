// The configuration file: groups of keys with typed values, read once per run of the
// GUI and written when the main window closes.
#pragma once

#include <string>

namespace app {

struct config_store;  // one file's groups and keys

// "<path>.cfg", a trailing ".exe" (same case) removed first when the path is longer
// than those 4 characters. Empty when there is no path.
std::string config_file_name(const char* program_path);

config_store* config_new(const std::string& file_name);  // empty name: never loaded or saved
void config_free(config_store* c);
// Reads every valid line of the file: 0 when all of it was read, 1 when some lines
// were skipped (a line that is neither a group, key=value under a group, a comment
// nor empty, or that is not UTF-8; their numbers are logged), -1 when the file could
// not be read at all (every value stays at its default).
int config_load(config_store* c);
// 0 when the file was written. A file that exists but did not load cleanly is never
// overwritten silently: it is first renamed to "<name>.bak" (and that is logged);
// when that fails nothing is written.
int config_save(config_store* c);

// An absent key, or a value of another type, gives the default.
int config_get_int(const config_store* c, const char* group, const char* key, int def);
double config_get_double(const config_store* c, const char* group, const char* key, double def);
std::string config_get_str(const config_store* c, const char* group, const char* key, const char* def);
void config_set_int(config_store* c, const char* group, const char* key, int value);
void config_set_double(config_store* c, const char* group, const char* key, double value);
void config_set_str(config_store* c, const char* group, const char* key, const char* value);

}  // namespace app
