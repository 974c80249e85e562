// The configuration file: groups of keys with typed values, read once per run of the
// GUI and written when the main window closes.
#pragma once

#include <string>

namespace app {

struct config_store;  // one file's groups and keys

// This run's configuration; null outside a run.
extern config_store* app_config;

// "<path>.cfg", a trailing ".exe" (same case) removed first when the path is longer
// than those 4 characters. Empty when there is no path.
std::string config_file_name(const char* program_path);

config_store* config_new(const std::string& file_name);  // empty name: never loaded or saved
void config_free(config_store* c);
// 0 when the file was read; otherwise every value stays at its default.
int config_load(config_store* c);
// 0 when the file was written.
int config_save(config_store* c);

// An absent key, or a value of another type, gives the default.
int config_get_int(const config_store* c, const char* group, const char* key, int def);
double config_get_double(const config_store* c, const char* group, const char* key, double def);
std::string config_get_str(const config_store* c, const char* group, const char* key, const char* def);
void config_set_int(config_store* c, const char* group, const char* key, int value);
void config_set_double(config_store* c, const char* group, const char* key, double value);
void config_set_str(config_store* c, const char* group, const char* key, const char* value);

}  // namespace app
