#pragma once

#include <optional>
#include <string>

namespace quillet {

// Who wrote a job file: a process id and the start time of that process (clock ticks after
// boot, as /proc/PID/stat gives it). The pair tells the writer from a later process that
// got the same id; `started` is 0 where /proc could not be read.
struct JobWriter {
    unsigned long pid = 0;
    unsigned long long started = 0;
};

// The running process `pid`; nullopt when there is none.
std::optional<JobWriter> WriterOf(unsigned long pid);
// This process.
JobWriter ThisWriter();

// A job file's name: "TMP", the eight hexadecimal digits of `stamp`, then the writer's
// process id and start time, each in hexadecimal after a "-", and ".TMP"; for example
// "TMP65A1B2C3-1F40-3A2B1.TMP". Only letters, digits, "-" and "." occur in it.
std::string JobFileLeaf(unsigned long stamp, const JobWriter& writer);

// What a name in the job folder is: a job file naming its writer, a job file of an earlier
// build ("TMP" and eight hexadecimal digits, ".TMP"), which names none, or anything else.
enum class JobName { Other, Legacy, Current };
JobName ParseJobFileLeaf(const std::string& leaf, JobWriter* writer);

// Whether `writer` still runs: a process with its id exists and, where /proc tells,
// started when the writer did.
bool WriterAlive(const JobWriter& writer);

// Whether a process of this user other than this one runs a program named "quillet" (its
// executable link is readable only for this user's processes).
bool OtherQuilletRunning();

// Removes the job files in `folder` (a path ending in "/") that no running quillet can
// still want: those whose writer has ended, and those of an earlier build unless
// `legacyMayBeLive`. Other names, and entries that are not plain files, are left alone.
// Returns how many files it removed.
int RemoveStaleJobFiles(const std::string& folder, bool legacyMayBeLive);

// The same for JobFolder(), at start-up or before a run: a job file of a quillet that was
// killed before its sender took the file over would otherwise stay for good.
int RemoveStaleJobFiles();

}  // namespace quillet
