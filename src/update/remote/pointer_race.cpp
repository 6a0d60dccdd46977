#include "update/remote/pointer_race.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "update/format/preload_record.h"

namespace orv {

std::string PointerRule::document() const {
    return channelPointerPath(channel, kind == PointerKind::Live ? "latest" : nextPointerName);
}

namespace {

std::string channelLabel(const std::string& channel) {
    return channel.empty() ? std::string("padrão") : "\"" + channel + "\"";
}

}  // namespace

bool PointerRule::acceptsChannel(const std::string& offered, std::string& message) const {
    if (offered == channel) return true;
    message = "O servidor ofereceu o canal " + channelLabel(offered) + " no lugar do canal " + channelLabel(channel) +
              ". Atualização recusada.";
    return false;
}

bool PointerRule::accepts(std::uint32_t version, std::string& message) const {
    const std::int64_t offered = version;
    const bool rollback = highestVersion > offered;
    if (kind == PointerKind::Live) {
        if (!rollback) return true;
        message = "O servidor ofereceu a versao " + std::to_string(version) + ", mais antiga que a ja instalada (" +
                  std::to_string(highestVersion) + "). Atualizacao recusada.";
        return false;
    }
    if (!rollback && offered > appliedVersion) return true;
    message = "next (versao " + std::to_string(version) + ") nao e mais nova que a instalada";
    return false;
}

namespace {

using Clock = std::chrono::steady_clock;

struct Answer {
    bool done = false;
    bool failing = false;  // failed once and waits to ask again: not merely slow
    bool accepted = false;
    Latest latest;
    std::uint64_t bytes = 0;  // of the pointer document, for the plan's wire bytes
    std::string message;
    std::unique_ptr<HttpConnection> connection;
};

// Shared by the run and the asking threads; a thread that outlives the race keeps it alive.
struct Race {
    explicit Race(const PointerRaceSetup& s) : setup(s), answers(s.urls.size()) {}
    const PointerRaceSetup setup;  // a copy: the run's own may be gone before a slow thread ends
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Answer> answers;
    std::atomic<bool> over{false};
};

// One mirror's verdict on a fetched pointer: verified, not expired, and a release the rule
// takes.
bool verdict(const PointerRaceSetup& setup, const std::string& body, Latest& latest, std::string& message) {
    std::string error;
    if (!parseLatest(body, setup.keys, latest, error) ||
        !checkLatestExpiry(latest, setup.wallClock ? setup.wallClock() : systemUnixSeconds(), error)) {
        message = setup.rule.kind == PointerKind::Live ? error : "next recusado: " + error;
        return false;
    }
    return setup.rule.acceptsChannel(latest.channel, message) && setup.rule.accepts(latest.version, message);
}

// A staged pointer is missing most of the time: that is no trouble with the server.
std::string transportMessage(const PointerRule& rule, const std::string& error) {
    return rule.kind == PointerKind::Live ? "Nao foi possivel falar com o servidor de atualizacao: " + error
                                          : "nenhuma versao pre-publicada (" + error + ")";
}

void ask(const std::shared_ptr<Race>& race, std::size_t index) {
    const PointerRaceSetup& setup = race->setup;
    auto connection = std::make_unique<HttpConnection>(setup.urls[index], setup.timings);
    ObjectRetry retry;
    Answer answer;
    const std::string document = setup.rule.document();
    for (;;) {
        std::string body;
        std::string error;
        bool retryable = true;
        bool ok = connection->get(document, body, maxLatestSize, error, retryable);
        if (ok) {
            answer.bytes = body.size();
            // A race already decided has no use for this pointer; and the process may be
            // ending, with the verifier's library being torn down.
            if (!race->over.load()) answer.accepted = verdict(setup, body, answer.latest, answer.message);
            break;
        }
        answer.message = transportMessage(setup.rule, error);
        const Clock::time_point now = Clock::now();
        if (!retryable) break;
        const std::int64_t wall = setup.wallClock ? setup.wallClock() : systemUnixSeconds();
        retry.failed(now, setup.retry, retryAfterMs(connection->lastRetryAfter(), wall, setup.retry.retryAfterCapMs),
                     jitterUnit());
        if (retry.spent(now, setup.retry)) break;
        {
            std::lock_guard<std::mutex> guard(race->lock);
            race->answers[index].failing = true;
            race->changed.notify_all();
        }
        while (!race->over.load() && Clock::now() < retry.notBefore)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (race->over.load()) break;
    }
    answer.done = true;
    if (answer.accepted) answer.connection = std::move(connection);
    std::lock_guard<std::mutex> guard(race->lock);
    race->answers[index] = std::move(answer);
    race->changed.notify_all();
}

bool someAccepted(const std::vector<Answer>& answers) {
    for (const Answer& answer : answers) {
        if (answer.accepted) return true;
    }
    return false;
}

}  // namespace

bool racePointers(const PointerRaceSetup& setup, const std::atomic<bool>& cancel, PointerWin& win,
                  std::string& message) {
    auto race = std::make_shared<Race>(setup);
    const std::size_t count = setup.urls.size();
    for (std::size_t i = 0; i < count; ++i) {
        try {
            std::thread([race, i] { ask(race, i); }).detach();
        } catch (const std::system_error&) {
            ask(race, i);  // no thread to be had: ask this one here
        }
    }
    std::unique_lock<std::mutex> guard(race->lock);
    Clock::time_point firstAccepted{};
    bool anyAccepted = false;
    for (;;) {
        bool allDone = true;
        bool othersFailing = true;  // every mirror still out has failed at least once
        for (const Answer& answer : race->answers) {
            allDone = allDone && answer.done;
            othersFailing = othersFailing && (answer.done || answer.failing);
            if (answer.accepted && !anyAccepted) {
                anyAccepted = true;
                firstAccepted = Clock::now();
            }
        }
        // A cancel ends the race only while nothing is coming (every mirror still out is
        // waiting to ask again); a pointer on its way is taken, as the run checks cancel
        // again with the files.
        if (allDone || (cancel.load() && othersFailing)) break;
        // A mirror that failed may offer a newer release only by chance: it gets no grace.
        if (anyAccepted && othersFailing) break;
        if (anyAccepted && Clock::now() - firstAccepted >= std::chrono::milliseconds(setup.graceMs)) break;
        race->changed.wait_for(guard, std::chrono::milliseconds(50));
    }
    race->over = true;
    if (cancel.load() && !someAccepted(race->answers)) {
        message = "Cancelado.";
        return false;
    }
    std::size_t best = count;
    for (std::size_t i = 0; i < count; ++i) {
        const Answer& answer = race->answers[i];
        if (answer.accepted && (best == count || answer.latest.version > race->answers[best].latest.version)) best = i;
    }
    if (best == count) {
        message = race->answers.empty() ? std::string() : race->answers[0].message;
        return false;
    }
    win.latest = race->answers[best].latest;
    win.mirror = best;
    win.bytes = race->answers[best].bytes;
    win.connection = std::move(race->answers[best].connection);
    return true;
}

}  // namespace orv
