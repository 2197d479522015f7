// The journal reader on arbitrary bytes: it keeps only a prefix of complete records, reads
// that prefix alike, and what it reads writes back to the same records.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "document/delivery_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const quillet::JournalContents read = quillet::ReadJournal(bytes);
    if (read.validBytes > size) __builtin_trap();
    if (read.validBytes > 0 && bytes[read.validBytes - 1] != '\n') __builtin_trap();
    const quillet::JournalContents prefix = quillet::ReadJournal(bytes.substr(0, read.validBytes));
    if (prefix.records != read.records || prefix.ended != read.ended) __builtin_trap();
    std::string written;
    for (const auto& [row, reply] : read.ended) written += quillet::JournalEndedRecord(row, reply);
    const quillet::JournalContents again = quillet::ReadJournal(written);
    if (again.ended != read.ended) __builtin_trap();
    return 0;
}
