// Process entry of kestrine-engine: prepares the process, runs the engine and
// turns its outcome into the exit status (0, 1, 75, or 101 after an internal
// fault outside a photo's detection).

#include "console.hpp"
#include "engine_main.hpp"
#include "error.hpp"
#include "fault.hpp"

#include <cerrno>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <malloc.h>
#include <span>
#include <unistd.h>

namespace {

// A standard stream that the parent left closed would otherwise be taken by
// the next file the engine opens, and the results line or a fault line
// could land in it.
void reopen_closed_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

// The per-photo buffers outside the sample store (decoded rows, fit caches,
// feature and memo buffers) come and go with every photo. By
// default the C library maps each of them afresh and unmaps it on free, and
// trims freed heap tops, so every photo faults its pages in again, and the
// unmapping stalls the page faults of every other worker. Kept in the heap
// instead, a photo reuses the pages of the one before. Measured on a roll
// of 48 previews at 8 workers: a fifth fewer page faults, a third less
// system time, 5-6 % less wall time, for about 12 % more peak memory.
//
// Freed heap tops are kept only as far as the photos need them: the trim
// threshold starts at the C library's usual 128 KiB and the sample store
// raises it with the largest buffer it maps (see sample_memory.cpp). A roll
// of tiny previews, whose pages cost next to nothing to fault in again,
// gives them back instead of holding each arena's high-water mark (a fifth
// of the peak at 8 workers on 480 previews of up to 150 px); on a roll of
// ordinary previews the page faults stay as few as with everything kept.
//
// The C library also gives every thread its own arena, up to eight per
// processor, and each arena reserves its heaps 64 MiB at a time: with many
// more workers than processors that is gigabytes of address space, and
// memory each arena keeps for itself, for threads of which only one per
// processor runs at a time. Two arenas per processor keep the workers that
// run at once apart.
void keep_freed_memory() {
    // 32 MiB is the largest threshold the allocator accepts; larger buffers
    // (rare: undecimated rows of huge scans) are still mapped on their own.
    ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    // The setting above already keeps both thresholds where they are (the
    // library no longer raises them as mapped buffers are freed). This one
    // is the library's default, set so that photos too small for the sample
    // store (which raises it) give their freed heap tops back whatever a
    // malloc tunable in the environment says.
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (processors > 0 && processors < 1024) ::mallopt(M_ARENA_MAX, static_cast<int>(2 * processors));
}

}  // namespace

int main(int argc, char** argv) {
    keep_freed_memory();
    reopen_closed_standard_streams();
    // A write to a closed pipe must come back as a failed write (and so as
    // the stdout fault with status 101), not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    kestrine::name_current_thread("main");
    kestrine::install_panic_hook();

    try {
        const std::span<const char* const> args(argv, static_cast<std::size_t>(argc));
        kestrine::Expected<int> outcome = kestrine::engine_main(args);
        if (outcome) return *outcome;
        // A report that cannot be written changes nothing: the status says it.
        kestrine::write_stderr(kestrine::exit_report(outcome.error()));
        return kestrine::kExitError;
    } catch (const kestrine::InternalFault&) {
        // Its line was written where it was raised.
        return kestrine::kExitInternalFault;
    } catch (...) {
        // An exception that did not come through `fault` (memory exhaustion,
        // a library's own exception) is an internal fault all the same.
        const std::string text = kestrine::fault_text(std::current_exception());
        kestrine::report_fault(__FILE__, __LINE__, text);
        return kestrine::kExitInternalFault;
    }
}
