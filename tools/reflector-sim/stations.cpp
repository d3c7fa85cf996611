// Simulated stations: they hold the floor of a talkgroup and send Opus audio
// at the real 20 ms pace; the demo lets a few of them talk now and then.
#include "reflector-sim/events.h"
#include "reflector-sim/protocol.h"
#include "reflector-sim/server.h"
#include "reflector-sim/sim_clock.h"

#include <algorithm>

namespace sim {

// Takes the floor for a simulated call and queues it for station_timers, which does the sending. A
// call can talk on only one talkgroup at a time, and a talkgroup that already has a holder is
// refused.
bool Server::start_station(uint32_t tg, const std::string &call, int seconds,
                           const AudioSource &src) {
    for (auto &s : stations_)
        if (s->call == call) {
            events().emit(Event("talk_refused")
                              .str("call", call)
                              .num("tg", tg)
                              .str("reason", "station is talking"));
            return false;
        }
    auto it = floors_.find(tg);
    if (it != floors_.end()) {
        events().emit(Event("talk_refused")
                          .str("call", call)
                          .num("tg", tg)
                          .str("reason", "floor taken")
                          .str("holder", it->second.call));
        return false;
    }
    auto s = std::make_unique<Station>();
    s->call = call;
    s->tg = tg;
    s->source = src;
    s->enc = std::make_unique<OpusEnc>();
    // The encoder is checked before take_floor, so a failure here leaves no floor held by a
    // station that never starts.
    if (!s->enc->ok()) return false;
    int64_t now = now_ms();
    // The first frame is due at once. With seconds at 0 the end is due too, so station_timers
    // sends nothing and just stops the station.
    s->next_ms = now;
    s->end_ms = now + int64_t(seconds) * 1000;
    take_floor(tg, call, 0);
    events().emit(Event("station_start")
                      .str("call", call)
                      .num("tg", tg)
                      .num("seconds", seconds)
                      .real("tone_hz", src.file.empty() ? src.tone_hz : 0.0)
                      .flag("file", !src.file.empty()));
    stations_.push_back(std::move(s));
    return true;
}

// Returns the earliest deadline of all stations, or 0 when none is talking. The end time counts as
// well as the next frame, because after the last frame next_ms has reached end_ms or gone past it.
int64_t Server::next_station_ms() const {
    int64_t next = 0;
    for (const auto &s : stations_) {
        int64_t t = std::min(s->next_ms, s->end_ms);
        if (!next || t < next) next = t;
    }
    return next;
}

void Server::station_timers(int64_t now) {
    for (auto it = stations_.begin(); it != stations_.end();) {
        Station &s = **it;
        // Catch up after a late wake-up, but never burst more than five frames.
        int burst = 0;
        // A wake-up 70 ms late sends the frames due at 0, 20, 40 and 60 ms. A later one stops
        // after five, and next_ms stays in the past so that the next call goes on from there.
        while (s.next_ms <= now && s.next_ms < s.end_ms && burst < 5) {
            int16_t pcm[kFrameSamples];
            s.source.next_frame(pcm);
            Bytes opus = s.enc->encode(pcm);
            if (!opus.empty()) relay_audio(s.tg, 0, opus.data(), opus.size());
            auto f = floors_.find(s.tg);
            if (f != floors_.end()) f->second.last_audio_ms = now;
            // Stepping from the planned time, not from now, keeps small delays from adding up.
            s.next_ms += 20;
            ++s.frames;
            ++burst;
        }
        if (s.next_ms + 1000 < now) s.next_ms = now; // fell far behind: skip ahead
        if (now >= s.end_ms) {
            events().emit(
                Event("station_stop").str("call", s.call).num("tg", s.tg).num("frames", s.frames));
            // Release only a floor that still carries this call and conn 0; another holder's floor
            // must stay.
            auto f = floors_.find(s.tg);
            if (f != floors_.end() && f->second.conn == 0 && f->second.call == s.call)
                release_floor(s.tg, "end of over");
            // The erase destroys the station behind s, so every use of s has to come before it.
            it = stations_.erase(it);
        } else {
            ++it;
        }
    }
}

void Server::join_station(const std::string &call) {
    // A repeated join is ignored, so clients are not told twice about one node.
    if (std::find(station_nodes_.begin(), station_nodes_.end(), call) != station_nodes_.end())
        return;
    station_nodes_.push_back(call);
    events().emit(Event("node_joined").str("call", call));
    broadcast_node(MSG_NODE_JOINED, call, 0);
}

void Server::leave_station(const std::string &call) {
    auto it = std::find(station_nodes_.begin(), station_nodes_.end(), call);
    if (it != station_nodes_.end()) station_nodes_.erase(it);
    events().emit(Event("node_left").str("call", call));
    broadcast_node(MSG_NODE_LEFT, call, 0);
}

// Every few seconds one idle demo station talks for a few seconds on its
// own talkgroup with its own tone.
void Server::demo_timers(int64_t now) {
    if (now < demo_next_ms_) return;
    struct Demo {
        const char *call;
        uint32_t tg;
        double hz;
    } demos[] = {
        {"DL1SIM", 91, 440}, {"G4SIM", 235, 660}, {"OH2SIM", 244, 880}, {"VK2SIM", 91, 550}};
    // The modulus must match the number of entries in demos.
    Demo &d = demos[rng_() % 4];
    AudioSource src;
    src.tone_hz = d.hz;
    src.amplitude = 6000;
    int seconds = 2 + int(rng_() % 5);
    start_station(d.tg, d.call, seconds, src);
    // The next try comes 3 to 12 seconds after this talk would end, even if start_station refused
    // it. A 5 second talk puts it 8000 to 16999 ms from now.
    demo_next_ms_ = now + seconds * 1000 + 3000 + int64_t(rng_() % 9000);
}

} // namespace sim
