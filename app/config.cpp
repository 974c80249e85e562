#include "config.h"

#include <glibmm/keyfile.h>

#include <memory>

namespace app {

config_store* app_config = nullptr;

struct config_store {
    std::string file_name;
    std::unique_ptr<Glib::KeyFile> keys = std::make_unique<Glib::KeyFile>();
};

std::string config_file_name(const char* program_path) {
    if (program_path == nullptr || *program_path == 0) return {};
    std::string path = program_path;
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".exe") == 0) path.resize(path.size() - 4);
    return path + ".cfg";
}

config_store* config_new(const std::string& file_name) {
    auto* c = new config_store;
    c->file_name = file_name;
    return c;
}

void config_free(config_store* c) { delete c; }

int config_load(config_store* c) {
    if (c->file_name.empty()) return -1;
    try {
        if (c->keys->load_from_file(c->file_name, Glib::KEY_FILE_KEEP_COMMENTS)) return 0;
    } catch (const Glib::Error&) {
    }
    // A half-read file must not leave some of its values behind.
    c->keys = std::make_unique<Glib::KeyFile>();
    return -1;
}

int config_save(config_store* c) {
    if (c->file_name.empty()) return -1;
    try {
        return c->keys->save_to_file(c->file_name) ? 0 : -1;
    } catch (const Glib::Error&) {
        return -1;
    }
}

int config_get_int(const config_store* c, const char* group, const char* key, int def) {
    try {
        return c->keys->get_integer(group, key);
    } catch (const Glib::Error&) {
        return def;
    }
}

double config_get_double(const config_store* c, const char* group, const char* key, double def) {
    try {
        return c->keys->get_double(group, key);
    } catch (const Glib::Error&) {
        return def;
    }
}

std::string config_get_str(const config_store* c, const char* group, const char* key, const char* def) {
    try {
        return c->keys->get_string(group, key);
    } catch (const Glib::Error&) {
        return def;
    }
}

void config_set_int(config_store* c, const char* group, const char* key, int value) {
    c->keys->set_integer(group, key, value);
}

void config_set_double(config_store* c, const char* group, const char* key, double value) {
    c->keys->set_double(group, key, value);
}

void config_set_str(config_store* c, const char* group, const char* key, const char* value) {
    c->keys->set_string(group, key, value);
}

}  // namespace app
