// Library initialisation, module discovery and shut-down.
#include <cstdlib>
#include <cstring>

#include "rack_internal.h"

rack_module rack_modules[RACK_SLOTS];

namespace rack_internal {

module_state modules;

namespace {

void* ring_allocation = nullptr;  // what rack_init allocated; the listener writes into it

void release_ring() {
    if (stream.storage == ring_allocation) stream.storage = nullptr;
    std::free(ring_allocation);
    ring_allocation = nullptr;
}

void release_calibration() {
    std::free(modules.calib_block);
    modules.calib_block = nullptr;
    std::memset(modules.calib_share, 0, sizeof modules.calib_share);
}

// Identity to descriptor; returns the slot's calibration share in bytes, 0 when empty.
int discover_slot(int slot) {
    module_ident id{};  // bytes a short reply leaves out read as zero
    if (tcp_read(MODULE_ADDR + uint32_t(slot), &id, sizeof id) < 0) return 0;
    if (id.type == 255 && modules.ident_callback) {
        if (const module_ident* supplied = modules.ident_callback(slot)) {
            id = *supplied;
            modules.computed_mask |= uint8_t(1u << slot);
        }
    }
    rack_module& m = rack_modules[slot];
    if (!catalogue_fill(&m, id)) {
        std::memset(&m, 0, sizeof m);
        append_error("\nUnknown module type %d @ slot %d", id.type, slot);
        return 0;
    }
    modules.present_mask |= uint8_t(1u << slot);
    if (is_bridge(m)) ++modules.bridge_count;
    clock_limits_module(m);
    char letter[2] = {m.revision ? char(0x60 + m.revision) : '\0', '\0'};
    append_error("\n slot %d: tavo%d%s, s/n %s", slot, m.type, letter, m.serial);
    return calib_share_size(m);
}

// Discovers slots 0 to 7 into rack_modules; the number of modules found.
int discover_modules() {
    int total = 0;
    int found = 0;
    for (int s = 0; s < RACK_SLOTS; ++s) {
        int share = discover_slot(s);
        if (share == 0) continue;
        modules.share_offset[s] = total;
        total += share;
        ++found;
    }
    return found;
}

// Version 3 and later: registers 8 and 9, and the packet stream of the present slots.
bool set_up_controller() {
    clock_v3_setup(modules.present_mask);
    if (clock_apply() != 0 || ctrl_write_regs(9, 8, sample_clock.reg9) != 0) {
        append_error("\nCannot configure rack controller");
        return false;
    }
    uint32_t mask = stream.service_mode ? 0 : modules.present_mask;
    if (tcp_write(TARGET_PACKET_MODE | mask, nullptr, 0) < 0 && !stream.service_mode) {
        append_error("\nHardware v3+ detected, but server doesn't\nsupport it. Consider upgrade.");
        return false;
    }
    return true;
}

// Each present slot's share of one block: read from the module, or computed for an
// identity the callback supplied.
bool fill_calibration() {
    int total = 0;
    for (int s = 0; s < RACK_SLOTS; ++s)
        if (modules.present_mask >> s & 1) total = modules.share_offset[s] + calib_share_size(rack_modules[s]);
    modules.calib_block = static_cast<uint8_t*>(std::calloc(size_t(total > 0 ? total : 1), 1));
    if (!modules.calib_block) {
        set_error("No memory for calibration");
        return false;
    }
    for (int s = 0; s < RACK_SLOTS; ++s) {
        if (!(modules.present_mask >> s & 1)) continue;
        rack_module& m = rack_modules[s];
        uint8_t* share = modules.calib_share[s] = modules.calib_block + modules.share_offset[s];
        m.calib = reinterpret_cast<rack_calib*>(share + 16);
        if (modules.computed_mask >> s & 1)
            compute_calibration(m, share);
        else
            (void)tcp_read(MODULE_ADDR + uint32_t(s), share, calib_share_size(m));
    }
    return true;
}

ring_entry* fail_connected() {
    server_disconnect();
    release_ring();
    return nullptr;
}

}  // namespace

}  // namespace rack_internal

using namespace rack_internal;

void rack_set_config_callback(rack_config_callback cb) { modules.config_callback = cb; }
void rack_set_ident_callback(rack_ident_callback cb) { modules.ident_callback = cb; }

ring_entry* rack_init(int n_entries, const char* server) {
    modules.computed_mask = 0;
    if (stream.published) {
        set_error("Already initialized");
        return nullptr;
    }
    if (server == nullptr) server = "";
    // Service mode belongs to this initialisation alone: a plain address after a "raw:"
    // one must get full-size entries and the decoding listener.
    stream.service_mode = std::strncmp(server, "raw:", 4) == 0;
    if (stream.service_mode) server += 4;
    const size_t entry_size = stream.service_mode ? sizeof(uint16_t) : sizeof(ring_entry);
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
    release_calibration();
    release_ring();

    void* ring = ring_allocation = std::calloc(size_t(n_entries), entry_size);
    if (!ring) {
        set_error("No memory for ring buffer");
        return nullptr;
    }
    rack_error[0] = 0;
    std::memset(rack_modules, 0, sizeof rack_modules);
    std::memset(modules.shadow, 0, sizeof modules.shadow);
    stream_layout_update();
    modules.present_mask = 0;
    modules.bridge_count = 0;

    {
        // The position outlives the connection so that a reader keeps its place, and a
        // reader takes it as an index into this ring: it must lie inside it.
        std::lock_guard<std::mutex> lock(stream.mutex);
        stream.write_pos &= uint32_t(n_entries) - 1;
    }

    int version = 1;
    if (server_connect(ring, n_entries, server, &version, connection.ident, IDENT_LEN) != 0) {
        if (rack_error[0] == 0) set_error("Cannot connect to server");
        release_ring();
        return nullptr;
    }
    connection.hw_version = version;

    std::memset(sample_clock.reg8, 0, sizeof sample_clock.reg8);
    if (set_running(0) != 0) {
        set_error("Rack communication failure");
        return fail_connected();
    }

    clock_limits_start(version);
    set_error("Device: %s", connection.ident);
    int found = discover_modules();
    if (found == 0 && !stream.service_mode) {
        append_error("\nNo modules found");
        return fail_connected();
    }
    clock_limits_finish(found);
    if (sample_clock.v3_mode && !set_up_controller()) return fail_connected();
    if (!fill_calibration()) return fail_connected();
    std::memcpy(modules.shadow, rack_modules, sizeof modules.shadow);
    stream_layout_update();

    // The callback may edit descriptors and the clock; the library is not yet
    // initialised for it, so configuration and start/stop refuse.
    if (modules.config_callback) modules.config_callback();

    stream.published = static_cast<ring_entry*>(ring);
    for (int s = 0; s < RACK_SLOTS; ++s) {
        modules.shadow[s].n_channels = 0;  // the scan list is written whatever changed
        if (configure_module(s) != 0) {
            stream.published = nullptr;
            return fail_connected();
        }
    }
    return stream.published;
}

void rack_close() {
    (void)rack_stop();
    server_disconnect();
    release_calibration();
    stream.published = nullptr;
    release_ring();
}
