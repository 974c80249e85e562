// The configuration loader on a hand-edited file. Input: 8 bytes choosing the module
// of each slot, 1 byte choosing the controller, then the file's bytes.
//
// Checks: the loader keeps exactly what a clean file holds (a file that is UTF-8 and
// reads as a whole loads cleanly, with every value as read whole); the values reach the
// application only within their limits (module settings, clock divisor, server address,
// window placement); what is saved reads back cleanly with the same values and the same
// module settings; a file that did not load cleanly is kept beside the saved one.
#include <glib.h>
#include <glibmm/keyfile.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/modules.h"
#include "core/placement.h"
#include "core/session.h"
#include "fuzz_check.h"
#include "sampling/rack_settings.h"
#include "settings/settings.h"
#include "testing.h"

namespace {

app::config_store* config = nullptr;

constexpr size_t PREFIX = RACK_SLOTS + 1;

// The modules a slot may hold: an empty slot, then identities of every catalogue row.
const module_ident identities[] = {
    {0, 0, ""},  {10, 0, "a"}, {10, 1, "b"}, {10, 2, "c"}, {10, 3, "d"}, {11, 0, "e"}, {12, 0, "f"},
    {15, 0, "g"}, {16, 0, "h"}, {17, 0, "i"}, {31, 0, "j"}, {34, 0, "k"}, {85, 0, "l"}, {85, 1, "m"},
};
constexpr int N_IDENTITIES = sizeof identities / sizeof identities[0];

std::string work_dir() {
    static std::string dir = [] {
        const char* base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string templ = std::string(base) + "/tavo_fuzz_config.XXXXXX";
        FUZZ_CHECK(mkdtemp(templ.data()) != nullptr, "cannot make a directory under %s", base);
        static std::string removed = templ;
        std::atexit([] { std::filesystem::remove_all(removed); });
        return templ;
    }();
    return dir;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Discovery as rack_init leaves it, without a server: the modules and the clock limits.
void discover(const uint8_t* choice) {
    module_ident ids[RACK_SLOTS];
    for (int s = 0; s < RACK_SLOTS; ++s) ids[s] = identities[choice[s] % N_IDENTITIES];
    rack_testing::discover(ids, choice[RACK_SLOTS] % 4);
}

struct module_settings {
    int8_t n_channels;
    int8_t range[32];
    uint8_t param[32];
    uint16_t app_flags[32];
    bool operator==(const module_settings&) const = default;
};

struct applied {
    module_settings modules[RACK_SLOTS];
    int clock_divisor;
    bool operator==(const applied&) const = default;
};

applied apply_settings(const uint8_t* choice) {
    discover(choice);
    rack_module defaults[RACK_SLOTS];
    std::memcpy(defaults, rack_modules, sizeof defaults);
    app::rack_settings_begin(config);
    app::load_module_settings();

    applied out{};
    for (int s = 0; s < RACK_SLOTS; ++s) {
        const rack_module& m = rack_modules[s];
        const rack_module& d = defaults[s];
        FUZZ_CHECK(std::memcmp(&m, &d, 16) == 0 && m.max_channels == d.max_channels && m.n_ranges == d.n_ranges &&
                       m.flags == d.flags && m.adc_bits == d.adc_bits,
                   "slot %d: a fixed field of the descriptor changed", s);
        if (m.type == 0) continue;
        const int n = m.n_channels;
        FUZZ_CHECK(n == d.n_channels || (n >= 1 && n <= m.max_channels && (n & (n - 1)) == 0),
                   "slot %d: %d channels applied, the module has %d", s, n, int(m.max_channels));
        for (int c = 0; c < 32; ++c) {
            const rack_channel& ch = m.channels[c];
            FUZZ_CHECK(ch.range == d.channels[c].range || (ch.range >= 0 && ch.range < m.n_ranges),
                       "slot %d channel %d: range %d of %d applied", s, c, int(ch.range), int(m.n_ranges));
            FUZZ_CHECK((ch.app_flags & ~0x10) == 0 && (ch.app_flags == 0 || c < n),
                       "slot %d channel %d: flags 0x%x with %d active channels", s, c, ch.app_flags, n);
            FUZZ_CHECK(ch.param == d.channels[c].param || (m.type == 31 && c == 0),
                       "slot %d channel %d: parameter %d applied to type %d", s, c, ch.param, m.type);
            out.modules[s].range[c] = ch.range;
            out.modules[s].param[c] = ch.param;
            out.modules[s].app_flags[c] = ch.app_flags;
        }
        out.modules[s].n_channels = m.n_channels;
    }
    const uint32_t mask = app::save_module_mask();
    for (int s = 0; s < RACK_SLOTS; ++s)
        FUZZ_CHECK(!(mask >> s & 1) || rack_modules[s].type != 0, "save mask 0x%x names empty slot %d", mask, s);
    int min = 0, max = 0;
    const int running = rack_get_clock(nullptr, &min, &max);
    const int divisor = app::rack_settings().clock_divisor;
    FUZZ_CHECK(divisor >= min && divisor <= max, "divisor %d applied, limits %d to %d", divisor, min, max);
    FUZZ_CHECK(divisor == running, "the application shows divisor %d, the library runs %d", divisor, running);
    out.clock_divisor = divisor;
    return out;
}

void check_server_address() {
    const std::string stored = app::config_get_str(config, "server", "ip", "127.0.0.1");
    app::set_server_ip(stored.c_str());
    const size_t len = strnlen(app::session().server_ip, sizeof app::session().server_ip);
    FUZZ_CHECK(len < sizeof app::session().server_ip, "server address not terminated");
    const size_t room = app::SERVER_IP_CHARS + (stored.compare(0, 4, "raw:") == 0 ? 4 : 0);
    // Cut at the room, or before the character that the room would split.
    const size_t whole = std::min(stored.size(), room);
    const bool cut_before_a_character = len < whole && whole - len < 4 && (uint8_t(stored[len]) & 0xC0) == 0xC0;
    FUZZ_CHECK((len == whole || cut_before_a_character) && stored.compare(0, len, app::session().server_ip) == 0,
               "server address \"%s\" from \"%s\"", app::session().server_ip, stored.c_str());
    FUZZ_CHECK(g_utf8_validate(app::session().server_ip, gssize(len), nullptr) ||
                   !g_utf8_validate(stored.data(), gssize(stored.size()), nullptr),
               "server address \"%s\" is no longer UTF-8", app::session().server_ip);
}

void check_placement() {
    const app::rect stored{app::config_get_int(config, "placement", "X", INT32_MIN),
                           app::config_get_int(config, "placement", "Y", INT32_MIN),
                           app::config_get_int(config, "placement", "Width", 0),
                           app::config_get_int(config, "placement", "Height", 0)};
    const app::rect areas[] = {{0, 0, 1920, 1080}, {1920, -200, 1280, 1024}};
    for (const app::rect& area : areas) {
        const app::rect w = app::clamp_placement(stored, area);
        auto inside = [](int64_t at, int64_t size, int64_t lo, int64_t room) {
            return size <= room && at >= lo && at + (size > 0 ? size : 0) <= lo + room;
        };
        FUZZ_CHECK(inside(w.x, w.width, area.x, area.width) && inside(w.y, w.height, area.y, area.height),
                   "window %d,%d %dx%d from %d,%d %dx%d outside the area %d,%d %dx%d", w.x, w.y, w.width, w.height,
                   stored.x, stored.y, stored.width, stored.height, area.x, area.y, area.width, area.height);
        FUZZ_CHECK(w.width == std::min(stored.width, area.width) && w.height == std::min(stored.height, area.height),
                   "size %dx%d from %dx%d", w.width, w.height, stored.width, stored.height);
    }
}

// The file as Glib reads it whole, a byte order mark at its start and the carriage
// returns that end its lines dropped as the loader drops them; false when it is not
// UTF-8 or does not read as a whole.
bool read_whole(const std::string& text, Glib::KeyFile& keys) {
    std::string lf;
    for (size_t i = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0; i < text.size(); ++i) {
        size_t end = i;
        while (end < text.size() && text[end] == '\r') ++end;
        if (end > i && (end == text.size() || text[end] == '\n'))
            i = end - 1;  // a run of carriage returns at a line's end
        else
            lf += text[i];
    }
    if (!g_utf8_validate(lf.data(), gssize(lf.size()), nullptr)) return false;
    try {
        return keys.load_from_data(lf, Glib::KEY_FILE_KEEP_COMMENTS);
    } catch (const Glib::Error&) {
        return false;
    }
}

const char* const ABSENT = "\x01" "absent";

std::string value_of(const Glib::KeyFile& keys, const Glib::ustring& group, const Glib::ustring& key) {
    try {
        return keys.get_string(group, key);
    } catch (const Glib::Error&) {
        return ABSENT;
    }
}

// Every key of `keys` reads the same through the store.
void check_same_values(const Glib::KeyFile& keys, const app::config_store* store, const char* what) {
    for (const Glib::ustring& g : keys.get_groups())
        for (const Glib::ustring& k : keys.get_keys(g)) {
            const std::string want = value_of(keys, g, k);
            const std::string got = app::config_get_str(store, g.c_str(), k.c_str(), ABSENT);
            FUZZ_CHECK(got == want, "%s: [%s] %s reads \"%s\", \"%s\" expected", what, g.c_str(), k.c_str(),
                       got.c_str(), want.c_str());
        }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // GLib warns on stderr about its own error handling when a value ends in a lone
    // backslash; thousands of those lines would only slow the run down.
    g_log_set_handler("GLib", G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {},
                      nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < PREFIX || size > 16384) return -1;
    const uint8_t* choice = data;
    const std::string text(reinterpret_cast<const char*>(data + PREFIX), size - PREFIX);
    const std::string file = work_dir() + "/osc.cfg";
    const std::string bak = file + ".bak";
    std::filesystem::remove(bak);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;

    app::log_drop_pending();
    config = app::config_new(file);
    const int r = app::config_load(config);
    FUZZ_CHECK(r == 0 || r == 1, "load of a readable file gave %d", r);

    Glib::KeyFile whole;
    const bool clean_text = g_utf8_validate(text.data(), gssize(text.size()), nullptr);
    if (clean_text) {
        const bool reads = read_whole(text, whole);
        FUZZ_CHECK(reads == (r == 0), "the file %s as a whole, yet the loader gave %d", reads ? "reads" : "fails", r);
        if (reads) check_same_values(whole, config, "loaded");
    }

    check_server_address();
    check_placement();
    const applied first = apply_settings(choice);

    // Saved and read back: a clean file with the same values and the same settings.
    app::store_settings(config);
    FUZZ_CHECK(app::config_save(config) == 0, "save failed");
    if (r == 0)
        FUZZ_CHECK(!std::filesystem::exists(bak), "a clean file was backed up");
    else
        FUZZ_CHECK(read_file(bak) == text, "the original of a file with skipped lines is not kept");
    const std::string saved_text = read_file(file);
    Glib::KeyFile saved;
    FUZZ_CHECK(read_whole(saved_text, saved), "the saved file does not read as a whole:\n%s", saved_text.c_str());
    check_same_values(saved, config, "before saving");

    app::config_store* reloaded = app::config_new(file);
    FUZZ_CHECK(app::config_load(reloaded) == 0, "the saved file does not load cleanly:\n%s", saved_text.c_str());
    check_same_values(saved, reloaded, "reloaded");
    app::config_free(config);
    config = reloaded;
    const applied second = apply_settings(choice);
    FUZZ_CHECK(second == first, "module settings or divisor changed by a save and reload");

    app::config_free(config);
    config = nullptr;
    app::log_drop_pending();
    return 0;
}
