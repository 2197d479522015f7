#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// The caps of this user's mails: one small ledger, shared by every document and by the
// terminal run, of the times mails were handed to a sender in the last day. Each time is
// taken under an exclusive lock of the file, so that two runs at once share the caps.

// The ledger's file: orvanne/Quillet/sent.ledger in the per-user data folder
// ($XDG_DATA_HOME, else ~/.local/share); empty when there is none.
std::string LedgerPath();

struct LedgerAnswer {
    enum class Kind { Taken, MinuteFull, DayFull, Unusable };
    Kind kind = Kind::Taken;
    int64_t freeAt = 0;  // for a full cap: when (ms since the epoch) the next mail may go
};

// The answer for a mail at `now` over the times already in the ledger (ms since the epoch):
// with a cap set (0: none), a mail that would make more than perMinute in 60 s or more
// than perDay in 24 h waits until the oldest of those leaves the window.
LedgerAnswer CheckCaps(const std::vector<int64_t>& times, int64_t now, unsigned perMinute,
                       unsigned perDay);

// Records a mail at `now` unless a cap is full: reads the ledger, drops what is older than
// a day, checks the caps and writes the ledger back with `now` added, all under the lock.
// Unusable: the ledger cannot be opened or written (the mail is then not held back).
LedgerAnswer TakeMailSlot(const std::string& path, int64_t now, unsigned perMinute,
                          unsigned perDay);

}  // namespace quillet
