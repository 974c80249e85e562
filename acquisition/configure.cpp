// Module configuration: validation against the shadow copy, scan lists, calibration write-back.
#include <cmath>
#include <cstring>

#include "byte_order.h"
#include "rack_internal.h"

namespace rack_internal {

namespace {

bool read_only_changed(const rack_module& m, const rack_module& sh) {
    if (std::memcmp(&m, &sh, 16) != 0) return true;
    if (m.adc_bits != sh.adc_bits || m.max_channels != sh.max_channels || m.n_ranges != sh.n_ranges) return true;
    if (m.flags != sh.flags || m.min_divisor != sh.min_divisor) return true;
    if (std::isnan(m.rate) || std::isnan(sh.rate) || m.rate != sh.rate) return true;
    return m.ranges != sh.ranges || m.calib != sh.calib;
}

bool power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }

// The active channels, and the entries an interleaved scan list takes its settings
// from, which for 16 channels or fewer are other ones.
template <class Visit>
bool for_scanned_entries(const rack_module& m, Visit visit) {
    for (int k = 0; k < m.n_channels; ++k)
        for (int e : {k, scan_entry(m, k)})
            if (!visit(e)) return false;
    return true;
}

}  // namespace

int scan_entry(const rack_module& m, int k) {
    if (!(m.flags & MODULE_INTERLEAVED)) return k;
    k = 2 * k;
    return k > 31 ? k - 31 : k;
}

uint16_t scan_list_word(const rack_module& m, int i) {
    const catalogue_row* row = catalogue_find(m.type, m.revision);
    if (!row) return 0;
    const scan_layout& l = *row->layout;
    const int n = m.n_channels;
    const int start = l.start >= 0 ? l.start : (m.flags & MODULE_IFACE_MASK) == 2 ? 4 : 3;
    const int k = scan_entry(m, (start + i) & (n - 1));
    const unsigned r = uint8_t(m.channels[k].range);
    unsigned word = unsigned(k) << l.channel_shift | l.fixed;
    if (l.range_codes)
        word |= r < unsigned(m.n_ranges) ? l.range_codes[r] : 0;
    else
        word |= r << l.range_shift;
    if (l.has_param) word |= unsigned(m.channels[k].param) << l.param_shift;
    // The option byte fills only the bits between the channel and the range.
    word |= unsigned(m.channels[0].param & l.option_mask) << l.option_shift;
    if (n > 16) word |= l.wide;
    return uint16_t(word);
}

int configure_module(int slot) {
    rack_module& m = rack_modules[slot];
    rack_module& sh = modules.shadow[slot];
    if (m.type == 0) return 0;

    auto fail = [&]() {
        m = sh;
        return -1;
    };
    if (read_only_changed(m, sh)) {
        set_error("Attempt to write read-only fields");
        return fail();
    }
    bool write = false;
    if (m.n_channels <= 0) {  // only possible when initialisation forces the write
        set_error("Invalid number of channels");
        return fail();
    }
    if (m.n_channels != sh.n_channels) {
        if (sample_clock.running) {
            set_error("Cannot change number of channels while running");
            return fail();
        }
        if (!power_of_two(m.n_channels) || m.n_channels > m.max_channels) {
            set_error("Invalid number of channels");
            return fail();
        }
        write = true;
    }
    const uint16_t divisor = sample_clock.divisor;
    uint16_t effective = divisor > m.min_divisor ? divisor : m.min_divisor;
    m.rate = BASE_CLOCK / effective / m.n_channels;
    for_scanned_entries(m, [&](int e) {
        if (m.channels[e].param != sh.channels[e].param || m.channels[e].range != sh.channels[e].range) write = true;
        return true;
    });
    if (!write) return 0;
    // Every range that goes into a scan word must be one of the module's, also one set
    // while its entry was not in use.
    bool valid = for_scanned_entries(m, [&](int e) {
        if (m.channels[e].range >= 0 && m.channels[e].range < m.n_ranges) return true;
        set_error("Channel %d: invalid range %d", e, int(m.channels[e].range));
        return false;
    });
    if (!valid) return fail();

    sh = m;
    uint8_t payload[65];
    payload[0] = uint8_t(slot);
    for (int i = 0; i < 32; ++i) byte_order::put_be16(payload + 1 + 2 * i, scan_list_word(m, i));
    if ((m.flags & MODULE_TWO_CALIB) && modules.calib_share[slot]) {
        uint8_t* first = modules.calib_share[slot] + 16;
        uint8_t* table = m.n_channels > 16 ? first + 8 * m.max_channels * m.n_ranges : first;
        m.calib = sh.calib = reinterpret_cast<rack_calib*>(table);
    }
    stream_layout_update();
    int r = tcp_write(CTRL_ADDR, payload, sizeof payload);
    if (r > 0) return 0;
    set_error("Slot %d, write error %d", slot, r);
    return -1;
}

}  // namespace rack_internal

using namespace rack_internal;

int rack_configure_module(int slot) {
    if (!stream.published) {
        set_error("Not initialized");
        return -1;
    }
    if (slot < 0 || slot >= RACK_SLOTS) {
        set_error("Invalid slot %d", slot);
        return -1;
    }
    return configure_module(slot);
}

int rack_write_calibration(int slot) {
    if (!stream.published) {
        set_error("Not initialized");
        return -1;
    }
    if (slot < 0 || slot >= RACK_SLOTS || rack_modules[slot].type == 0 || !modules.calib_share[slot]) return 0;
    const uint8_t* share = modules.calib_share[slot];
    int size = calib_share_size(rack_modules[slot]);
    int done = 0;
    while (size - done >= 128) {
        int r = tcp_write(MODULE_ADDR + uint32_t(slot), share + done, 128);
        if (r < 0) {
            set_transport_error(r);
            return r;
        }
        done += 128;
        sleep_ms(5);
    }
    if (done == size) return 0;
    uint8_t last[128];
    std::memset(last, 0xFF, sizeof last);
    std::memcpy(last, share + done, size_t(size - done));
    int r = tcp_write(MODULE_ADDR + uint32_t(slot), last, sizeof last);
    if (r < 0) {
        set_transport_error(r);
        return r;
    }
    return 0;
}
