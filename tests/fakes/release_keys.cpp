/*
 * Runs command-line tools as child processes and builds key pairs and signatures on top of that by
 * calling minisign. Everything passes through files: a key lives in its folder, and each signing
 * writes its input there, reads the signature back and deletes both. A tool that fails turns into
 * an exception in the key class, whereas run_program itself only returns a number.
 */
#include "tests/fakes/release_keys.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "platform/base64.hpp"
#include "tests/support/temp_home.hpp"

extern char** environ;

namespace tevu::fakes {

int run_program(const std::vector<std::string>& argv, std::string* out) {
    // Process and thread id make the name unique among concurrent callers. With a file instead of
    // a pipe, the parent can wait for the exit first without a large output blocking the child.
    auto capture = std::filesystem::temp_directory_path() /
                   ("tevu-run-" + std::to_string(::getpid()) + "-" + std::to_string(::gettid()) + ".out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out ? capture.c_str() : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    // posix_spawnp wants non-const pointers but leaves the strings alone. They point into argv,
    // which outlives the call, and the list must end in a null pointer.
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait; only then is it repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (out) {
        *out = read_file(capture);
        std::filesystem::remove(capture);
    }
    // A program ended by a signal also gives -1, as one that never started does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// When slurp yields nothing the result is empty text, which a caller cannot tell from an empty
// file.
std::string read_file(const std::filesystem::path& path) { return test::slurp(path).value_or(""); }

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    if (!test::spit(path, bytes)) throw std::runtime_error("cannot write " + path.string());
}

MinisignKey::MinisignKey(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    // -W makes the key without a password: standard input is /dev/null, so a prompt could not be
    // answered. -f replaces a key already in the folder.
    if (run_program(
            {"minisign", "-G", "-f", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()}) != 0)
        throw std::runtime_error("minisign -G failed");
}

std::string MinisignKey::public_key_b64() const { return base64_encode(read_file(dir_ / "key.pub")); }

std::string MinisignKey::sign(std::string_view bytes, const std::string& trusted_comment, bool legacy) const {
    // One counter serves all keys and threads, so no two signings in this process share file
    // names: the first uses signed-0 and signed-0.minisig.
    static std::atomic<int> counter{0};
    auto n = std::to_string(counter++);
    auto file = dir_ / ("signed-" + n), sig = dir_ / ("signed-" + n + ".minisig");
    write_file(file, bytes);
    std::vector<std::string> argv = {"minisign", "-S",           "-s", (dir_ / "key.sec").string(),
                                     "-m",       file.string(),  "-x", sig.string(),
                                     "-t",       trusted_comment};
    if (legacy) argv.push_back("-l");
    if (run_program(argv) != 0) throw std::runtime_error("minisign -S failed");
    auto text = read_file(sig);
    std::filesystem::remove(file);
    std::filesystem::remove(sig);
    return base64_encode(text);
}

}  // namespace tevu::fakes
