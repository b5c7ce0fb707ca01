// The floor of the scan benchmark: only the I/O that answering ballot messages cannot do without.
//
//     urnkeep_floor [--batch K] NETMAIL_DIR LEDGER_PATH
//
// Lists NETMAIL_DIR once, and for every *.MSG in it: reads the whole message, marks it received
// in place (one 2-byte write over the header's Attribute word), appends one ballot line to the
// ledger and forces it to stable storage, and writes one reply under a temporary name that is
// then renamed into place under the next message number. No log, no control file, no parsing
// beyond the header fields and the first word of the text. Plain system calls throughout.
//
// With --batch K the ledger is forced once for every K ballots (and once for the last, shorter
// batch), and that batch's replies are written and named only after it: the same promise, that
// no receipt can be seen before its ballot is on disk, for one sync where there were K. The
// default, K = 1, is the floor of a scan that forces every ballot on its own.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t HEADER = 190;
constexpr size_t ATTRIBUTE = 186;
constexpr uint16_t RECD = 0x0004;

int16_t get16(const char* p) {
    return static_cast<int16_t>(static_cast<uint8_t>(p[0]) | (static_cast<uint8_t>(p[1]) << 8));
}

void put16(char* p, int v) {
    p[0] = static_cast<char>(v & 0xff);
    p[1] = static_cast<char>((v >> 8) & 0xff);
}

bool ends_with_msg(const char* name) {
    size_t n = std::strlen(name);
    return n > 4 && strcasecmp(name + n - 4, ".msg") == 0;
}

[[noreturn]] void die(const char* what, const std::string& path) {
    std::fprintf(stderr, "urnkeep_floor: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    std::exit(1);
}

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long batch = 1;
    if (argc == 5 && std::strcmp(argv[1], "--batch") == 0) {
        char* end = nullptr;
        batch = std::strtol(argv[2], &end, 10);
        if (*end != '\0' || batch < 1) batch = 0;
        argv += 2;
        argc -= 2;
    }
    if (argc != 3 || batch < 1) {
        std::fprintf(stderr, "usage: urnkeep_floor [--batch K] NETMAIL_DIR LEDGER_PATH\n");
        return 2;
    }
    std::string dir = argv[1];
    if (dir.empty() || dir.back() != '/') dir += '/';

    std::vector<std::pair<long, std::string>> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) die("cannot list", dir);
    while (struct dirent* e = ::readdir(d)) {
        if (ends_with_msg(e->d_name)) names.emplace_back(std::atol(e->d_name), e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    long next = names.empty() ? 1 : names.back().first + 1;

    int ledger = ::open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (ledger < 0) die("cannot open", argv[2]);

    std::string body, line, reply;
    const std::string temp = dir + "urnkeep.r00";
    long answered = 0;

    // The ballots recorded since the last sync, each waiting for its receipt.
    struct Recorded {
        std::string from;
        int net, node;
    };
    std::vector<Recorded> pending;
    auto commit = [&] {
        if (pending.empty()) return;
        if (::fsync(ledger) != 0) die("cannot sync", argv[2]);
        for (const auto& [from, net, node] : pending) {
            // The receipt: a header and a short text, about the size of the real one.
            reply.assign(HEADER, '\0');
            std::memcpy(reply.data(), "urnkeep v1.23", 13);
            std::memcpy(reply.data() + 36, from.data(), from.size());
            std::memcpy(reply.data() + 72, "return receipt (BENCH)", 22);
            put16(reply.data() + 166, node);
            put16(reply.data() + 174, net);
            reply += "\x01MSGID: 2:280/1 1234abcd\r\n";
            reply += "Your ballot for the election BENCH has been received and recorded.\r\n";
            reply += "Thank you for voting.\r\n\r\n\x01PID: urnkeep v1.23\r\n";
            reply += '\0';
            int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (out < 0) die("cannot create", temp);
            if (!write_all(out, reply.data(), reply.size())) die("cannot write", temp);
            ::close(out);
            std::string target = dir + std::to_string(next++) + ".MSG";
            if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) !=
                0)
                die("cannot rename to", target);
            ++answered;
        }
        pending.clear();
    };
    for (const auto& [number, name] : names) {
        std::string path = dir + name;
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) die("cannot open", path);
        struct stat st;
        if (::fstat(fd, &st) != 0) die("cannot stat", path);
        body.resize(static_cast<size_t>(st.st_size));
        if (::pread(fd, body.data(), body.size(), 0) != static_cast<ssize_t>(body.size()))
            die("cannot read", path);
        if (body.size() < HEADER) {
            ::close(fd);
            continue;
        }
        char attr[2];
        put16(attr, get16(body.data() + ATTRIBUTE) | RECD);
        if (::pwrite(fd, attr, 2, ATTRIBUTE) != 2) die("cannot mark", path);
        ::close(fd);

        // The ballot: the first word of the first line that is not a kludge, and the sender
        // from the header.
        size_t p = HEADER;
        while (p < body.size() && body[p] == '\x01') {
            while (p < body.size() && body[p] != '\r' && body[p] != '\n') ++p;
            ++p;
        }
        size_t w = p;
        while (w < body.size() && body[w] != ' ' && body[w] != '\r' && body[w] != '\0') ++w;
        std::string from(body.data(), strnlen(body.data(), 35));
        std::replace(from.begin(), from.end(), ' ', '_');
        int net = get16(body.data() + 172), node = get16(body.data() + 168);
        char address[40];
        std::snprintf(address, sizeof address, "2:%d/%d.0", net, node);
        line.assign(body, p, w - p);
        line += ' ' + from + ' ' + address + " secret\r\n";
        if (!write_all(ledger, line.data(), line.size())) die("cannot append to", argv[2]);
        pending.push_back({std::move(from), net, node});
        if (static_cast<long>(pending.size()) == batch) commit();
    }
    commit();
    ::close(ledger);
    std::printf("%ld messages answered\n", answered);
    return 0;
}
