/*
 * Checks the shared directory, the device lock and the sign-out stamp with real files in scratch
 * directories. A lock is the file device.lock holding its owner's process id, and its modification
 * time is its age, so the tests stage an abandoned lock by writing the file and moving its time
 * back. Checks that could hang, or that root's rights would make meaningless, run in a forked
 * child that answers through its exit code. The stress tests set many processes on one lock and
 * look for two holders at once.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared-signin/src/record.hpp"
#include "shared-signin/src/shared_dir.hpp"
#include "tests/signin/child.hpp"

namespace velmo::signin {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using namespace std::chrono_literals;

// Sets or removes environment variables for one scope and restores them after.
class EnvGuard {
public:
    // Only the first call for a name saves the old value, so setting a variable twice still
    // restores what was there before the guard. A null value removes the variable while "" sets it
    // empty, a difference the directory cases depend on.
    void set(const char* name, const char* value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    // nullopt records that the variable was not set at all, so the destructor removes it rather
    // than leaving it empty.
    std::map<std::string, std::optional<std::string>> saved_;
};

// A file that is missing or cannot be opened reads as an empty string, so a comparison with
// expected content fails instead of throwing.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces any old content. The stream is a temporary, closed at the end of the statement, so a
// modification time set afterwards is not overwritten by a late flush.
void write_file(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Moves the file's modification time by the given offset from now.
bool move_mtime_from_now(const fs::path& p, std::chrono::milliseconds offset) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Works in whole nanoseconds so that a negative offset borrows correctly: 1000.25 s moved by
    // -20500 ms gives 979.75 s, split below into 979 s and 750000000 ns.
    std::int64_t ns = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec +
                      std::chrono::nanoseconds(offset).count();
    timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    return utimensat(AT_FDCWD, p.c_str(), times, 0) == 0;
}

// ASSERT_TRUE can only be used in a function returning void, so code that must report failure
// itself, as in a forked child, calls move_mtime_from_now instead.
void set_mtime_from_now(const fs::path& p, std::chrono::milliseconds offset) {
    ASSERT_TRUE(move_mtime_from_now(p, offset));
}

// Runs `body` in a child process and answers its exit code, or nullopt when it did not end within
// the limit (it is killed then): a lock that never gives up must fail the test, not hang it.
std::optional<int> exit_code_of_child(const std::function<int()>& body, std::chrono::milliseconds limit) {
    const pid_t pid = fork();
    // _exit ends the child without running the parent's exit handlers or flushing output buffers
    // copied by the fork, and keeps it from going on into the remaining tests.
    if (pid == 0) _exit(body());
    // -1 stands for a failed fork here and for death by a signal below; real exit codes run from 0
    // to 255, so it cannot be mistaken for one.
    if (pid < 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // With WNOHANG, waitpid answers 0 while the child still runs, so this polls every 10 ms until
    // the child ends or the limit passes.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Waits without WNOHANG, so the killed child is reaped and leaves no zombie.
            waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The cases fix the order: VELMO_SIGNIN_DIR exactly as given, then XDG_RUNTIME_DIR, then TMPDIR,
// then /tmp, with an empty value of the first two counting as unset. The suffix follows the text
// of HOME, so a trailing slash leads to another directory, and programs meet in one place only
// when they see the same HOME.
TEST(SharedDir, FollowsTheEnvironment) {
    struct Case {
        const char* name;
        const char* signin_dir;
        const char* runtime;
        const char* tmpdir;
        const char* home;
        std::string expected;
    };
    const Case cases[] = {
        {"home unset", nullptr, "/run/user/1", nullptr, nullptr, "/run/user/1/velmo-signin-84222325"},
        {"plain home", nullptr, "/run/user/1", nullptr, "/home/user", "/run/user/1/velmo-signin-09ba673d"},
        {"home with trailing slash", nullptr, "/run/user/1", nullptr, "/home/user/",
         "/run/user/1/velmo-signin-87bd2396"},
        {"home not UTF-8 hashes nothing", nullptr, "/run/user/1", nullptr, "/home/\xFF",
         "/run/user/1/velmo-signin-84222325"},
        {"override wins", "/some/where", "/run/user/1", "/t", "/home/user", "/some/where"},
        {"relative override kept", "rel/dir", "/run/user/1", nullptr, "/home/user", "rel/dir"},
        {"empty override ignored", "", "/run/user/1", nullptr, "/home/user",
         "/run/user/1/velmo-signin-09ba673d"},
        {"empty runtime dir, no TMPDIR", nullptr, "", nullptr, "/home/user", "/tmp/velmo-signin-09ba673d"},
        {"no runtime dir, TMPDIR", nullptr, nullptr, "/var/tmp2", "/home/user",
         "/var/tmp2/velmo-signin-09ba673d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so its changes are undone before the next one. All four
        // variables are set every time to keep the machine's own values out.
        EnvGuard env;
        env.set("VELMO_SIGNIN_DIR", c.signin_dir);
        env.set("XDG_RUNTIME_DIR", c.runtime);
        env.set("TMPDIR", c.tmpdir);
        env.set("HOME", c.home);
        EXPECT_EQ(shared_dir().string(), c.expected);
    }
}

TEST(DeviceLock, TakesAndGivesBackTheFile) {
    ScratchDir tmp{"signin-test"};
    // Neither a nor b exists yet, so acquire has to create the whole chain.
    const fs::path dir = tmp.path() / "a" / "b";
    {
        auto lock = DeviceLock::acquire(dir, 0ms);
        ASSERT_TRUE(lock);
        EXPECT_TRUE(lock->held());
        EXPECT_EQ(lock->path(), dir / "device.lock");
        EXPECT_EQ(read_file(dir / "device.lock"), std::to_string(getpid()) + "\n");
        // The mask drops bits beyond the ordinary permissions; what remains must be 0700, so other
        // users cannot enter.
        EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);

        // Not re-entrant: a second acquire in the same process waits like anyone.
        auto second = DeviceLock::acquire(dir, 0ms);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().kind, LockError::Kind::TimedOut);

        lock->release();
        EXPECT_FALSE(lock->held());
        EXPECT_FALSE(fs::exists(dir / "device.lock"));
        // A second release must do nothing, because the path may already belong to someone else.
        lock->release();
    }
    {
        // The destructor releases a lock that was not given back explicitly.
        fs::permissions(dir, fs::perms::all);
        auto lock = DeviceLock::acquire(dir, 0ms);
        ASSERT_TRUE(lock);
        // acquire must have narrowed the open permissions set above back to 0700.
        EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

// The limit lies between 19 s and 20.5 s. The 19 s case waits 120 ms, so its lock reaches about
// 19.12 s and is still kept. A time in the future gives a negative age, which no limit can be
// exceeded by, however wrong the clock was.
TEST(DeviceLock, AgeRuleOnTheModificationTime) {
    struct Case {
        const char* name;
        std::chrono::milliseconds mtime_offset;
        std::chrono::milliseconds wait;
        bool taken;
    };
    const Case cases[] = {
        {"20.5 s old is broken at once", -20500ms, 0ms, true},
        {"an hour old is broken", -3600s, 0ms, true},
        {"19 s old is kept", -19s, 120ms, false},
        {"fresh is kept", 0ms, 120ms, false},
        {"in the future is never stale", 3600s, 0ms, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir tmp{"signin-test"};
        const fs::path file = tmp.path() / "device.lock";
        // This content differs from the line acquire writes, so reading the file back shows whose
        // lock it is.
        write_file(file, "1\n");
        set_mtime_from_now(file, c.mtime_offset);
        auto lock = DeviceLock::acquire(tmp.path(), c.wait);
        ASSERT_EQ(lock.has_value(), c.taken);
        if (lock) {
            EXPECT_EQ(read_file(file), std::to_string(getpid()) + "\n");
            lock->release();
            EXPECT_FALSE(fs::exists(file));
        } else {
            EXPECT_EQ(lock.error().kind, LockError::Kind::TimedOut);
            // The other holder's file is left alone.
            EXPECT_EQ(read_file(file), "1\n");
        }
    }
}

// A stale lock that cannot be deleted is waited for like a fresh one: acquire ends with TimedOut after
// its wait instead of trying the delete again at once, for ever.
TEST(DeviceLock, AStaleLockThatCannotBeDeletedEndsInTimedOut) {
    struct Case {
        const char* name;
        // Puts an undeletable lock, 30 s old, in place; false when that failed.
        std::function<bool(const fs::path& lock)> make;
    };
    std::vector<Case> cases = {
        {"a directory at the lock path",
         [](const fs::path& lock) {
             return mkdir(lock.c_str(), 0700) == 0 && move_mtime_from_now(lock, -30s);
         }},
        {"a directory with an entry at the lock path",
         [](const fs::path& lock) {
             if (mkdir(lock.c_str(), 0700) != 0) return false;
             // The entry goes in before the time is moved, because adding an entry sets the
             // directory's own modification time to now and would make the lock look fresh.
             write_file(lock / "entry", "x");
             return fs::exists(lock / "entry") && move_mtime_from_now(lock, -30s);
         }},
    };
    if (geteuid() == 0) {
        // Root deletes through any permission bits, but not on a read-only file system.
        cases.push_back({"a lock file on a read-only file system", [](const fs::path& lock) {
                             const std::string dir = lock.parent_path();
                             // Gives the child a mount namespace of its own, so the mounts below
                             // vanish with it and the test needs no unmount.
                             if (unshare(CLONE_NEWNS) != 0) return false;
                             // A new namespace may still pass mount events on to the one it was
                             // copied from; making every mount private stops that.
                             if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                                 return false;
                             if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "mode=0700") != 0) return false;
                             write_file(lock, "1\n");
                             if (!move_mtime_from_now(lock, -30s)) return false;
                             // Remounted read-only as the last step, since the lock could be
                             // neither written nor dated afterwards.
                             return mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) ==
                                    0;
                         }});
    }
    // Exit codes of the child. Only 0 passes; otherwise the number names the step that went wrong,
    // so 2 means the lock was taken and 4 that acquire gave up before its 300 ms were over.
    enum : int { kTimedOut = 0, kSetupFailed, kTaken, kIo, kTooEarly, kLockGone };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir tmp{"signin-test"};
        const fs::path dir = tmp.path() / "shared";
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        auto code = exit_code_of_child(
            [&] {
                // Each return is written as int{...} because a lambda without a stated return type
                // needs the same type from all of them.
                if (!c.make(dir / "device.lock")) return int{kSetupFailed};
                const auto start = std::chrono::steady_clock::now();
                auto lock = DeviceLock::acquire(dir, 300ms);
                if (lock) return int{kTaken};
                if (lock.error().kind != LockError::Kind::TimedOut) return int{kIo};
                // A failed delete must not end the wait early, just as it must not prolong it for
                // ever.
                if (std::chrono::steady_clock::now() - start < 300ms) return int{kTooEarly};
                struct stat st {};
                // Looked up inside the child, as the read-only mount is visible only in its
                // namespace. The lock must still be there, or the case did not test an undeletable
                // one.
                return lstat((dir / "device.lock").c_str(), &st) == 0 ? int{kTimedOut} : int{kLockGone};
            },
            5s);
        // No value means the child was killed after 5 s, which is how an endless retry shows up.
        EXPECT_EQ(code, std::optional<int>(kTimedOut)) << (code ? "" : "acquire did not end");
    }
}

TEST(DeviceLock, ReleaseLeavesANewHolderAlone) {
    ScratchDir tmp{"signin-test"};
    auto first = DeviceLock::acquire(tmp.path(), 0ms);
    ASSERT_TRUE(first);
    // A waiter broke the lock as stale and took it.
    set_mtime_from_now(first->path(), -30s);
    auto second = DeviceLock::acquire(tmp.path(), 0ms);
    ASSERT_TRUE(second);
    // first no longer owns the path. Both locks were taken by this process, so the file holds the
    // same process id either way, and release cannot rely on that content to tell them apart.
    first->release();
    EXPECT_TRUE(fs::exists(second->path()));
    second->release();
    EXPECT_FALSE(fs::exists(second->path()));
}

TEST(DeviceLock, CreationFailuresAreIo) {
    ScratchDir tmp{"signin-test"};
    write_file(tmp.path() / "plain", "x");
    // The parent is a regular file, so waiting cannot help: the answer has to be Io, not TimedOut
    // after the second given here.
    auto under_file = DeviceLock::acquire(tmp.path() / "plain" / "sub", 1s);
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().kind, LockError::Kind::Io);
    EXPECT_FALSE(under_file.error().text.empty());

    if (geteuid() != 0) {  // root writes anywhere
        const fs::path ro = tmp.path() / "ro";
        fs::create_directory(ro);
        // Read and search without write: the directory can be looked into, but nothing can be
        // created in it.
        fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
        auto lock = DeviceLock::acquire(ro / "dir", 1s);
        ASSERT_FALSE(lock);
        EXPECT_EQ(lock.error().kind, LockError::Kind::Io);
        fs::permissions(ro, fs::perms::owner_all);
    }
    EXPECT_FALSE(fs::exists(tmp.path() / "plain" / "sub"));
}

// A directory of ours left without read (or any) permission is repaired on the
// next acquire, and the stamp in it stays readable. Checked as an ordinary user,
// since root is not held back by permission bits.
TEST(DeviceLock, RepairsTheModeOfAnExistingDirectory) {
    ScratchDir tmp{"signin-test"};
    const fs::path dir = tmp.path() / "shared";
    fs::create_directory(dir);
    write_file(dir / "signed-out-at", "42\n");
    // Returns a number instead of using assertions, because it may run in a forked child whose
    // gtest failures would never reach the parent. The codes 12 to 17 each name one failed step.
    auto check = [&]() -> int {
        struct Case {
            const char* name;
            mode_t mode;
        };
        const Case cases[] = {{"write and search only", 0300}, {"search only", 0100}, {"nothing", 0}};
        for (const auto& c : cases) {
            // Each acquire leaves the directory at 0700, so the mode has to be broken again for
            // every case.
            if (chmod(dir.c_str(), c.mode) != 0) return 12;
            // Opening a file by its known name needs only search permission on the directory, so
            // with 0100 the stamp must be readable even before the repair.
            if (c.mode == 0100 && read_signed_out_at(dir) != 42) return 13;
            auto lock = DeviceLock::acquire(dir, 0ms);
            if (!lock) return 14;
            struct stat st {};
            // The wide mask also covers the set-id and sticky bits, so the mode must be exactly
            // 0700.
            if (stat(dir.c_str(), &st) != 0 || (st.st_mode & 07777) != 0700) return 15;
            if (read_file(dir / "device.lock") != std::to_string(getpid()) + "\n") return 16;
            lock->release();
            if (fs::exists(dir / "device.lock")) return 17;
        }
        return 0;
    };
    if (geteuid() != 0) {
        EXPECT_EQ(check(), 0);
        return;
    }
    constexpr uid_t kNobody = 65534;
    // The child gives up root below. It can change the directory's mode only as its owner, so the
    // scratch directory, the shared one and the stamp are all handed over first.
    ASSERT_EQ(chown(tmp.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(dir.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown((dir / "signed-out-at").c_str(), kNobody, kNobody), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // The group has to go first: once the user id is dropped, the process no longer has the
        // right to change its group. 99 lies outside the codes of check().
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(99);
        _exit(check());
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// In a world-writable parent such as /tmp, a directory of the right name that
// someone else planted is refused for the lock and the stamp alike.
TEST(SharedDirTrust, RefusesPlantedDirectoriesInSharedParents) {
    ScratchDir tmp{"signin-test"};
    const fs::path shared = tmp.path() / "tmp";
    fs::create_directory(shared);
    // Set with chmod because the umask cuts down the mode of a newly created directory. 01777 is
    // the mode /tmp usually has.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);

    const fs::path target = tmp.path() / "elsewhere";
    fs::create_directory(target);
    // The planted stamp is well formed, so reading 99 later would prove that the directory had
    // been used.
    write_file(target / "signed-out-at", "99\n");
    const fs::path link = shared / "velmo-signin-link";
    fs::create_directory_symlink(target, link);

    struct Case {
        const char* name;
        fs::path dir;
    };
    std::vector<Case> cases = {{"symlink", link}};
    // Only root can give a directory to another user, so an ordinary run covers the symlink alone.
    if (geteuid() == 0) {
        const fs::path foreign = shared / "velmo-signin-foreign";
        fs::create_directory(foreign);
        write_file(foreign / "signed-out-at", "99\n");
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        cases.push_back({"owned by another user", foreign});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto lock = DeviceLock::acquire(c.dir, 0ms);
        ASSERT_FALSE(lock);
        EXPECT_EQ(lock.error().kind, LockError::Kind::Io);
        EXPECT_FALSE(fs::exists(c.dir / "device.lock"));
        // A refused directory reads like one without a stamp.
        EXPECT_EQ(read_signed_out_at(c.dir), 0);
        // The write reports nothing, so the unchanged file is the evidence that it was refused.
        // The read below follows the symlink and reaches the planted file.
        write_signed_out_at(c.dir);
        EXPECT_EQ(read_file(c.dir / "signed-out-at"), "99\n");
    }

    // Our own directory in the same parent is used as usual.
    const fs::path own = shared / "velmo-signin-own";
    auto lock = DeviceLock::acquire(own, 0ms);
    ASSERT_TRUE(lock);
    lock->release();
    write_signed_out_at(own);
    EXPECT_GT(read_signed_out_at(own), 0);
}

// Holders in several processes and threads rewrite one file under the lock;
// a marker file created exclusively shows any overlap of two holders.
TEST(DeviceLockStress, NoTwoHoldersOverlap) {
    ScratchDir tmp{"signin-test"};
    const fs::path dir = tmp.path() / "lock";
    const fs::path counter = tmp.path() / "counter";
    const fs::path marker = tmp.path() / "holder";
    const fs::path overlap = tmp.path() / "overlap";
    write_file(counter, "0");
    // 4 processes with 3 threads doing 8 rounds each make 96 increments, the value the counter
    // must end at.
    constexpr int kProcesses = 4, kThreads = 3, kRounds = 8;

    auto work = [&] {
        for (int i = 0; i < kRounds; ++i) {
            auto lock = DeviceLock::acquire(dir, 60s);
            if (!lock) {
                write_file(overlap, "timeout");
                return;
            }
            // O_EXCL makes creation fail when the marker exists, which means another holder is
            // still inside.
            int fd = open(marker.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
            if (fd < 0) write_file(overlap, "overlap");
            // Reading, adding and writing back are separate steps on purpose: if two holders
            // overlap, one increment is lost and the total falls short of 96. The yield widens
            // that gap.
            const int value = std::stoi(read_file(counter));
            std::this_thread::yield();
            write_file(counter, std::to_string(value + 1));
            // Only the holder that created the marker removes it. The lock is released at the end
            // of the loop body, after the marker is gone, so the next holder finds the way clear.
            if (fd >= 0) {
                close(fd);
                unlink(marker.c_str());
            }
        }
    };

    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            // Threads are started after the fork, since a fork copies only the thread that calls
            // it.
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) threads.emplace_back(work);
            for (auto& t : threads) t.join();
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The file's content says which failure it was, a timeout or an overlap.
    EXPECT_FALSE(fs::exists(overlap)) << read_file(overlap);
    EXPECT_EQ(read_file(counter), std::to_string(kProcesses * kThreads * kRounds));
    EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

// Waiters that find the same stale lock each try to break it; the one that comes second must not
// delete the lock that the first has just taken. Six processes start together on a 30 s old lock,
// round after round, and a counter of holders in shared memory shows any two at once.
TEST(DeviceLockStress, WaitersOnOneStaleLockTakeItInTurn) {
    constexpr int kProcesses = 6, kRounds = 40;
    struct Shared {
        // ready and go line the processes up for each round, holders counts who is inside, and
        // overlaps and failures add up over all rounds.
        std::atomic<int> ready, go, holders, overlaps, failures;
    };
    // A shared anonymous mapping stays common to parent and children after a fork; ordinary memory
    // would be copied, and each child would count for itself.
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* shared = new (memory) Shared{};
    ScratchDir tmp{"signin-test"};
    const fs::path dir = tmp.path() / "shared";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);

    int rounds_with_overlap = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Every round starts from a new abandoned lock, because the round before ended with the
        // lock released.
        write_file(dir / "device.lock", "1\n");
        set_mtime_from_now(dir / "device.lock", -30s);
        shared->ready = 0;
        shared->go = 0;
        const int overlaps_before = shared->overlaps;
        std::vector<pid_t> children;
        for (int p = 0; p < kProcesses; ++p) {
            const pid_t pid = fork();
            if (pid == 0) {
                // The child reports in and then spins until go is set, so all six look at the same
                // stale lock at nearly the same moment.
                ++shared->ready;
                while (!shared->go) std::this_thread::yield();
                auto lock = DeviceLock::acquire(dir, 5s);
                if (!lock) {
                    ++shared->failures;
                    _exit(0);
                }
                // fetch_add answers the count from before, so anything but 0 means someone else
                // was already inside.
                if (shared->holders.fetch_add(1) != 0) ++shared->overlaps;
                // Holds the lock for a moment, so that a process let in wrongly arrives while this
                // one is still counted.
                std::this_thread::sleep_for(5ms);
                // Counted out before the release; the other way round, a rightful next holder
                // could still see this one and report a false overlap.
                --shared->holders;
                lock->release();
                _exit(0);
            }
            ASSERT_GT(pid, 0);
            children.push_back(pid);
        }
        while (shared->ready < kProcesses) std::this_thread::yield();
        shared->go = 1;
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
        }
        // overlaps is never reset, so the difference tells whether this round added any; a round
        // with several counts once.
        if (shared->overlaps != overlaps_before) ++rounds_with_overlap;
    }
    EXPECT_EQ(rounds_with_overlap, 0) << "of " << kRounds << " rounds";
    EXPECT_EQ(shared->failures, 0);
    EXPECT_FALSE(fs::exists(dir / "device.lock"));
    munmap(memory, sizeof(Shared));
}

// Zero is the answer both for no stamp and for an unusable one. White space around the number,
// Unicode kinds included, and a single sign are accepted; a number beyond int64, such as
// 12345678901234567890, gives 0 rather than the nearest limit.
TEST(SignedOutAt, ReadsOnlyWellFormedStamps) {
    struct Case {
        const char* name;
        std::optional<std::string> content;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"missing", std::nullopt, 0},
        {"plain with line feed", "42\n", 42},
        {"leading space", " 42\n", 42},
        {"Unicode white space around",
         "\xC2\xA0\xE3\x80\x80"
         "42\xE2\x80\xA8",
         42},
        {"plus sign", "+42", 42},
        {"negative", "-7\n", -7},
        {"int64 max", "9223372036854775807", INT64_MAX},
        {"int64 min", "-9223372036854775808", INT64_MIN},
        {"20 digits", "12345678901234567890", 0},
        {"unit after the number", "42ms", 0},
        {"empty", "", 0},
        {"lone plus", "+", 0},
        {"lone minus", "-", 0},
        {"two signs", "+-4", 0},
        {"plus minus", "-+4", 0},
        {"inner space", "4 2", 0},
        {"not UTF-8", "42\xFF", 0},
        {"fraction", "4.2", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir tmp{"signin-test"};
        if (c.content) write_file(tmp.path() / "signed-out-at", *c.content);
        EXPECT_EQ(read_signed_out_at(tmp.path()), c.expected);
    }
    EXPECT_EQ(read_signed_out_at("/nonexistent/velmo-signin-x"), 0);
}

TEST(SignedOutAt, WritesStrictlyIncreasingStamps) {
    ScratchDir tmp{"signin-test"};
    const fs::path dir = tmp.path() / "new" / "dir";
    const std::int64_t before = now_ms();
    write_signed_out_at(dir);
    const std::string first = read_file(dir / "signed-out-at");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back(), '\n');
    const std::int64_t a = read_signed_out_at(dir);
    EXPECT_GE(a, before);
    write_signed_out_at(dir);
    EXPECT_GT(read_signed_out_at(dir), a);

    // A stamp from the future is followed by that stamp plus one.
    const std::int64_t future = now_ms() + 86'400'000;
    write_file(dir / "signed-out-at", std::to_string(future) + "\n");
    write_signed_out_at(dir);
    EXPECT_EQ(read_file(dir / "signed-out-at"), std::to_string(future + 1) + "\n");

    // There is no larger int64 value, so adding one would overflow. The stamp has to stay at the
    // maximum, the one place where it no longer increases.
    write_file(dir / "signed-out-at", "9223372036854775807\n");
    write_signed_out_at(dir);
    EXPECT_EQ(read_signed_out_at(dir), INT64_MAX);
}

TEST(LastSeenSignout, StartsAtZero) {
    // Zero means no sign-out acted on yet, so any stamp on disk is newer.
    EXPECT_EQ(LAST_SEEN_SIGNOUT.load(), 0);
}

}  // namespace
}  // namespace velmo::signin
