// The single-instance run lock shared with the maker's other clients.
//
// The holder keeps "pid=%ld kind=%s\n" in the file and an exclusive flock on
// it for its whole life; the file itself is never deleted.
#pragma once

struct rlv_runlock_holder {
    char kind[16]; // trimmed, at most 15 characters; empty when unknown
    long pid;      // 0 when the file gives none
};

// 0 acquired, 1 held by another process (holder filled in as far as known),
// 2 cannot be created.
int runlock_acquire(const char *path, rlv_runlock_holder *holder);
void runlock_release();

// The untranslated description of a holder's kind word.
const char *runlock_kind_description(const char *kind);
// "description (process N)" or just the description, in English.
void runlock_holder_text(const rlv_runlock_holder *holder, char *out, int size);
