// A private mount namespace for a test that must see the machine laid out otherwise (a node's
// /etc/urnkeep, a package installed in /usr) without changing the machine's own directories.
// A child process holds the namespace; mounts made in it are seen only by the programs started
// in it, and they go with it when the holder ends. Making one needs root (CAP_SYS_ADMIN) and
// overlayfs; where either is missing, `create` says why and the test skips.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace urnkeep::test {

struct NamespaceRun {
    int status = -1;     // exit status, or 128 + signal
    std::string output;  // standard output and standard error together
};

// Who runs a command inside: root, or a user of the machine with its groups.
struct RunAs {
    unsigned uid = 0;
    unsigned gid = 0;
    std::vector<unsigned> groups;
    std::string home = "/root";
    std::string name = "root";
};

class MountNamespace {
  public:
    // Null, with `why` set, when no namespace can be made here.
    static std::unique_ptr<MountNamespace> create(std::string& why);
    ~MountNamespace();
    MountNamespace(const MountNamespace&) = delete;
    MountNamespace& operator=(const MountNamespace&) = delete;

    int pid() const { return holder_; }

    // Lays `layers` (existing directories, the first on top) over the directory `target`
    // inside. With a `scratch` directory (of the test's own, outside the namespace's overlays)
    // the result is writable and the changes are kept there; without one it is read-only and
    // needs two layers at least. False, with `why`, when the mount failed.
    bool overlay(const std::string& target, const std::vector<std::string>& layers,
                 const std::string& scratch, std::string& why) const;
    // Makes `target` inside read-only (a bind mount of itself, remounted read-only).
    bool read_only(const std::string& target, std::string& why) const;

    // A path inside the namespace, as the test (outside it) reaches it.
    std::string outside(const std::string& inside) const;

    // Runs `argv` (looked up on PATH) inside, as `who`, in `cwd`, with the test's environment
    // changed by `env` (an empty value removes a variable) and HOME, USER, LOGNAME set for
    // `who`. Killed after `timeout_seconds`.
    NamespaceRun run(const std::vector<std::string>& argv, const std::string& cwd,
                     const RunAs& who = {}, const std::map<std::string, std::string>& env = {},
                     int timeout_seconds = 120) const;

    // Starts `argv` inside as `who`, as `run` does, without waiting: its output goes to
    // `log`. The process id; the caller ends it.
    int spawn(const std::vector<std::string>& argv, const std::string& cwd, const RunAs& who,
              const std::string& log) const;

    // A user as the namespace's /etc/passwd and /etc/group know it; none when it has none.
    std::unique_ptr<RunAs> user(const std::string& name) const;

    // Enters the namespace of `holder_pid`, in a child process that is about to exec: true
    // when it did.
    static bool enter(int holder_pid);

  private:
    explicit MountNamespace(int holder) : holder_(holder) {}
    // Runs `call` in a child inside the namespace: the errno it returns, 0 when it worked.
    int inside(const std::function<int()>& call) const;
    int holder_ = -1;
};

}  // namespace urnkeep::test
