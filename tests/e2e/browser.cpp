/*
 * Drives a headless Chromium over its DevTools protocol, using two pipes instead of a network
 * port. Each command goes through call, which sends JSON with a fresh id and reads until the
 * answer with that id arrives, storing the events it meets on the way in events_. open builds on
 * this to load a page in a new tab and tell which addresses it requested, and evaluate runs a
 * script in the tab opened last. Calls go out one at a time, and evaluate needs an earlier open,
 * because that sets the session it uses.
 */
#include "e2e/browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support/node.h"

namespace urnkeep::test {

namespace {

// Only a hang takes this long: a page of 100 000 write-ins loads in a few seconds.
constexpr int ANSWER_SECONDS = 120;

}  // namespace

// A non-empty URNKEEP_CHROMIUM decides alone: if it names something that cannot be executed, the
// result is empty and PATH is not searched.
std::string find_chromium() {
    if (const char* named = std::getenv("URNKEEP_CHROMIUM"); named && *named)
        return ::access(named, X_OK) == 0 ? named : "";
    for (const char* program : {"chromium", "chromium-browser"}) {
        std::string found = find_program(program);
        if (!found.empty()) return found;
    }
    return "";
}

void announce_chromium_skip() {
    std::fprintf(stderr,
                 "\n"
                 "********************************************************************\n"
                 "*** SKIPPED: chromium not found on PATH (nor URNKEEP_CHROMIUM).   ***\n"
                 "*** The published pages were NOT opened in a browser.            ***\n"
                 "*** Install it with 'apt-get install chromium' (as root,         ***\n"
                 "*** 'make test' does this itself).                               ***\n"
                 "********************************************************************\n");
}

HeadlessBrowser::HeadlessBrowser(const std::string& program, const std::string& home) {
    int down[2], up[2];  // commands to the browser, answers from it
    // Close-on-exec keeps the original descriptors out of the browser, which should hold only its
    // copies 3 and 4. If it inherited the write end of its own command pipe, it would never see
    // that pipe close.
    if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {
        program,
        "--headless",
        "--remote-debugging-pipe",
        "--user-data-dir=" + home + "/profile",
        "--disable-gpu",
        "--no-first-run",
        "--no-default-browser-check",
        // Without these, the browser tries the network at every start.
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-default-apps",
        "--disable-extensions",
        "--disable-breakpad",
        "--window-size=1280,1000",
        "about:blank",
    };
    // The sandbox refuses to start as root; the sysops who run these tests as themselves keep it.
    if (::geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
    std::string log = home + "/chromium.log";
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The protocol's pipe is the descriptors 3 (commands) and 4 (answers).
        if (::dup2(down[0], 3) < 0 || ::dup2(up[1], 4) < 0) ::_exit(127);
        ::fcntl(3, F_SETFD, 0);
        ::fcntl(4, F_SETFD, 0);
        // The browser's own messages go to a log in the test's home, away from the test output.
        // Failing to open it is no reason not to start.
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        // Settings and caches land under the test's home, not in those of the user who runs the
        // tests.
        for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
            ::setenv(var, home.c_str(), 1);
        std::vector<char*> argv;
        // argv only points into the strings of args, so args must stay unchanged until execv,
        // which also needs the closing null pointer.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(down[0]);
    ::close(up[1]);
    to_browser_ = down[1];
    from_browser_ = up[0];
    // Waiting for this first answer shows that the browser is up. The parent has just closed its
    // copy of the answer pipe's write end, so if execv failed, the child's exit gives end of file
    // here and an exception at once, not a wait of 120 seconds. No tab exists yet, hence no
    // session.
    call("Browser.getVersion", "{}", false);
}

HeadlessBrowser::~HeadlessBrowser() {
    if (pid_ <= 0) return;
    try {
        // Sent without call, since nobody waits for the answer. A failed write is swallowed
        // because a destructor must not throw, and the browser still has to be reaped below.
        send("{\"id\":0,\"method\":\"Browser.close\",\"params\":{}}");
    } catch (const std::exception&) {
    }
    ::close(to_browser_);
    // It ends within moments once asked; it is killed when it does not.
    for (int i = 0; i < 100; ++i) {
        // With WNOHANG the result is 0 while the browser still runs. The 100 rounds of 50 ms give
        // it about 5 seconds.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            ::close(from_browser_);
            return;
        }
        ::usleep(50000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(from_browser_);
}

void HeadlessBrowser::send(const std::string& message) {
    // On this pipe a zero byte ends each message, in both directions.
    std::string bytes = message + '\0';
    // A pipe may take only part of a long message, so writing goes on from where it stopped.
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(to_browser_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) throw std::runtime_error("the browser is gone");
        done += static_cast<size_t>(n);
    }
}

// Takes one whole message from the pipe. The deadline is set once for the message, so a slow
// trickle of bytes does not extend it.
Json HeadlessBrowser::next_message() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ANSWER_SECONDS);
    for (;;) {
        // A read can bring half a message or several. What follows the first zero byte stays in
        // pending_ for the next call, and is looked at before anything more is read.
        size_t end = pending_.find('\0');
        if (end != std::string::npos) {
            Json message = parse_json(std::string_view(pending_).substr(0, end));
            pending_.erase(0, end + 1);
            return message;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("the browser did not answer");
        pollfd p{from_browser_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again; the check above then throws if the
        // time is up.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[65536];
        ssize_t n = ::read(from_browser_, buf, sizeof buf);
        if (n <= 0) throw std::runtime_error("the browser ended");
        pending_.append(buf, static_cast<size_t>(n));
    }
}

// Ids are never reused, so an answer cannot be taken for that of another call. params must already
// be a JSON object, as it is pasted in unchanged; in_session adds the tab's session, without which
// the command goes to the browser as a whole.
Json HeadlessBrowser::call(const std::string& method, const std::string& params, bool in_session) {
    int id = next_id_++;
    std::string message =
        "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params;
    if (in_session) message += ",\"sessionId\":" + json_quote(session_);
    send(message + "}");
    for (;;) {
        Json m = next_message();
        // Only answers carry an id. A message without one is an event, kept because open looks for
        // it later.
        const Json* got = m.find("id");
        if (!got) {
            events_.push_back(std::move(m));
            continue;
        }
        // An answer to some other command, such as one whose call gave up waiting, is dropped.
        if (got->as_int() != id) continue;
        if (const Json* error = m.find("error"))
            throw std::runtime_error(method + ": " + error->at("message").string);
        return m.at("result");
    }
}

// Returns the addresses requested in the tab, in the order the events came. Nothing is filtered
// out, so the page's own address is among them if the browser reports its load as a request.
std::vector<std::string> HeadlessBrowser::open(const std::string& url, const Options& options) {
    std::string target =
        call("Target.createTarget", "{\"url\":\"about:blank\"}", false).at("targetId").string;
    // With flatten, the tab's messages travel over the same pipe, marked with its sessionId, so
    // one reader serves both the browser and its tabs.
    session_ = call("Target.attachToTarget",
                    "{\"targetId\":" + json_quote(target) + ",\"flatten\":true}", false)
                   .at("sessionId")
                   .string;
    // The browser sends Page and Network events only once these are enabled, so both must come
    // before the navigation.
    call("Page.enable", "{}");
    call("Network.enable", "{}");
    call("Network.emulateNetworkConditions",
         "{\"offline\":true,\"latency\":0,\"downloadThroughput\":-1,\"uploadThroughput\":-1}");
    if (options.bypass_csp) call("Page.setBypassCSP", "{\"enabled\":true}");
    // Drops events from an earlier page and from the setup, so that only what the navigation
    // causes is counted. It has to stand before Page.navigate, whose call may already collect the
    // first events.
    events_.clear();
    call("Page.navigate", "{\"url\":" + json_quote(url) + "}");
    // Tabs opened earlier are not closed and may still send events; the session tells them apart.
    auto of_this_tab = [&](const Json& e) {
        const Json* s = e.find("sessionId");
        return s && s->string == session_;
    };
    auto loaded = [&] {
        for (const Json& e : events_)
            if (of_this_tab(e) && e.at("method").string == "Page.loadEventFired") return true;
        return false;
    };
    while (!loaded()) events_.push_back(next_message());
    // Whatever the page set off while it loaded has been asked for by now; one more round
    // trip brings the last of those events.
    call("Runtime.evaluate", "{\"expression\":\"document.readyState\"}");
    std::vector<std::string> requests;
    for (const Json& e : events_) {
        if (of_this_tab(e) && e.at("method").string == "Network.requestWillBeSent")
            requests.push_back(e.at("params").at("request").at("url").string);
    }
    return requests;
}

Json HeadlessBrowser::evaluate(const std::string& expression) {
    // returnByValue asks for the result itself as JSON; an object would otherwise come back as a
    // mere handle.
    Json result = call("Runtime.evaluate",
                       "{\"expression\":" + json_quote(expression) + ",\"returnByValue\":true}");
    if (const Json* thrown = result.find("exceptionDetails")) {
        // A thrown Error has a description; for a thrown value without one, the general text of
        // the details is used.
        const Json* exception = thrown->find("exception");
        const Json* what = exception ? exception->find("description") : nullptr;
        throw std::runtime_error("the script threw: " +
                                 (what ? what->string : thrown->at("text").string));
    }
    const Json& value = result.at("result");
    // A script that yields undefined has no value field, and gives an empty Json.
    const Json* v = value.find("value");
    return v ? *v : Json{};
}

}  // namespace urnkeep::test
