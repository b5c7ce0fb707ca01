/*
 * Keeps a whole file tree in memory and answers file calls on it, holding two states side by side:
 * what running calls see, and what would survive a loss of power. A call typically passes gate(),
 * which counts it and may make it fail, then finds its Node through a path or a descriptor and
 * works on that. New bytes and times stay in the node's live fields until a sync copies them,
 * while new names also queue in pending_ until make_durable() commits them. boot() drops the live
 * state and rebuilds it from the durable one. The calls for setting up and looking go round
 * gate(), so they are neither counted nor hit by faults.
 */
#include "platform/memory_file_system.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>
#include <utility>

namespace urnkeep::platform {

namespace {

// Symbolic links followed in one look-up before it fails with ELOOP, as on Linux.
constexpr int MAX_LINKS_FOLLOWED = 40;

// The caller names T, since it cannot be deduced from the code: failure<Fd>(EBADF).
template <class T>
Result<T> failure(int code) {
    Result<T> r;
    r.status = Status{code};
    return r;
}

// Empty parts and "." vanish, so "/a/./b//" gives {"a", "b"} and "/" gives nothing. ".." is kept,
// because what it means depends on the directory reached.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    size_t pos = 0;
    // pos ends one past the size: for "a/b" it goes 0, 2, 4. The "<=" lets the part after a final
    // slash come up as an empty one, which is dropped below.
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        std::string c = path.substr(pos, slash - pos);
        if (!c.empty() && c != ".") out.push_back(c);
        pos = slash + 1;
    }
    return out;
}

}  // namespace

MemoryFileSystem::MemoryFileSystem(Clock& clock) : clock_(clock) {
    root_ = new_node(FileKind::DIRECTORY, 0);
    // The root is its own parent, so ".." at the root stays there.
    nodes_[root_].parent = root_;
    // No entry names the root. This link stands in for one, and boot() gives it again.
    nodes_[root_].links = 1;
}

// ---- setting up and looking ----

MemoryFileSystem::Place MemoryFileSystem::setup_place(const std::string& path) {
    // The last link is not followed, so setting up works on the name itself. The directory that is
    // to hold the name must exist already; "/" or a path ending in ".." has no such directory and
    // throws.
    Result<Place> r = resolve(path, false);
    if (!r.ok() || r.value.dir < 0)
        throw std::invalid_argument("no directory to hold " + path + ": " + r.status.text());
    return r.value;
}

// Enters the name in both states at once and queues nothing in pending_, so what a test sets up is
// still there after boot() without any sync.
void MemoryFileSystem::put_durable(NodeId dir, const std::string& name, NodeId node) {
    Node& d = nodes_[dir];
    if (auto it = d.entries.find(name); it != d.entries.end()) --nodes_[it->second].links;
    d.entries[name] = node;
    d.durable_entries[name] = node;
    ++nodes_[node].links;
}

void MemoryFileSystem::make_dir(const std::string& path, bool own_device) {
    Place p = setup_place(path);
    if (p.node >= 0) {
        // A directory that is there already is left as it is, even when own_device asks for a
        // device of its own.
        if (nodes_[p.node].kind == FileKind::DIRECTORY) return;
        throw std::invalid_argument(path + " is there and is no directory");
    }
    // A directory with its own device acts as a mount point. Whatever is made below it takes over
    // its number, and rename() compares these numbers to answer EXDEV.
    NodeId id = new_node(FileKind::DIRECTORY, own_device ? next_device_++ : nodes_[p.dir].device);
    nodes_[id].parent = p.dir;
    put_durable(p.dir, p.name, id);
}

void MemoryFileSystem::put_file(const std::string& path, const std::string& bytes) {
    Place p = setup_place(path);
    // A file that is there keeps its node, so its other names and its open handles see the new
    // bytes too.
    NodeId id = p.node;
    if (id >= 0 && nodes_[id].kind != FileKind::REGULAR)
        throw std::invalid_argument(path + " is there and is no file");
    if (id < 0) {
        id = new_node(FileKind::REGULAR, nodes_[p.dir].device);
        put_durable(p.dir, p.name, id);
    }
    Node& n = nodes_[id];
    n.data = n.durable_data = bytes;
    n.mtime = n.durable_mtime = clock_.now();
}

void MemoryFileSystem::make_symlink(const std::string& path, const std::string& target) {
    Place p = setup_place(path);
    if (p.node >= 0) throw std::invalid_argument(path + " is there already");
    NodeId id = new_node(FileKind::SYMLINK, nodes_[p.dir].device);
    nodes_[id].data = nodes_[id].durable_data = target;
    put_durable(p.dir, p.name, id);
}

void MemoryFileSystem::make_fifo(const std::string& path) {
    Place p = setup_place(path);
    if (p.node >= 0) throw std::invalid_argument(path + " is there already");
    put_durable(p.dir, p.name, new_node(FileKind::FIFO, nodes_[p.dir].device));
}

// Gives the live bytes, synced or not, and follows a link at the end of the path. durable_file()
// gives the synced bytes.
std::optional<std::string> MemoryFileSystem::file(const std::string& path) {
    Result<Place> r = resolve(path, true);
    if (!r.ok() || r.value.node < 0 || nodes_[r.value.node].kind != FileKind::REGULAR)
        return std::nullopt;
    return nodes_[r.value.node].data;
}

std::vector<std::string> MemoryFileSystem::names(const std::string& dir) {
    std::vector<std::string> out;
    Result<Place> r = resolve(dir, true);
    if (!r.ok() || r.value.node < 0) return out;
    for (const auto& [name, id] : nodes_[r.value.node].entries) out.push_back(name);
    return out;
}

// Does not follow a last link, so a link is reported as a link, even a dangling one.
std::optional<FileInfo> MemoryFileSystem::look(const std::string& path) {
    Result<Place> r = resolve(path, false);
    if (!r.ok() || r.value.node < 0) return std::nullopt;
    return info(r.value.node).value;
}

// ---- faults and power ----

void MemoryFileSystem::add_fault(const Fault& f) {
    faults_.push_back(Armed{f, 0});
}

void MemoryFileSystem::clear_faults() {
    faults_.clear();
}

void MemoryFileSystem::set_capacity(std::optional<size_t> bytes) {
    capacity_ = bytes;
}

// `ops` is a mask: after 3 OPEN and 2 CLOSE calls, calls(OPEN | CLOSE) is 5. Calls that a fault
// made fail are counted; calls made while the power is off are not.
int MemoryFileSystem::calls(unsigned ops) const {
    int n = 0;
    for (const auto& [op, count] : calls_) {
        if (op & ops) n += count;
    }
    return n;
}

// Arms one cut and replaces an earlier one that has not happened yet. The nth call that matches
// `ops` and `path` fails and takes the power with it. With `write_back`, everything but that
// call's file and `not_written_back` becomes durable just before.
void MemoryFileSystem::cut_power_at(unsigned ops, int nth, const std::string& path, bool write_back,
                                    const std::string& not_written_back) {
    power_cut_ = Armed{Fault{.ops = ops, .nth = nth, .error = EIO, .path = path}, 0};
    write_back_at_cut_ = write_back;
    not_written_back_ = not_written_back;
}

// Nothing is written back here. From now on gate() answers EIO until boot().
void MemoryFileSystem::cut_power() {
    powered_ = false;
}

// Faults, call counts and the capacity outlast a boot; an armed power cut does not.
void MemoryFileSystem::boot() {
    // What is reachable from the root through durable entries survives; nothing else does.
    for (auto& [id, n] : nodes_) n.links = 0;
    // Links are counted afresh from the durable names, so a file with two durable names ends with
    // 2 and one whose name was never made durable with 0.
    nodes_[root_].links = 1;
    std::vector<NodeId> dirs{root_};
    while (!dirs.empty()) {
        NodeId d = dirs.back();
        dirs.pop_back();
        for (const auto& [name, child] : nodes_[d].durable_entries) {
            Node& c = nodes_[child];
            // The first time a directory is reached it is queued for its own entries. Its parent
            // is set again because a rename that did not become durable may have changed it.
            if (c.links++ == 0 && c.kind == FileKind::DIRECTORY) {
                c.parent = d;
                dirs.push_back(child);
            }
        }
    }
    for (auto it = nodes_.begin(); it != nodes_.end();) {
        Node& n = it->second;
        // A file that was removed but still open goes here too, as does all that lay in a
        // directory that was lost.
        if (n.links == 0) {
            it = nodes_.erase(it);
            continue;
        }
        n.entries = n.durable_entries;
        n.data = n.durable_data;
        n.mtime = n.durable_mtime;
        n.open = 0;
        n.exclusive_lock = -1;
        n.shared_locks.clear();
        ++it;
    }
    // Old descriptors now give EBADF. next_fd_ is not set back, so an old number does not come to
    // mean a file opened after the boot.
    handles_.clear();
    pending_.clear();
    power_cut_.reset();
    powered_ = true;
}

// The one place where a call is counted, made to fail or hit by the power cut. Most calls come
// here before they change anything, so a failure leaves the tree as it was; close() comes last,
// and write_at() may still store a part. `written`, when given, is changed only by a failing
// fault, to the bytes that still get through.
Status MemoryFileSystem::gate(unsigned op, const std::string& path, size_t* written) {
    if (!powered_) return Status{EIO};
    ++calls_[op];
    auto counts = [&](const Fault& f) {
        return (f.ops & op) && (f.path.empty() || path.find(f.path) != std::string::npos);
    };
    // The cut is looked at before the faults, so the call that loses the power does not count
    // towards any fault. Writing back must come before powered_ is cleared, as it shows the last
    // moment with power.
    if (power_cut_ && counts(power_cut_->fault) && ++power_cut_->seen == power_cut_->fault.nth) {
        power_cut_.reset();
        if (write_back_at_cut_) write_back_except(path, not_written_back_);
        powered_ = false;
        return Status{EIO};
    }
    Status failed;
    for (Armed& a : faults_) {
        if (!counts(a.fault)) continue;
        // Each matching fault counts the call, even when an earlier one has already made it fail;
        // the first that fails gives the error. With nth = 2 the second matching call fails, and
        // with `lasting` the third and later ones as well.
        ++a.seen;
        bool fails = a.seen == a.fault.nth || (a.fault.lasting && a.seen > a.fault.nth);
        if (fails && failed.ok()) {
            failed = Status{a.fault.error};
            if (written) *written = a.fault.written;
        }
    }
    return failed;
}

// ---- looking paths up ----

MemoryFileSystem::NodeId MemoryFileSystem::new_node(FileKind kind, int device) {
    NodeId id = next_node_++;
    Node& n = nodes_[id];
    n.kind = kind;
    n.device = device;
    return id;
}

// There is no working directory other than the root, so "a/b" and "/a/b" lead to the same place.
Result<MemoryFileSystem::Place> MemoryFileSystem::resolve(const std::string& path,
                                                          bool follow_last) {
    return resolve_from(root_, path, follow_last, 0);
}

// A Place has three forms. An existing name has directory, name and node. A missing last name has
// node -1, which is where a file can be created. The root or a path ending in ".." has only the
// node and dir -1, so it cannot be renamed or removed.
Result<MemoryFileSystem::Place> MemoryFileSystem::resolve_from(NodeId start,
                                                               const std::string& path,
                                                               bool follow_last, int depth) {
    // Each link followed goes one level deeper, so links that point at each other end here rather
    // than running for ever.
    if (depth > MAX_LINKS_FOLLOWED) return failure<Place>(ELOOP);
    if (path.empty()) return failure<Place>(ENOENT);
    // This also serves link targets: an absolute one starts at the root again, a relative one at
    // the directory that holds the link.
    NodeId cur = path[0] == '/' ? root_ : start;
    std::vector<std::string> comps = components(path);
    if (comps.empty()) return Result<Place>{Place{-1, "", cur}, {}};
    for (size_t i = 0; i < comps.size(); ++i) {
        const bool last = i + 1 == comps.size();
        const std::string& c = comps[i];
        // Tested before each component, so "file/x" and "file/.." give ENOTDIR when "file" is a
        // regular file.
        if (nodes_[cur].kind != FileKind::DIRECTORY) return failure<Place>(ENOTDIR);
        if (c == "..") {
            cur = nodes_[cur].parent;
            if (last) return Result<Place>{Place{-1, "", cur}, {}};
            continue;
        }
        const auto& entries = nodes_[cur].entries;
        auto it = entries.find(c);
        if (it == entries.end()) {
            if (last) return Result<Place>{Place{cur, c, -1}, {}};
            return failure<Place>(ENOENT);
        }
        NodeId n = it->second;
        if (nodes_[n].kind == FileKind::SYMLINK && (!last || follow_last)) {
            // A link's target is looked up from the directory that holds the link; a dangling
            // last link leads to the place where its target would be (O_CREAT creates it).
            Result<Place> target = resolve_from(cur, nodes_[n].data, true, depth + 1);
            // For a last link the target's own directory and name are returned, not those of the
            // link, so a file created through a dangling link appears where the link points.
            if (!target.ok() || last) return target;
            if (target.value.node < 0) return failure<Place>(ENOENT);
            cur = target.value.node;
            continue;
        }
        if (last) return Result<Place>{Place{cur, c, n}, {}};
        cur = n;
    }
    return failure<Place>(ENOENT);  // not reached: the last component returns
}

// The pointer leads into handles_ and must not be used after the entry is erased; close() copies
// the path for that reason.
Result<MemoryFileSystem::Handle*> MemoryFileSystem::handle(Fd fd) {
    auto it = handles_.find(fd);
    if (it == handles_.end()) return failure<Handle*>(EBADF);
    return Result<Handle*>{&it->second, {}};
}

// ---- names ----

void MemoryFileSystem::add_name(NodeId dir, const std::string& name, NodeId node) {
    nodes_[dir].entries[name] = node;
    ++nodes_[node].links;
    pending_.push_back(NameChange{dir, -1, name, "", node});
}

// The name must exist, as the iterator is used without a test. The node stays in nodes_, so open
// handles go on working and boot() can bring the file back if the removal did not become durable.
void MemoryFileSystem::drop_name(NodeId dir, const std::string& name) {
    auto& entries = nodes_[dir].entries;
    auto it = entries.find(name);
    NodeId node = it->second;
    entries.erase(it);
    --nodes_[node].links;
    pending_.push_back(NameChange{-1, dir, "", name, node});
}

void MemoryFileSystem::write_back() {
    write_back_except("");
}

// `chosen` is asked only about nodes with something not yet durable: directories touched by a
// pending change, and other nodes whose bytes or time differ. A test can use it to write back one
// part of the changes and not another.
void MemoryFileSystem::write_back_some(const std::function<bool(uint64_t inode)>& chosen) {
    // Collected before the loop, because make_durable() takes changes out of pending_. A directory
    // whose changes were all committed along with another's is then simply left with nothing to
    // do.
    std::set<NodeId> changed_dirs;
    for (const NameChange& c : pending_) {
        if (c.dir >= 0) changed_dirs.insert(c.dir);
        if (c.from_dir >= 0) changed_dirs.insert(c.from_dir);
    }
    for (auto& [id, n] : nodes_) {
        if (n.kind == FileKind::DIRECTORY) {
            if (changed_dirs.count(id) && chosen(static_cast<uint64_t>(id))) make_durable(id);
        } else if ((n.data != n.durable_data || n.mtime != n.durable_mtime) &&
                   chosen(static_cast<uint64_t>(id))) {
            n.durable_data = n.data;
            n.durable_mtime = n.mtime;
        }
    }
}

// Returns the synced bytes. `durable_names` chooses the names the path goes through: true finds
// what a boot would find, false finds the file where it is now. ".." is not worked out here and
// finds nothing.
std::optional<std::string> MemoryFileSystem::durable_file(const std::string& path,
                                                          bool durable_names) {
    // Symbolic links are not followed: the robot's own files are looked at.
    NodeId cur = root_;
    std::vector<std::string> comps = components(path);
    for (const std::string& c : comps) {
        if (nodes_[cur].kind != FileKind::DIRECTORY) return std::nullopt;
        const auto& entries = durable_names ? nodes_[cur].durable_entries : nodes_[cur].entries;
        auto it = entries.find(c);
        if (it == entries.end()) return std::nullopt;
        cur = it->second;
    }
    if (nodes_[cur].kind != FileKind::REGULAR) return std::nullopt;
    return nodes_[cur].durable_data;
}

// An empty path excludes nothing, which is how write_back() writes back everything. A path whose
// last name is missing puts -1 into the set, and no node has that number.
void MemoryFileSystem::write_back_except(const std::string& path, const std::string& also) {
    std::set<NodeId> kept;
    for (const std::string& p : {path, also}) {
        if (p.empty()) continue;
        Result<Place> r = resolve(p, true);
        if (r.ok()) kept.insert(r.value.node);
    }
    write_back_where([&](NodeId id, const Node&) { return !kept.count(id); });
}

// Bytes and times are copied on the spot; directories are gathered first and their name changes
// committed afterwards.
void MemoryFileSystem::write_back_where(const std::function<bool(NodeId, const Node&)>& which) {
    std::vector<NodeId> dirs;
    for (auto& [id, n] : nodes_) {
        if (!which(id, n)) continue;
        if (n.kind == FileKind::DIRECTORY) {
            dirs.push_back(id);
        } else {
            n.durable_data = n.data;
            n.durable_mtime = n.mtime;
        }
    }
    for (NodeId d : dirs) make_durable(d);
}

void MemoryFileSystem::make_durable(NodeId dir) {
    // Each change that touched the directory becomes durable whole, and with it every earlier
    // change that it rests on (one on the same file, or on the same name), as a journal commits
    // them in the order made: a file moved on from where it was made is never found in both
    // places. Changes that touched only other directories, and nothing these rest on, stay as
    // they are.
    std::vector<bool> commit(pending_.size(), false);
    std::set<NodeId> files;
    std::set<std::pair<NodeId, std::string>> names;
    // Goes from the newest change to the oldest, so that a committed change has put its file and
    // names into the sets before the earlier ones it rests on are tested. Say a file is made as
    // d1/a and then renamed to d2/b, and d2 is synced: the rename touches d2 and is taken, and the
    // making is then taken because it concerns the same file.
    for (size_t i = pending_.size(); i-- > 0;) {
        const NameChange& c = pending_[i];
        const std::pair<NodeId, std::string> to{c.dir, c.name}, from{c.from_dir, c.from_name};
        commit[i] = c.dir == dir || c.from_dir == dir || files.count(c.node) ||
                    (c.dir >= 0 && names.count(to)) || (c.from_dir >= 0 && names.count(from));
        if (!commit[i]) continue;
        files.insert(c.node);
        if (c.dir >= 0) names.insert(to);
        if (c.from_dir >= 0) names.insert(from);
    }
    std::vector<NameChange> still;
    // Replayed from the oldest on, since later changes build on earlier ones. Those not committed
    // keep their order for the next time.
    for (size_t i = 0; i < pending_.size(); ++i) {
        const NameChange& c = pending_[i];
        if (!commit[i]) {
            still.push_back(c);
            continue;
        }
        if (c.from_dir >= 0) {
            auto& from = nodes_[c.from_dir].durable_entries;
            // The old name is erased only while it still stands for this file. When A and B are
            // exchanged, the first change already puts A's file at B; the second, which moves B's
            // file to A, must not remove that new B.
            if (auto it = from.find(c.from_name); it != from.end() && it->second == c.node)
                from.erase(it);
        }
        if (c.dir >= 0) nodes_[c.dir].durable_entries[c.name] = c.node;
    }
    pending_ = std::move(still);
}

// A file without a name still takes room while it is open, as on a POSIX system. Its bytes stop
// counting with the last close.
size_t MemoryFileSystem::bytes_used() const {
    size_t used = 0;
    for (const auto& [id, n] : nodes_) {
        if (n.kind == FileKind::REGULAR && (n.links > 0 || n.open > 0)) used += n.data.size();
    }
    return used;
}

// 4096 is the size reported for any directory, whatever it holds. For a symbolic link the size is
// the length of its target text.
Result<FileInfo> MemoryFileSystem::info(NodeId id) const {
    const Node& n = nodes_.at(id);
    FileInfo i;
    i.kind = n.kind;
    i.size = n.kind == FileKind::DIRECTORY ? 4096 : static_cast<int64_t>(n.data.size());
    i.mtime = n.mtime;
    i.links = n.links;
    i.device = static_cast<uint64_t>(n.device);
    i.inode = static_cast<uint64_t>(id);
    return Result<FileInfo>{i, {}};
}

// ---- the calls ----

Result<Fd> MemoryFileSystem::open(const std::string& path, const OpenFlags& flags) {
    // An open that creates a file passes two gates, OPEN here and CREATE further down, and so
    // counts once for each.
    if (Status g = gate(OPEN, path); !g.ok()) return failure<Fd>(g.code);
    // O_EXCL never follows a link at the name: the link itself is what exists.
    const bool exclusive = flags.create && flags.exclusive;
    Result<Place> r = resolve(path, !(flags.no_follow || exclusive));
    if (!r.ok()) return failure<Fd>(r.status.code);
    NodeId id = r.value.node;
    if (id >= 0) {
        Node& n = nodes_[id];
        if (exclusive) return failure<Fd>(EEXIST);
        // A link is still a link here only when no_follow was asked for, since the exclusive case
        // has returned already.
        if (n.kind == FileKind::SYMLINK) return failure<Fd>(ELOOP);
        if (n.kind == FileKind::DIRECTORY && flags.access != Access::READ)
            return failure<Fd>(EISDIR);
        if (n.kind == FileKind::FIFO) {
            if (!flags.non_blocking) {
                // It would wait for a writer (or reader) for ever: the test is told.
                ++blocking_opens_;
                return failure<Fd>(EINTR);
            }
            // Written without waiting only while someone has it open for reading.
            bool reader = false;
            for (const auto& [fd, h] : handles_)
                reader = reader || (h.node == id && h.access != Access::WRITE);
            if (flags.access != Access::READ && !reader) return failure<Fd>(ENXIO);
        }
        // Only the live bytes go. The durable ones stay until a sync, so a power cut after this
        // brings the old content back.
        if (flags.truncate && n.kind == FileKind::REGULAR && flags.access != Access::READ) {
            n.data.clear();
            n.mtime = clock_.now();
        }
    } else {
        if (!flags.create || r.value.dir < 0) return failure<Fd>(ENOENT);
        if (Status g = gate(CREATE, path); !g.ok()) return failure<Fd>(g.code);
        id = new_node(FileKind::REGULAR, nodes_[r.value.dir].device);
        nodes_[id].mtime = clock_.now();
        // The new name and the bytes become durable separately. If only the directory is synced,
        // the file is there after a boot but empty; if only the file is synced, it is gone.
        add_name(r.value.dir, r.value.name, id);
    }
    Fd fd = next_fd_++;
    handles_[fd] = Handle{id, path, flags.access, flags.append, 0};
    ++nodes_[id].open;
    return Result<Fd>{fd, {}};
}

void MemoryFileSystem::release_locks(Fd fd, Node& n) {
    if (n.exclusive_lock == fd) n.exclusive_lock = -1;
    std::erase(n.shared_locks, fd);
}

Status MemoryFileSystem::close(Fd fd) {
    auto h = handle(fd);
    if (!h.ok()) return h.status;
    // Copied because gate() needs it after the handle has been erased.
    std::string path = h.value->path;
    Node& n = nodes_[h.value->node];
    release_locks(fd, n);
    --n.open;
    handles_.erase(fd);
    // The descriptor is gone whatever the close reports, as on Linux.
    return gate(CLOSE, path);
}

Result<size_t> MemoryFileSystem::read(Fd fd, void* buf, size_t n) {
    auto h = handle(fd);
    if (!h.ok()) return failure<size_t>(h.status.code);
    Result<size_t> r = pread(fd, buf, n, h.value->position);
    // The position moves by the bytes read, so pread() itself leaves it alone.
    if (r.status.code == ESPIPE) r = Result<size_t>{};  // a FIFO without a writer: at its end
    h.value->position += static_cast<int64_t>(r.value);
    return r;
}

Result<size_t> MemoryFileSystem::pread(Fd fd, void* buf, size_t n, int64_t offset) {
    auto h = handle(fd);
    if (!h.ok()) return failure<size_t>(h.status.code);
    // Descriptor and access mode are tested before the gate, so a call refused here is not
    // counted.
    if (h.value->access == Access::WRITE) return failure<size_t>(EBADF);
    if (Status g = gate(READ, h.value->path); !g.ok()) return failure<size_t>(g.code);
    const Node& node = nodes_[h.value->node];
    if (node.kind == FileKind::DIRECTORY) return failure<size_t>(EISDIR);
    if (node.kind == FileKind::FIFO) return failure<size_t>(ESPIPE);
    if (offset < 0) return failure<size_t>(EINVAL);
    size_t at = static_cast<size_t>(offset);
    // With 10 bytes of data, 5 asked for at offset 8 give 2; at or past the end the answer is 0
    // bytes without an error.
    size_t got = at < node.data.size() ? std::min(n, node.data.size() - at) : 0;
    if (got) std::memcpy(buf, node.data.data() + at, got);
    return Result<size_t>{got, {}};
}

// May return a count and an error together: the bytes that went in before the fault or the full
// disk, and the reason why it stopped.
Result<size_t> MemoryFileSystem::write_at(Handle& h, const void* buf, size_t n, int64_t offset) {
    size_t allowed = n;
    Status g = gate(WRITE, h.path, &allowed);
    Node& node = nodes_[h.node];
    size_t at = static_cast<size_t>(offset);
    size_t fit = std::min(allowed, n);
    if (capacity_) {
        size_t used = bytes_used();
        size_t room = *capacity_ > used ? *capacity_ - used : 0;
        // Bytes that overwrite existing ones need no room; only growth does. With capacity 100, 90
        // used and a file of 30 bytes, end_max is 40, so 40 bytes written at offset 20 are cut to
        // 20 and give ENOSPC.
        size_t end_max = node.data.size() + room;
        size_t cap_fit = end_max > at ? end_max - at : 0;
        if (cap_fit < fit) {
            fit = cap_fit;
            if (g.ok()) g = Status{ENOSPC};
        }
    }
    // A power cut in gate() leaves `allowed` at n, so without this line the write that lost the
    // power would still be stored.
    if (!powered_) fit = 0;
    if (fit > 0) {
        // A write that starts past the end fills the gap with zero bytes.
        if (node.data.size() < at + fit) node.data.resize(at + fit, '\0');
        std::memcpy(node.data.data() + at, buf, fit);
        node.mtime = clock_.now();
    }
    return Result<size_t>{fit, g};
}

Result<size_t> MemoryFileSystem::write(Fd fd, const void* buf, size_t n) {
    auto h = handle(fd);
    if (!h.ok()) return failure<size_t>(h.status.code);
    if (h.value->access == Access::READ) return failure<size_t>(EBADF);
    Handle& hd = *h.value;
    // In append mode the end is looked up at each write, so bytes added through another handle are
    // not overwritten, and an earlier seek has no effect.
    int64_t at = hd.append ? static_cast<int64_t>(nodes_[hd.node].data.size()) : hd.position;
    Result<size_t> r = write_at(hd, buf, n, at);
    hd.position = at + static_cast<int64_t>(r.value);
    return r;
}

Result<size_t> MemoryFileSystem::pwrite(Fd fd, const void* buf, size_t n, int64_t offset) {
    auto h = handle(fd);
    if (!h.ok()) return failure<size_t>(h.status.code);
    if (h.value->access == Access::READ) return failure<size_t>(EBADF);
    if (offset < 0) return failure<size_t>(EINVAL);
    return write_at(*h.value, buf, n, offset);
}

// A position past the end is accepted. Reading there gives 0 bytes, and a write fills the gap.
Status MemoryFileSystem::seek(Fd fd, int64_t offset) {
    auto h = handle(fd);
    if (!h.ok()) return h.status;
    if (Status g = gate(SEEK, h.value->path); !g.ok()) return g;
    if (offset < 0) return Status{EINVAL};
    h.value->position = offset;
    return {};
}

// For a file this makes bytes and time durable but not its name; that takes a sync of the
// directory. The two count as different operations, SYNC and SYNC_DIR, so a test can make either
// fail.
Status MemoryFileSystem::sync(Fd fd) {
    auto h = handle(fd);
    if (!h.ok()) return h.status;
    Node& n = nodes_[h.value->node];
    if (n.kind == FileKind::DIRECTORY) {
        if (Status g = gate(SYNC_DIR, h.value->path); !g.ok()) return g;
        make_durable(h.value->node);
        return {};
    }
    if (Status g = gate(SYNC, h.value->path); !g.ok()) return g;
    n.durable_data = n.data;
    n.durable_mtime = n.mtime;
    return {};
}

Status MemoryFileSystem::truncate(Fd fd, int64_t size) {
    auto h = handle(fd);
    if (!h.ok()) return h.status;
    if (h.value->access == Access::READ || size < 0) return Status{EINVAL};
    if (Status g = gate(TRUNCATE, h.value->path); !g.ok()) return g;
    Node& n = nodes_[h.value->node];
    // Growing fills with zero bytes. As with a write, the old content is what a boot finds until
    // the next sync.
    n.data.resize(static_cast<size_t>(size), '\0');
    n.mtime = clock_.now();
    return {};
}

Result<FileInfo> MemoryFileSystem::fstat(Fd fd) {
    auto h = handle(fd);
    if (!h.ok()) return failure<FileInfo>(h.status.code);
    if (Status g = gate(STAT, h.value->path); !g.ok()) return failure<FileInfo>(g.code);
    return info(h.value->node);
}

Status MemoryFileSystem::set_mtime(Fd fd, std::time_t t) {
    auto h = handle(fd);
    if (!h.ok()) return h.status;
    if (Status g = gate(SET_TIME, h.value->path); !g.ok()) return g;
    nodes_[h.value->node].mtime = t;
    return {};
}

Status MemoryFileSystem::lock(Fd fd, LockKind kind, std::chrono::milliseconds /*wait*/) {
    auto h = handle(fd);
    if (!h.ok()) return h.status;
    if (Status g = gate(LOCK, h.value->path); !g.ok()) return g;
    Node& n = nodes_[h.value->node];
    // Nothing else runs while a call waits here, so a lock that another handle holds is never
    // let go in time: the wait ends at once.
    bool held_by_other = n.exclusive_lock >= 0 && n.exclusive_lock != fd;
    if (kind == LockKind::EXCLUSIVE) {
        for (Fd s : n.shared_locks) held_by_other = held_by_other || s != fd;
    }
    if (held_by_other) return Status{EWOULDBLOCK};
    // A handle holds at most one lock on a file, so taking a lock replaces its old one. If
    // descriptors 3 and 4 share a lock and 3 asks for the exclusive one, it has already been
    // refused above and keeps its share.
    release_locks(fd, n);
    if (kind == LockKind::EXCLUSIVE) {
        n.exclusive_lock = fd;
    } else {
        n.shared_locks.push_back(fd);
    }
    return {};
}

Status MemoryFileSystem::unlock(Fd fd) {
    auto h = handle(fd);
    if (!h.ok()) return h.status;
    if (Status g = gate(LOCK, h.value->path); !g.ok()) return g;
    release_locks(fd, nodes_[h.value->node]);
    return {};
}

Result<FileInfo> MemoryFileSystem::stat(const std::string& path, bool follow) {
    if (Status g = gate(STAT, path); !g.ok()) return failure<FileInfo>(g.code);
    Result<Place> r = resolve(path, follow);
    if (!r.ok()) return failure<FileInfo>(r.status.code);
    if (r.value.node < 0) return failure<FileInfo>(ENOENT);
    return info(r.value.node);
}

Status MemoryFileSystem::set_mtime(const std::string& path, std::time_t t, bool follow) {
    if (Status g = gate(SET_TIME, path); !g.ok()) return g;
    Result<Place> r = resolve(path, follow);
    if (!r.ok()) return r.status;
    if (r.value.node < 0) return Status{ENOENT};
    nodes_[r.value.node].mtime = t;
    return {};
}

Status MemoryFileSystem::rename(const std::string& from, const std::string& to, RenameMode mode) {
    // Both paths go into one text, so a fault's path can match the old name or the new one.
    if (Status g = gate(RENAME, from + "\n" + to); !g.ok()) return g;
    Result<Place> src = resolve(from, false);
    if (!src.ok()) return src.status;
    if (src.value.node < 0) return Status{ENOENT};
    Result<Place> dst = resolve(to, false);
    if (!dst.ok()) return dst.status;
    // One of the two is the root or ends in "..", so there is no directory entry to change.
    if (src.value.dir < 0 || dst.value.dir < 0) return Status{EBUSY};
    const NodeId id = src.value.node, victim = dst.value.node;
    if (victim >= 0 && mode == RenameMode::NO_REPLACE) return Status{EEXIST};
    if (victim < 0 && mode == RenameMode::EXCHANGE) return Status{ENOENT};
    if (nodes_[dst.value.dir].device != nodes_[id].device) return Status{EXDEV};
    if (victim == id) return {};  // two names of one file: nothing to do
    // The file `node` now has the name `to` in `to_dir`, and no longer `from` in `from_dir`.
    auto moved = [&](NodeId node, NodeId to_dir, const std::string& to, NodeId from_dir,
                     const std::string& from) {
        // Link counts are left alone here, because the file gains one name and loses one. One
        // NameChange holds both halves, so they become durable together.
        nodes_[to_dir].entries[to] = node;
        if (nodes_[node].kind == FileKind::DIRECTORY) nodes_[node].parent = to_dir;
        pending_.push_back(NameChange{
            .dir = to_dir, .from_dir = from_dir, .name = to, .from_name = from, .node = node});
    };
    const Place &s = src.value, &d = dst.value;
    if (mode == RenameMode::EXCHANGE) {
        // Each call overwrites one of the two names, so nothing has to be erased and both files
        // keep their link counts.
        moved(id, d.dir, d.name, s.dir, s.name);
        moved(victim, s.dir, s.name, d.dir, d.name);
        return {};
    }
    if (victim >= 0) {
        const Node& v = nodes_[victim];
        bool src_dir = nodes_[id].kind == FileKind::DIRECTORY;
        if (v.kind == FileKind::DIRECTORY && !src_dir) return Status{EISDIR};
        if (v.kind != FileKind::DIRECTORY && src_dir) return Status{ENOTDIR};
        if (v.kind == FileKind::DIRECTORY && !v.entries.empty()) return Status{ENOTEMPTY};
        // The replaced file loses only this name. Open handles and its other names still reach it.
        --nodes_[victim].links;
    }
    // Erased before moved() enters the new name. `moved` itself erases nothing, because in an
    // exchange the old name is needed for the other file.
    nodes_[s.dir].entries.erase(s.name);
    moved(id, d.dir, d.name, s.dir, s.name);
    return {};
}

Status MemoryFileSystem::remove(const std::string& path) {
    if (Status g = gate(REMOVE, path); !g.ok()) return g;
    Result<Place> r = resolve(path, false);
    if (!r.ok()) return r.status;
    if (r.value.node < 0) return Status{ENOENT};
    if (r.value.dir < 0) return Status{EBUSY};
    // Directories are refused here, as unlink does on Linux.
    if (nodes_[r.value.node].kind == FileKind::DIRECTORY) return Status{EISDIR};
    drop_name(r.value.dir, r.value.name);
    return {};
}

// Shared by the listings: one LIST call is counted, an empty path means the current directory, and
// a link to a directory is followed.
Result<MemoryFileSystem::NodeId> MemoryFileSystem::listed_dir(const std::string& path) {
    if (Status g = gate(LIST, path); !g.ok()) return failure<NodeId>(g.code);
    Result<Place> r = resolve(path.empty() ? "." : path, true);
    if (!r.ok()) return failure<NodeId>(r.status.code);
    if (r.value.node < 0) return failure<NodeId>(ENOENT);
    if (nodes_[r.value.node].kind != FileKind::DIRECTORY) return failure<NodeId>(ENOTDIR);
    return Result<NodeId>{r.value.node, {}};
}

Result<std::vector<std::string>> MemoryFileSystem::list_names(const std::string& path,
                                                              bool regular_only) {
    using Names = std::vector<std::string>;
    Result<NodeId> dir = listed_dir(path);
    if (!dir.ok()) return failure<Names>(dir.status.code);
    Result<Names> out;
    for (const auto& [name, id] : nodes_[dir.value].entries)
        if (!regular_only || nodes_[id].kind == FileKind::REGULAR) out.value.push_back(name);
    return out;
}

Result<std::vector<std::string>> MemoryFileSystem::list_dir(const std::string& path) {
    return list_names(path, false);
}

Result<std::vector<std::string>> MemoryFileSystem::list_regular_files(const std::string& path) {
    return list_names(path, true);
}

// Each file carries the same inode number that info() reports, so an entry can be matched with a
// later stat() or fstat().
Result<std::vector<ListedFile>> MemoryFileSystem::list_regular_files_with_times(
    const std::string& path) {
    using Files = std::vector<ListedFile>;
    Result<NodeId> dir = listed_dir(path);
    if (!dir.ok()) return failure<Files>(dir.status.code);
    Result<Files> out;
    for (const auto& [name, id] : nodes_[dir.value].entries) {
        const Node& n = nodes_[id];
        if (n.kind == FileKind::REGULAR)
            out.value.push_back({name, static_cast<uint64_t>(id), n.mtime, true});
    }
    return out;
}

// Commits the name changes of this directory; the bytes of the files in it need their own sync().
Status MemoryFileSystem::sync_dir(const std::string& path) {
    if (Status g = gate(SYNC_DIR, path); !g.ok()) return g;
    Result<Place> r = resolve(path.empty() ? "." : path, true);
    if (!r.ok()) return r.status;
    if (r.value.node < 0) return Status{ENOENT};
    if (nodes_[r.value.node].kind != FileKind::DIRECTORY) return Status{ENOTDIR};
    make_durable(r.value.node);
    return {};
}

// Makes bytes, times and names durable for every node on the device that holds `path`, and leaves
// other devices as they are. It is counted as SYNC_DIR.
Status MemoryFileSystem::sync_file_system(const std::string& path) {
    if (Status g = gate(SYNC_DIR, path); !g.ok()) return g;
    Result<Place> r = resolve(path.empty() ? "." : path, true);
    if (!r.ok()) return r.status;
    if (r.value.node < 0) return Status{ENOENT};
    const int device = nodes_[r.value.node].device;
    write_back_where([&](NodeId, const Node& n) { return n.device == device; });
    return {};
}

// Agrees with resolve(), which starts relative paths at the root.
Result<std::string> MemoryFileSystem::current_dir() {
    return Result<std::string>{"/", {}};
}

Status MemoryFileSystem::access(const std::string&, Permission) {
    return {};  // no owners: everybody may do everything
}

// File times come from the clock handed in, so a test that controls that clock also controls them.
std::time_t MemoryFileSystem::file_time_now() {
    return clock_.now();
}

}  // namespace urnkeep::platform
