// rack_sim: the simulated rack server as a program.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "rack_sim.h"

namespace {

volatile std::sig_atomic_t got_signal = 0;
void on_signal(int) { got_signal = 1; }

const char* const usage_text = R"(usage: rack_sim [options]
Simulated rack server: control on TCP port 3666 of the address, stream over UDP.

rack:
  --address A.B.C.D        IPv4 address to serve on (default 127.0.0.1)
  --hw N                   controller hardware version (default 3)
  --ident TEXT             identification text (default "DI_VIDI_v<hw>.0 rack_sim")
  --module SLOT:TYPE[:REV[:SERIAL]]
                           module in a slot (repeatable; TYPE 0 = empty). Without any
                           --module the default rack is used
  --ident-type SLOT:TYPE   the slot's identity read answers TYPE instead
  --no-calibration SLOT    the slot's memory holds the identity only
  --signal SLOT:CH:TERM[,TERM...]
                           input of one channel, in the range's units (mV for type 85);
                           TERM is dc=V, sine=AMP@FREQ[@PHASE], square=AMP@FREQ, noise=AMP.
                           Other channels of the slot keep their default inputs
pacing:
  --speed FACTOR           pace at FACTOR times the rack's frame rate (default 1)
  --fastest                no pacing at all
  --replay                 packet stream: repeat the first packets of a run (for headroom tests)
  --duration SECONDS       exit after this long (default: run until SIGINT/SIGTERM)
  --frames-per-run N       the stream falls quiet after N frames of a run
  --ext-sync HZ            external sync square wave (default 1, 0 = constant level)
  --sync-high              with --ext-sync 0 the external sync input stays high
  --stream-start WHEN      first datagram of a run: delayed (default, 1 ms after the
                           reply to the run-bit write), at-once (right after the reply)
                           or before-reply
faults (all off by default):
  --seed N                 seed of every random choice (default 1)
  --drop P --reorder P --duplicate P --cut P
                           packet stream, probability per data packet
  --frame-drop P           frame stream, probability per datagram
  --counter-gap P --short-frame P --long-frame P --repeated-marker P
                           frame stream, probability per frame
  --stats-every N          statistics packet after every N data packets (default 1000, 0 = never)
  --stats-counts A,B,C,D   counts the statistics packets carry (default 0,0,0,0)
  --never-quiet            keep streaming after the run bit is cleared
  --refuse CODE:STATUS     refuse requests with this code on the wire (0 = any) with STATUS
  --silent CODE            never answer requests with this code
  --ctrl-fault CODE:LENGTH:SKIP:COUNT:KIND[:ARG]
                           general rule; KIND refuse (ARG status), oversize (ARG extra bytes),
                           close, short-header, silent
records:
  --record-packets FILE    write a record of every data datagram sent to FILE (see README)
  --help                   this text
Numbers may be decimal or 0x hexadecimal. Counters are printed on exit.
)";

[[noreturn]] void die(const std::string& msg) {
    std::fprintf(stderr, "rack_sim: %s\n", msg.c_str());
    std::exit(2);
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        size_t next = s.find(sep, at);
        out.push_back(s.substr(at, next - at));
        if (next == std::string::npos) return out;
        at = next + 1;
    }
}

long long to_int(const std::string& s, const char* what) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 0);
    if (s.empty() || *end != 0 || errno != 0) die(std::string("bad number for ") + what + ": '" + s + "'");
    return v;
}

double to_double(const std::string& s, const char* what) {
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (s.empty() || *end != 0) die(std::string("bad number for ") + what + ": '" + s + "'");
    return v;
}

int to_slot(const std::string& s) {
    long long v = to_int(s, "slot");
    if (v < 0 || v >= rack_sim::SLOTS) die("slot must be 0 to 7: " + s);
    return static_cast<int>(v);
}

double to_prob(const std::string& s, const char* what) {
    double p = to_double(s, what);
    if (p < 0 || p > 1) die(std::string(what) + " must be a probability from 0 to 1");
    return p;
}

void parse_signal(rack_sim::config& cfg, const std::string& arg, bool* signal_set) {
    std::vector<std::string> parts = split(arg, ':');
    if (parts.size() != 3) die("--signal SLOT:CH:TERM[,TERM...]: " + arg);
    int slot = to_slot(parts[0]);
    long long ch = to_int(parts[1], "channel");
    if (ch < 0 || ch >= rack_sim::CHANNELS) die("channel must be 0 to 31: " + parts[1]);
    rack_sim::slot_spec& slot_cfg = cfg.slots[slot];
    if (!signal_set[slot]) {
        signal_set[slot] = true;
        slot_cfg.custom_signals = true;
        rack_sim::fill_default_signals(slot_cfg, slot);
    }
    rack_sim::signal_spec sig;
    for (const std::string& term : split(parts[2], ',')) {
        size_t eq = term.find('=');
        if (eq == std::string::npos) die("signal term KIND=VALUE expected: " + term);
        std::string kind = term.substr(0, eq);
        std::vector<std::string> v = split(term.substr(eq + 1), '@');
        if (kind == "dc" && v.size() == 1) {
            sig.dc = to_double(v[0], "dc");
        } else if (kind == "sine" && (v.size() == 2 || v.size() == 3)) {
            sig.sine_amp = to_double(v[0], "sine");
            sig.sine_freq = to_double(v[1], "sine");
            if (v.size() == 3) sig.sine_phase = to_double(v[2], "sine");
        } else if (kind == "square" && v.size() == 2) {
            sig.square_amp = to_double(v[0], "square");
            sig.square_freq = to_double(v[1], "square");
        } else if (kind == "noise" && v.size() == 1) {
            sig.noise_amp = to_double(v[0], "noise");
        } else {
            die("bad signal term: " + term);
        }
    }
    slot_cfg.signals[ch] = sig;
}

rack_sim::ctrl_fault parse_ctrl_fault(const std::string& arg) {
    std::vector<std::string> p = split(arg, ':');
    if (p.size() < 5 || p.size() > 6) die("--ctrl-fault CODE:LENGTH:SKIP:COUNT:KIND[:ARG]: " + arg);
    rack_sim::ctrl_fault f;
    f.code = static_cast<uint32_t>(to_int(p[0], "code"));
    f.length = static_cast<uint32_t>(to_int(p[1], "length"));
    f.skip = static_cast<int>(to_int(p[2], "skip"));
    f.count = static_cast<int>(to_int(p[3], "count"));
    const std::string& k = p[4];
    if (k == "refuse") f.kind = rack_sim::ctrl_fault::refuse;
    else if (k == "oversize") f.kind = rack_sim::ctrl_fault::oversize;
    else if (k == "close") f.kind = rack_sim::ctrl_fault::close_midway;
    else if (k == "short-header") f.kind = rack_sim::ctrl_fault::short_header;
    else if (k == "silent") f.kind = rack_sim::ctrl_fault::silent;
    else die("unknown control fault kind: " + k);
    if (p.size() == 6) {
        long long a = to_int(p[5], "argument");
        if (f.kind == rack_sim::ctrl_fault::refuse) f.status = static_cast<int32_t>(static_cast<uint32_t>(a));
        else f.extra = static_cast<int>(a);
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    rack_sim::config cfg;
    bool any_module = false;
    rack_sim::slot_spec modules[rack_sim::SLOTS];
    bool signal_set[rack_sim::SLOTS] = {};
    std::vector<std::string> signal_args;
    std::vector<std::pair<int, int>> ident_types;
    std::vector<int> no_calibration;

    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) die("option " + opt + " needs a value");
            return argv[++i];
        };
        auto& f = cfg.faults;
        if (opt == "--help" || opt == "-h") {
            std::fputs(usage_text, stdout);
            return 0;
        } else if (opt == "--address") cfg.address = value();
        else if (opt == "--hw") cfg.hw = static_cast<int>(to_int(value(), "--hw"));
        else if (opt == "--ident") cfg.ident = value();
        else if (opt == "--module") {
            std::vector<std::string> p = split(value(), ':');
            if (p.size() < 2 || p.size() > 4) die("--module SLOT:TYPE[:REV[:SERIAL]]");
            int slot = to_slot(p[0]);
            modules[slot].type = static_cast<int>(to_int(p[1], "type"));
            if (p.size() > 2) modules[slot].revision = static_cast<int>(to_int(p[2], "revision"));
            if (p.size() > 3) modules[slot].serial = p[3];
            any_module = true;
        } else if (opt == "--ident-type") {
            std::vector<std::string> p = split(value(), ':');
            if (p.size() != 2) die("--ident-type SLOT:TYPE");
            ident_types.emplace_back(to_slot(p[0]), static_cast<int>(to_int(p[1], "type")) & 0xFF);
        } else if (opt == "--no-calibration") no_calibration.push_back(to_slot(value()));
        else if (opt == "--signal") signal_args.push_back(value());
        else if (opt == "--speed") cfg.speed = to_double(value(), "--speed");
        else if (opt == "--fastest") cfg.fastest = true;
        else if (opt == "--replay") cfg.replay = true;
        else if (opt == "--duration") cfg.duration = to_double(value(), "--duration");
        else if (opt == "--frames-per-run") cfg.frames_per_run = static_cast<uint64_t>(to_int(value(), "--frames-per-run"));
        else if (opt == "--ext-sync") cfg.ext_sync_hz = to_double(value(), "--ext-sync");
        else if (opt == "--sync-high") cfg.ext_sync_high = true;
        else if (opt == "--stream-start") {
            std::string when = value();
            if (when == "delayed") cfg.stream_start = rack_sim::config::after_delay;
            else if (when == "at-once") cfg.stream_start = rack_sim::config::at_once;
            else if (when == "before-reply") cfg.stream_start = rack_sim::config::before_reply;
            else die("--stream-start delayed|at-once|before-reply: " + when);
        }
        else if (opt == "--seed") f.seed = static_cast<uint64_t>(to_int(value(), "--seed"));
        else if (opt == "--drop") f.drop = to_prob(value(), "--drop");
        else if (opt == "--reorder") f.reorder = to_prob(value(), "--reorder");
        else if (opt == "--duplicate") f.duplicate = to_prob(value(), "--duplicate");
        else if (opt == "--cut") f.cut = to_prob(value(), "--cut");
        else if (opt == "--frame-drop") f.frame_drop = to_prob(value(), "--frame-drop");
        else if (opt == "--counter-gap") f.counter_gap = to_prob(value(), "--counter-gap");
        else if (opt == "--short-frame") f.short_frame = to_prob(value(), "--short-frame");
        else if (opt == "--long-frame") f.long_frame = to_prob(value(), "--long-frame");
        else if (opt == "--repeated-marker") f.repeated_marker = to_prob(value(), "--repeated-marker");
        else if (opt == "--stats-every") f.stats_every = static_cast<int>(to_int(value(), "--stats-every"));
        else if (opt == "--stats-counts") {
            std::vector<std::string> p = split(value(), ',');
            if (p.size() != 4) die("--stats-counts A,B,C,D");
            for (int k = 0; k < 4; ++k) f.stats_counts[k] = static_cast<uint16_t>(to_int(p[k], "--stats-counts"));
        } else if (opt == "--never-quiet") f.never_quiet = true;
        else if (opt == "--record-packets") cfg.record_file = value();
        else if (opt == "--refuse") {
            std::vector<std::string> p = split(value(), ':');
            if (p.size() != 2) die("--refuse CODE:STATUS");
            rack_sim::ctrl_fault rule;
            rule.code = static_cast<uint32_t>(to_int(p[0], "code"));
            rule.status = static_cast<int32_t>(static_cast<uint32_t>(to_int(p[1], "status")));
            if (rule.status >= 0) die("--refuse: the status must be negative (e.g. 0xFFFF0000)");
            f.ctrl.push_back(rule);
        } else if (opt == "--silent") {
            rack_sim::ctrl_fault rule;
            rule.code = static_cast<uint32_t>(to_int(value(), "code"));
            rule.kind = rack_sim::ctrl_fault::silent;
            f.ctrl.push_back(rule);
        } else if (opt == "--ctrl-fault") f.ctrl.push_back(parse_ctrl_fault(value()));
        else die("unknown option " + opt + " (see --help)");
    }

    if (any_module)
        for (int s = 0; s < rack_sim::SLOTS; ++s) cfg.slots[s] = modules[s];
    else
        cfg.slots = rack_sim::default_rack().slots;
    for (auto [slot, type] : ident_types) cfg.slots[slot].ident_type = type;
    for (int slot : no_calibration) cfg.slots[slot].empty_calibration = true;
    for (const std::string& a : signal_args) parse_signal(cfg, a, signal_set);

    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    rack_sim::server srv;
    std::string error;
    if (!srv.start(cfg, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "rack_sim: serving on %s:%d, hardware version %d\n", cfg.address.c_str(), rack_sim::PORT,
                 cfg.hw);
    while (!got_signal && srv.running()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    srv.stop();
    std::fputs(rack_sim::format_counters(srv.get_counters()).c_str(), stdout);
    return 0;
}
