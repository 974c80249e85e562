// Library initialisation, module discovery and shut-down.
#include <cstdlib>
#include <cstring>

#include "rack_internal.h"

rack_module rack_modules[RACK_SLOTS];
ring_entry* ring_published = nullptr;
uint8_t* calib_block = nullptr;
uint8_t* calib_share[RACK_SLOTS];
int bridge_count = 0;
int hw_version = 1;

namespace {

rack_config_callback config_callback = nullptr;
rack_ident_callback ident_callback = nullptr;
uint8_t computed_mask = 0;
uint8_t present_mask = 0;
int share_offset[RACK_SLOTS];
char ident_text[IDENT_LEN];
void* ring_storage = nullptr;

void release_ring() {
    std::free(ring_storage);
    ring_storage = nullptr;
}

void compute_calibration(int slot) {
    rack_module& m = rack_modules[slot];
    const float codes = m.adc_bits == 18 ? 262144.0f : 65536.0f;
    for (int r = 0; r < m.n_ranges; ++r) {
        float span = m.ranges[r].max - m.ranges[r].min;
        float base = m.ranges[r].min;
        if (m.type == 85) {
            if (m.revision != 0) {
                base *= 1.25f;
                span *= 1.25f;
            } else if (r != 0) {
                base *= 0.999f;
                span *= 0.999f;
            }
        }
        m.calib[r] = rack_calib{span / codes, base};
    }
    for (int ch = 1; ch < m.max_channels; ++ch)
        std::memcpy(&m.calib[ch * m.n_ranges], &m.calib[0], sizeof(rack_calib) * size_t(m.n_ranges));
    if (m.flags & MODULE_TWO_CALIB) {
        size_t table = sizeof(rack_calib) * size_t(m.max_channels) * size_t(m.n_ranges);
        std::memcpy(reinterpret_cast<uint8_t*>(m.calib) + table, m.calib, table);
    }
    std::memcpy(calib_share[slot], &m, 16);
}

// Identity to descriptor; returns the slot's calibration share in bytes, 0 when empty.
int discover_slot(int slot) {
    module_ident id{};  // bytes a short reply leaves out read as zero
    if (tcp_read(MODULE_ADDR + uint32_t(slot), &id, sizeof id) < 0) return 0;
    if (id.type == 255 && ident_callback) {
        if (const module_ident* supplied = ident_callback(slot)) {
            id = *supplied;
            computed_mask |= uint8_t(1u << slot);
        }
    }
    rack_module& m = rack_modules[slot];
    if (!catalogue_fill(&m, id)) {
        std::memset(&m, 0, sizeof m);
        append_error("\nUnknown module type %d @ slot %d", id.type, slot);
        return 0;
    }
    present_mask |= uint8_t(1u << slot);
    if (m.type == 85) ++bridge_count;
    clock_limits_module(m);
    char letter[2] = {m.revision ? char(0x60 + m.revision) : '\0', '\0'};
    append_error("\n slot %d: tavo%d%s, s/n %s", slot, m.type, letter, m.serial);
    return calib_share_size(m);
}

ring_entry* fail_connected() {
    server_disconnect();
    release_ring();
    return nullptr;
}

}  // namespace

void rack_set_config_callback(rack_config_callback cb) { config_callback = cb; }
void rack_set_ident_callback(rack_ident_callback cb) { ident_callback = cb; }

ring_entry* rack_init(int n_entries, const char* server) {
    computed_mask = 0;
    if (ring_published) {
        set_error("Already initialized");
        return nullptr;
    }
    if (server == nullptr) server = "";
    // Service mode belongs to this initialisation alone: a plain address after a "raw:"
    // one must get full-size entries and the decoding listener.
    rack_service_mode = std::strncmp(server, "raw:", 4) == 0;
    if (rack_service_mode) server += 4;
    const size_t entry_size = rack_service_mode ? sizeof(uint16_t) : sizeof(ring_entry);
    if (unsigned(n_entries) & (unsigned(n_entries) - 1)) {
        set_error("Number of samples is not power of 2");
        return nullptr;
    }
    if (n_entries < 0x100000) {
        set_error("Number of samples is too small (1 MS minimum)");
        return nullptr;
    }
    // A failed initialisation leaves its connection for rack_close; a retry without
    // it must not leak that connection or the calibration block.
    server_disconnect();
    std::free(calib_block);
    calib_block = nullptr;
    release_ring();

    ring_storage = std::calloc(size_t(n_entries), entry_size);
    if (!ring_storage) {
        set_error("No memory for ring buffer");
        return nullptr;
    }
    rack_error[0] = 0;
    std::memset(rack_modules, 0, sizeof rack_modules);
    std::memset(module_shadow, 0, sizeof module_shadow);
    std::memset(calib_share, 0, sizeof calib_share);
    stream_layout_update();
    present_mask = 0;
    bridge_count = 0;

    int version = 1;
    if (server_connect(ring_storage, n_entries, server, &version, ident_text, IDENT_LEN) != 0) {
        if (rack_error[0] == 0) set_error("Cannot connect to server");
        release_ring();
        return nullptr;
    }
    hw_version = version;

    std::memset(reg8, 0, sizeof reg8);
    ring_published = static_cast<ring_entry*>(ring_storage);
    int stopped = rack_stop();
    ring_published = nullptr;
    if (stopped != 0) {
        set_error("Rack communication failure");
        return fail_connected();
    }

    clock_limits_start(version);
    set_error("Device: %s", ident_text);

    int total = 0;
    int found = 0;
    for (int s = 0; s < RACK_SLOTS; ++s) {
        int share = discover_slot(s);
        if (share == 0) continue;
        share_offset[s] = total;
        total += share;
        ++found;
    }
    if (found == 0 && !rack_service_mode) {
        append_error("\nNo modules found");
        return fail_connected();
    }
    clock_limits_finish(found);

    if (v3_mode) {
        clock_v3_setup(present_mask);
        if (clock_apply() != 0 || ctrl_write_regs(9, 8, reg9) != 0) {
            append_error("\nCannot configure rack controller");
            return fail_connected();
        }
        uint32_t mask = rack_service_mode ? 0 : present_mask;
        if (tcp_write(TARGET_PACKET_MODE | mask, nullptr, 0) < 0 && !rack_service_mode) {
            append_error("\nHardware v3+ detected, but server doesn't\nsupport it. Consider upgrade.");
            return fail_connected();
        }
    }

    calib_block = static_cast<uint8_t*>(std::calloc(size_t(total > 0 ? total : 1), 1));
    if (!calib_block) {
        set_error("No memory for calibration");
        return fail_connected();
    }
    for (int s = 0; s < RACK_SLOTS; ++s) {
        if (!(present_mask >> s & 1)) continue;
        rack_module& m = rack_modules[s];
        calib_share[s] = calib_block + share_offset[s];
        m.calib = reinterpret_cast<rack_calib*>(calib_share[s] + 16);
        if (computed_mask >> s & 1)
            compute_calibration(s);
        else
            (void)tcp_read(MODULE_ADDR + uint32_t(s), calib_share[s], calib_share_size(m));
    }
    std::memcpy(module_shadow, rack_modules, sizeof module_shadow);
    stream_layout_update();

    if (config_callback) config_callback();

    ring_published = static_cast<ring_entry*>(ring_storage);
    for (int s = 0; s < RACK_SLOTS; ++s) {
        module_shadow[s].n_channels = 0;
        if (rack_configure_module(s) != 0) {
            ring_published = nullptr;
            return fail_connected();
        }
    }
    return ring_published;
}

void rack_close() {
    (void)rack_stop();
    server_disconnect();
    std::free(calib_block);
    calib_block = nullptr;
    std::memset(calib_share, 0, sizeof calib_share);
    ring_published = nullptr;
    release_ring();
}
