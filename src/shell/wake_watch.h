// WakeWatch: when a talkgroup wakes up, worth telling the user whose window
// is out of sight.
//
// It is fed the talker table each time it changes and answers with the
// talkers that woke their talkgroup: somebody started talking on a
// talkgroup that had been quiet (nobody talking there) for at least the
// quiet time. A talkgroup not heard since the watch began counts as quiet.
// Nobody is told while the window is on screen, about the operator's own
// transmission, about a muted talkgroup, more than once a minute per
// talkgroup, or at all with the quiet time 0. Every start counts as
// activity on its talkgroup, told or not.
//
// Plain C++ on the caller's clock (monotonic milliseconds), so that the
// rule can be tried on a made-up one.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class WakeWatch {
  public:
    static constexpr int64_t kDefaultQuietMs = 10 * 60 * 1000;
    // At most one wake-up told per talkgroup in this time.
    static constexpr int64_t kGapMs = 60 * 1000;

    struct Talker {
        uint32_t tg = 0;
        std::string call;    // as received
        int64_t startMs = 0; // when the core saw the start; tells overs apart
        bool muted = false;  // the talkgroup is muted
    };
    struct Wake {
        Talker talker;
        int64_t quietMs = -1; // how long the talkgroup had been quiet; -1: never heard
    };

    // 0: nobody is ever told.
    void setQuietMs(int64_t ms) { quietMs_ = ms < 0 ? 0 : ms; }
    int64_t quietMs() const { return quietMs_; }

    // The talker table as it is at `now`; `ownCall` is the operator's call
    // sign, `windowShown` whether the window is on screen. Returns the
    // starts to tell about, in table order.
    std::vector<Wake> update(const std::vector<Talker> &talkers, const std::string &ownCall,
                             bool windowShown, int64_t now);

  private:
    struct Group {
        bool talking = false;
        int64_t lastActiveMs = -1; // the last over's end (or start); -1: never heard
        int64_t toldMs = -1;       // the last wake-up told; -1: never
    };
    int64_t quietMs_ = kDefaultQuietMs;
    std::vector<Talker> talkers_; // the table last fed
    std::map<uint32_t, Group> groups_;
};
