#include "core/config.h"

#include <glib.h>
#include <glibmm/keyfile.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "core/log.h"

namespace app {

struct config_store {
    std::string file_name;
    std::unique_ptr<Glib::KeyFile> keys = std::make_unique<Glib::KeyFile>();
    bool keep_original = false;  // the file exists and was not read in full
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

namespace {

bool parses(const std::string& text) {
    try {
        Glib::KeyFile k;
        return k.load_from_data(text, Glib::KEY_FILE_KEEP_COMMENTS);
    } catch (const Glib::Error&) {
        return false;
    }
}

// Where a line's text starts: Glib skips white space in front of every line (a form
// feed and a carriage return too), so a blank line, a comment or a group header is told
// by what follows it.
size_t text_start(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && g_ascii_isspace(line[i])) ++i;
    return i;
}

// "12, 40, 41": the numbers of the skipped lines, the first few of them.
std::string line_list(const std::vector<int>& lines) {
    std::string out;
    const size_t shown = lines.size() < 20 ? lines.size() : 20;
    for (size_t i = 0; i < shown; ++i) out += (i ? ", " : "") + std::to_string(lines[i]);
    if (shown < lines.size()) out += ", ...";
    return out;
}

}  // namespace

int config_load(config_store* c) {
    c->keys = std::make_unique<Glib::KeyFile>();
    c->keep_original = false;
    if (c->file_name.empty()) return -1;
    std::ifstream in(c->file_name, std::ios::binary);
    if (!in) {
        // A file that is there but cannot be read is still somebody's settings.
        struct stat st;
        c->keep_original = ::stat(c->file_name.c_str(), &st) == 0;
        return -1;
    }
    // Glib::KeyFile rejects a whole file for one bad line: take the file line by line
    // and keep each line that parses in its group.
    std::string kept, group_line, line;
    std::vector<int> skipped;
    for (int number = 1; std::getline(in, line); ++number) {
        // Carriage returns end no value: a line may carry several (converted more than once).
        while (!line.empty() && line.back() == '\r') line.pop_back();
        // Some editors open a UTF-8 file with a byte order mark, which Glib takes for text
        // and so would lose the first group.
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        bool ok = g_utf8_validate(line.data(), gssize(line.size()), nullptr);
        const size_t start = text_start(line);
        if (ok && (start == line.size() || line[start] == '#')) {
            kept += line + "\n";
            continue;
        }
        if (ok && line[start] == '[') {
            ok = parses(line + "\n");
            // The keys under a group that cannot be read belong to no group we know.
            group_line = ok ? line : std::string();
        } else if (ok) {
            ok = !group_line.empty() && parses(group_line + "\n" + line + "\n");
        }
        if (!ok) {
            skipped.push_back(number);
            continue;
        }
        kept += line + "\n";
    }
    if (!parses(kept)) {  // cannot happen line by line; never keep half of a file
        c->keep_original = true;
        log_printf("Configuration file %s could not be read; defaults are used", c->file_name.c_str());
        return -1;
    }
    c->keys->load_from_data(kept, Glib::KEY_FILE_KEEP_COMMENTS);
    if (skipped.empty()) return 0;
    c->keep_original = true;
    log_printf("Configuration file %s: line%s %s skipped (not a group, key=value, comment or UTF-8 text)",
               c->file_name.c_str(), skipped.size() > 1 ? "s" : "", line_list(skipped).c_str());
    return 1;
}

int config_save(config_store* c) {
    if (c->file_name.empty()) return -1;
    const std::string bak = c->file_name + ".bak";
    bool moved = false;
    if (c->keep_original) {
        moved = std::rename(c->file_name.c_str(), bak.c_str()) == 0;
        if (!moved && errno != ENOENT) {
            log_printf("Configuration not saved: cannot keep the original as %s: %s", bak.c_str(),
                       std::strerror(errno));
            return -1;
        }
    }
    bool saved = false;
    try {
        saved = c->keys->save_to_file(c->file_name);
    } catch (const Glib::Error&) {
    }
    if (!saved) {
        // A full disk, most often: the next start must still find the original where it
        // looks for it.
        if (moved) std::rename(bak.c_str(), c->file_name.c_str());
        return -1;
    }
    if (moved)
        log_printf("Configuration file %s did not load cleanly: the original is kept as %s",
                   c->file_name.c_str(), bak.c_str());
    c->keep_original = false;
    return 0;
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
