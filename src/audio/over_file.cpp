#include "audio/over_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ogg/ogg.h>
#include <opus.h>
#include <string>
#include <unistd.h>

namespace {

bool write_all(int fd, const unsigned char *p, long n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, (size_t)n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= w;
    }
    return true;
}

bool write_page(int fd, const ogg_page &page) {
    return write_all(fd, page.header, page.header_len) && write_all(fd, page.body, page.body_len);
}

void put_le16(std::string &s, uint16_t v) {
    s.push_back((char)(v & 0xff));
    s.push_back((char)(v >> 8));
}

void put_le32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s.push_back((char)((v >> (8 * i)) & 0xff));
}

bool put_packet(ogg_stream_state *os, const std::string &data, ogg_int64_t granule, bool bos,
                bool eos, ogg_int64_t number) {
    ogg_packet op{};
    op.packet = (unsigned char *)data.data();
    op.bytes = (long)data.size();
    op.b_o_s = bos ? 1 : 0;
    op.e_o_s = eos ? 1 : 0;
    op.granulepos = granule;
    op.packetno = number;
    return ogg_stream_packetin(os, &op) == 0;
}

} // namespace

int over_write_ogg_opus(const rlv_over &o, int fd) {
    if (o.packets.empty()) return -1;
    ogg_stream_state os;
    // Any serial number will do; one from the over keeps files of the same
    // over alike.
    if (ogg_stream_init(&os, (int)(o.id * 2654435761u) & 0x7fffffff) != 0) return -1;
    bool ok = true;
    ogg_page page;

    // OpusHead (RFC 7845, 5.1): version 1, mono, pre-skip, the sender's rate,
    // no gain, mapping family 0. It sits alone on the first page.
    std::string head = "OpusHead";
    head.push_back(1);
    head.push_back(1);
    put_le16(head, RLV_OVER_PRE_SKIP);
    put_le32(head, 16000);
    put_le16(head, 0);
    head.push_back(0);
    ok = ok && put_packet(&os, head, 0, true, false, 0);
    while (ok && ogg_stream_flush(&os, &page) != 0)
        ok = write_page(fd, page);

    // OpusTags (5.2): the vendor, then who spoke on which talkgroup.
    std::string tags = "OpusTags";
    const std::string vendor = "Relvane";
    put_le32(tags, (uint32_t)vendor.size());
    tags += vendor;
    char artist[64], title[64];
    snprintf(artist, sizeof artist, "ARTIST=%s", o.call);
    snprintf(title, sizeof title, "TITLE=TG %u", o.tg);
    put_le32(tags, 2);
    for (const char *c : {artist, title}) {
        put_le32(tags, (uint32_t)strlen(c));
        tags += c;
    }
    ok = ok && put_packet(&os, tags, 0, false, false, 1);
    while (ok && ogg_stream_flush(&os, &page) != 0)
        ok = write_page(fd, page);

    // The audio: granule positions count the 48 kHz samples the packets
    // decode to; a player drops the first RLV_OVER_PRE_SKIP of them (the
    // sender's encoder delay), so the file plays that much shorter than the
    // over's packets.
    ogg_int64_t granule = 0;
    for (size_t i = 0; ok && i < o.packets.size(); ++i) {
        const rlv_over_packet &p = o.packets[i];
        const unsigned char *data = o.data.data() + p.offset;
        const int samples = opus_packet_get_nb_samples(data, p.len, 48000);
        if (samples <= 0) {
            ok = false;
            break;
        }
        granule += samples;
        ogg_packet op{};
        op.packet = (unsigned char *)data;
        op.bytes = p.len;
        op.e_o_s = i + 1 == o.packets.size() ? 1 : 0;
        op.granulepos = granule;
        op.packetno = (ogg_int64_t)i + 2;
        ok = ogg_stream_packetin(&os, &op) == 0;
        while (ok && ogg_stream_pageout(&os, &page) != 0)
            ok = write_page(fd, page);
    }
    while (ok && ogg_stream_flush(&os, &page) != 0)
        ok = write_page(fd, page);
    ogg_stream_clear(&os);
    return ok ? 0 : -1;
}
