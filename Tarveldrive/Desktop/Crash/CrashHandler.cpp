/*
 * Turns a fatal signal or an uncaught exception into one JSON report on disk. install fills fixed
 * global buffers with the folder, the version and the table of loaded modules, then arms onSignal
 * and onTerminate. onTerminate only stores a reason and aborts, so both ways to die meet in
 * onSignal, which calls writeReport before the default action ends the process. The code after a
 * crash works from those globals and its own stack, because the heap may be damaged or locked at
 * that moment. Whatever the handler needs must therefore be prepared in install.
 */
#include "Tarveldrive/Desktop/Crash/CrashHandler.h"

#include "TarvelCore/Platform/Locations.h"

#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <typeinfo>

namespace tarvel::app::CrashHandler {
namespace {

// SIGABRT also carries the uncaught exceptions: onTerminate ends in std::abort, which raises it
// and so reaches onSignal.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
// Only 15 frames are ever sent; a few more survive a handler frame being counted.
constexpr int kMaxFrames = 24;
constexpr size_t kMaxModules = 512;

// One loaded object. Its addresses run from start up to but not including end; base is what the
// loader added to the file's own addresses, so address - base can be looked up in the file.
// buildId holds 20 bytes as 40 hex digits plus the final NUL, and is empty when the object has no
// such note.
struct Module {
    uintptr_t start = 0;
    uintptr_t end = 0;
    uintptr_t base = 0;
    char name[128] = {};
    char buildId[41] = {};
};

Module gModules[kMaxModules];
size_t gModuleCount = 0;
char gFolder[1024];
char gVersion[64];
// Empty unless onTerminate ran; writeReport then falls back to the signal's name.
char gReason[512];
char gReport[32 * 1024];
volatile sig_atomic_t gHandling = 0;

// `value` in decimal digits into `to` (at least 21 bytes); no allocation, no locale.
void decimal(uint64_t value, char* to) {
    // The largest 64-bit value has 20 digits. They come out last first, so 407 is stored as 7, 0,
    // 4 and turned round below; the do-while makes 0 give one digit instead of none.
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    for (int i = 0; i < n; ++i) to[i] = digits[n - 1 - i];
    to[n] = 0;
}

// An appender into gReport that never grows it: what does not fit is cut off (the
// closing brackets are reserved so the report stays JSON).
struct Out {
    size_t used = 0;
    // The brackets for 24 frames take 23 * 2 + 1 bytes and the tail 6, so 53 of the 256 reserved
    // bytes are used at most.
    size_t limit = sizeof gReport - 256;
    void raw(const char* text) {
        for (; *text && used < limit; ++text) gReport[used++] = *text;
    }
    void closing(const char* text) {
        for (; *text && used < sizeof gReport; ++text) gReport[used++] = *text;
    }
    void string(const char* text) {
        raw("\"");
        for (; *text && used < limit; ++text) {
            // Unsigned, because with a signed char the bytes of a UTF-8 letter would be negative,
            // fall below 0x20 and be turned into spaces.
            unsigned char c = static_cast<unsigned char>(*text);
            if (c == '"' || c == '\\') {
                char pair[3] = {'\\', static_cast<char>(c), 0};
                raw(pair);
            } else {
                char one[2] = {static_cast<char>(c < 0x20 ? ' ' : c), 0};
                raw(one);
            }
        }
        raw("\"");
    }
    void number(uint64_t value) {
        char text[24];
        decimal(value, text);
        raw(text);
    }
};

// Cuts the text to size - 1 bytes and ends it with a NUL. `size` must be at least 1, or the
// subtraction wraps round.
void copyText(char* to, size_t size, const char* from) {
    size_t n = std::min(size - 1, std::strlen(from));
    std::memcpy(to, from, n);
    to[n] = 0;
}

// `to` must already hold a terminated string, whose end is found by strlen; text that doesn't fit
// is cut.
void appendText(char* to, size_t size, const char* from) {
    size_t used = std::strlen(to);
    copyText(to + used, size - used, from);
}

void appendNumber(char* to, size_t size, uint64_t value) {
    char text[24];
    decimal(value, text);
    appendText(to, size, text);
}

const char* baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Called by dl_iterate_phdr once per loaded object; a nonzero return ends the walk, here when the
// table is full. The slot is filled first and counted only at the end, so an object given up
// halfway leaves its slot to the next one.
int addModule(struct dl_phdr_info* info, size_t, void*) {
    if (gModuleCount == kMaxModules) return 1;
    Module& m = gModules[gModuleCount];
    m = Module{};
    m.base = info->dlpi_addr;
    uintptr_t low = UINTPTR_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD) {
            low = std::min<uintptr_t>(low, info->dlpi_addr + ph.p_vaddr);
            high = std::max<uintptr_t>(high, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
        } else if (ph.p_type == PT_NOTE) {
            auto* p = reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr);
            const char* end = p + ph.p_memsz;
            // Each note is a header, a name and a descriptor, the latter two padded to a multiple
            // of 4: a name of 5 bytes takes 8. A descriptor that would run past the segment ends
            // the walk.
            while (p + sizeof(ElfW(Nhdr)) <= end) {
                auto* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
                const char* name = p + sizeof(ElfW(Nhdr));
                const char* desc = name + ((note->n_namesz + 3) & ~3u);
                if (desc + note->n_descsz > end) break;
                if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
                    static const char digits[] = "0123456789abcdef";
                    size_t n = std::min<size_t>(note->n_descsz, 20);
                    for (size_t k = 0; k < n; ++k) {
                        auto byte = static_cast<unsigned char>(desc[k]);
                        // High half first: the byte 0xa7 becomes "a7". The NUL after the digits
                        // comes from the Module{} above.
                        m.buildId[2 * k] = digits[byte >> 4];
                        m.buildId[2 * k + 1] = digits[byte & 15];
                    }
                    break;
                }
                p = desc + ((note->n_descsz + 3) & ~3u);
            }
        }
    }
    if (high == 0) return 0;
    m.start = low;
    m.end = high;
    const char* name = info->dlpi_name;
    char self[1024];
    // The main program is listed with an empty name, so its own link in /proc gives it. readlink
    // adds no NUL, and a failed call leaves an empty name.
    if (!name || !*name) {
        ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        self[n > 0 ? n : 0] = 0;
        name = self;
    }
    // Only the file name: a folder could name the user.
    copyText(m.name, sizeof m.name, baseName(name));
    ++gModuleCount;
    return 0;
}

const Module* moduleOf(uintptr_t address) {
    for (size_t i = 0; i < gModuleCount; ++i)
        if (address >= gModules[i].start && address < gModules[i].end) return &gModules[i];
    return nullptr;
}

// The instruction that was interrupted, or 0 when there is no context or the processor isn't one
// of these two; writeReport takes 0 as unknown.
uintptr_t faultingPC(void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    if (!uc) return 0;
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
    return 0;
#endif
}

const char* signalName(int signo) {
    switch (signo) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        case SIGTRAP: return "SIGTRAP";
    }
    return "signal";
}

// Leaves the frame's object open, so that the next frame can be nested inside it as its subFrames;
// writeReport closes them all. An address outside the table gets the name "?" and itself as the
// offset.
void writeFrame(Out& out, uintptr_t address) {
    const Module* m = moduleOf(address);
    out.raw("{\"binaryName\":");
    out.string(m ? m->name : "?");
    out.raw(",\"offsetIntoBinaryTextSegment\":");
    out.number(m ? address - m->base : address);
    out.raw(",\"address\":");
    out.number(address);
    if (m && m->buildId[0]) {
        out.raw(",\"binaryUUID\":");
        out.string(m->buildId);
    }
}

void writeReport(int signo, void* context) {
    void* stack[kMaxFrames + 8];
    int count = ::backtrace(stack, kMaxFrames + 8);
    // The walk starts inside this handler: begin at the interrupted instruction.
    uintptr_t pc = faultingPC(context);
    // `count` stands for "not found" until the interrupted instruction turns up in the walk.
    int first = count;
    for (int i = 0; i < count; ++i)
        if (reinterpret_cast<uintptr_t>(stack[i]) == pc) {
            first = i;
            break;
        }
    uintptr_t frames[kMaxFrames];
    int n = 0;
    // When the walk missed the interrupted instruction, it is put first by hand and the two
    // innermost entries, where the handler's own calls sit, are skipped. With 10 entries that
    // gives pc and then stack[2] to stack[9], 9 frames in all.
    if (first == count && pc) frames[n++] = pc;
    if (first == count) first = std::min(count, 2);
    for (int i = first; i < count && n < kMaxFrames; ++i) frames[n++] = reinterpret_cast<uintptr_t>(stack[i]);

    Out out;
    out.raw("{\"crashed_version\":");
    out.string(gVersion);
    out.raw(",\"signal\":");
    out.number(static_cast<uint64_t>(signo));
    out.raw(",\"termination_reason\":");
    if (gReason[0]) out.string(gReason);
    else out.string(signalName(signo));
    out.raw(",\"callStackTree\":{\"callStacks\":[{\"threadAttributed\":true,\"callStackRootFrames\":[");
    for (int i = 0; i < n; ++i) {
        if (i > 0) out.raw(",\"subFrames\":[");
        writeFrame(out, frames[i]);
    }
    // Three frames end in "}]}]}": the innermost closes only its object, the outer ones also the
    // array that held their subframe.
    for (int i = 0; i < n; ++i) out.closing(i + 1 < n ? "}]" : "}");
    out.closing("]}]}}\n");

    // <folder>/crash-<seconds>-<pid>.json, written under another name first so the
    // next launch never reads half a report.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The longest addition is "/crash-", two numbers of up to 20 digits, "-" and ".part", 53
    // bytes, so the 64 extra bytes hold it.
    char path[sizeof gFolder + 64];
    char finalPath[sizeof path];
    copyText(path, sizeof path, gFolder);
    appendText(path, sizeof path, "/crash-");
    appendNumber(path, sizeof path, static_cast<uint64_t>(now.tv_sec));
    appendText(path, sizeof path, "-");
    appendNumber(path, sizeof path, static_cast<uint64_t>(::getpid()));
    copyText(finalPath, sizeof finalPath, path);
    appendText(finalPath, sizeof finalPath, ".json");
    appendText(path, sizeof path, ".part");
    // O_EXCL makes the open fail if the name already exists, so no other file is overwritten; 0600
    // keeps the report to its owner.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const char* p = gReport;
    size_t left = out.used;
    // write may take only part of the bytes, so it goes on from where it stopped. An error leaves
    // `left` above 0, and the partial file is then removed instead of renamed.
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w <= 0) break;
        p += w;
        left -= static_cast<size_t>(w);
    }
    ::fsync(fd);
    ::close(fd);
    if (left == 0) ::rename(path, finalPath);
    else ::unlink(path);
}

// The signal stays blocked while its handler runs, so the raise at the end takes effect when this
// function returns, by then with the default action.
void onSignal(int signo, siginfo_t*, void* context) {
    // A second fault while reporting (or in another thread) goes straight to the
    // default action.
    if (!gHandling) {
        // Set before the report is begun, so that a fault inside writeReport finds it set.
        gHandling = 1;
        writeReport(signo, context);
    }
    ::signal(signo, SIG_DFL);
    ::raise(signo);
}

// Rethrowing is the way to get at the current exception's type and message. The text must be in
// gReason before the abort, since the report is written during it.
[[noreturn]] void onTerminate() {
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            copyText(gReason, sizeof gReason, "uncaught exception: ");
            appendText(gReason, sizeof gReason, e.what());
        } catch (...) {
            copyText(gReason, sizeof gReason, "uncaught exception");
        }
    } else {
        copyText(gReason, sizeof gReason, "terminate called");
    }
    std::abort();
}

}  // namespace

// Signal handlers are set only after each step that can return false, so a false result leaves the
// signals as they were.
bool install(const std::filesystem::path& folder, std::string_view version) {
    if (folder.native().size() >= sizeof gFolder) return false;
    try {
        createPrivateDirectories(folder);
    } catch (const std::exception&) {
        return false;
    }
    copyText(gFolder, sizeof gFolder, folder.c_str());
    // A string_view need not end in a NUL, so its length decides and copyText, which uses strlen,
    // can't be used.
    size_t v = std::min(version.size(), sizeof gVersion - 1);
    std::memcpy(gVersion, version.data(), v);
    gVersion[v] = 0;

    gModuleCount = 0;
    ::dl_iterate_phdr(addModule, nullptr);
    // The first backtrace loads the unwinder; that must not happen inside the handler.
    void* warm[2];
    ::backtrace(warm, 2);

    // A handler can't run on a stack that has overflowed, so it gets its own. sigaltstack applies
    // to the calling thread, and the mapping is kept for the life of the process.
    const size_t stackSize = std::max<size_t>(64 * 1024, SIGSTKSZ);
    void* stack = ::mmap(nullptr, stackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) return false;
    stack_t alt{};
    alt.ss_sp = stack;
    alt.ss_size = stackSize;
    if (::sigaltstack(&alt, nullptr) != 0) return false;

    struct sigaction action {};
    action.sa_sigaction = onSignal;
    // SA_SIGINFO passes the context that faultingPC reads; SA_ONSTACK makes the handler use the
    // stack set up above.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signo : kSignals) ::sigaction(signo, &action, nullptr);
    std::set_terminate(onTerminate);
    return true;
}

}  // namespace tarvel::app::CrashHandler
